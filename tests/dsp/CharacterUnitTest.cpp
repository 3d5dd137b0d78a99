/*
 * Checks one CharacterUnit against closed-form expectations: at zero amount only a 24 ms
 * fractional delay and a 16 kHz one-pole remain, the tone blend tops out at a quarter amount, full
 * age holds samples at 14.4 kHz and adds a hiss that follows the signal, wow swings the delay less
 * on the right, saturation blends toward tanh, and each seed's noise repeats after a reset. Each
 * test drives the unit frame by frame through run and measures the result with maxAbsDiff or
 * simple statistics.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "colour/CharacterUnit.h"
#include "dsp/Noise.h"

using namespace morvane;

namespace
{
struct Stereo
{
    std::vector<float> L, R;
};

// Gain times successive draws of an Lcg32 started from seed, so every call with the same seed
// yields the same vector.
std::vector<float> noise (int n, uint32_t seed, float gain = 0.5f)
{
    Lcg32 g { seed };
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = gain * g.next();
    return v;
}

Stereo run (CharacterUnit& unit, const std::vector<float>& inL, const std::vector<float>& inR)
{
    // The outputs start as copies of the inputs and are processed in place; inR must be at least
    // as long as inL, whose size sets the frame count.
    Stereo out { inL, inR };
    for (size_t i = 0; i < inL.size(); ++i)
        unit.processFrame (out.L[i], out.R[i]);
    return out;
}

float maxAbsDiff (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    float m = 0.0f;
    for (size_t i = from; i < a.size(); ++i)
        m = std::max (m, std::abs (a[i] - b[i]));
    return m;
}

// The input delayed by d samples (linear interpolation) and through a one-pole low-pass at hz.
std::vector<float> delayedAndDulled (const std::vector<float>& x, double d, double hz, double sr)
{
    // Splits the delay into whole and fractional parts: at 44.1 kHz d = 1058.4 gives k = 1058 and
    // fr = 0.4, so each output reads 0.6·x[n−1058] + 0.4·x[n−1059].
    const auto k = (long) std::floor (d);
    const double fr = d - (double) k;
    // One-pole coefficient for hz: at 16 kHz and 48 kHz, a = 1 − exp(−2.094) ≈ 0.877.
    const double a = 1.0 - std::exp (-2.0 * M_PI * hz / sr);
    auto at = [&] (long i) { return i >= 0 ? (double) x[(size_t) i] : 0.0; };
    std::vector<float> y (x.size());
    double s = 0.0;
    for (long n = 0; n < (long) x.size(); ++n)
    {
        const double v = (1.0 - fr) * at (n - k) + fr * at (n - k - 1);
        s += (v - s) * a;
        y[(size_t) n] = (float) s;
    }
    return y;
}
} // namespace

TEST (CharacterUnit, AtZeroAmountOnlyThe24msDelayAndThe16kHzDullingRemain)
{
    for (double sr : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (sr);
        CharacterUnit unit;
        unit.prepare (sr);
        // Every other control at full: the amount alone must switch them all off.
        unit.setParameters (0.0f, 1.0f, 1.0f, 1.0f, 2200.0f);
        const auto inL = noise (8000, 1);
        const auto inR = noise (8000, 2);
        const auto out = run (unit, inL, inR);
        // The tolerance covers the float read position of a fractional delay (1058.4 samples at 44.1 kHz).
        EXPECT_LT (maxAbsDiff (out.L, delayedAndDulled (inL, 0.024 * sr, 16000.0, sr)), 3e-4f);
        EXPECT_LT (maxAbsDiff (out.R, delayedAndDulled (inR, 0.024 * sr, 16000.0, sr)), 3e-4f);
    }
}

TEST (CharacterUnit, ToneMixReachesFullStrengthAtAQuarterOfTheAmount)
{
    const auto in = noise (6000, 7);
    // Each render builds and prepares a fresh unit, so every amount starts from the same state and
    // the outputs can be compared sample by sample.
    auto render = [&] (float amount) {
        CharacterUnit unit;
        unit.prepare (48000.0);
        unit.setParameters (amount, 0.0f, 0.0f, 0.0f, 2200.0f);
        return run (unit, in, in).L;
    };
    const auto clean = render (0.0f);
    const auto quarter = render (0.25f);
    EXPECT_GT (maxAbsDiff (clean, quarter), 0.05f); // the tone low-pass is really there
    // Equal output at 0.25, 0.5 and 1.0 shows the tone mix stops growing once the amount reaches a
    // quarter.
    EXPECT_LT (maxAbsDiff (quarter, render (0.5f)), 1e-6f);
    EXPECT_LT (maxAbsDiff (quarter, render (1.0f)), 1e-6f);

    // Below a quarter the low-pass is blended in proportionally: an eighth is halfway.
    const auto eighth = render (0.125f);
    float worst = 0.0f;
    for (size_t i = 0; i < in.size(); ++i)
        worst = std::max (worst, std::abs (eighth[i] - 0.5f * (clean[i] + quarter[i])));
    EXPECT_LT (worst, 1e-5f);
}

TEST (CharacterUnit, AtFullAgeASampleIsHeldAt14p4kHzAtEveryRate)
{
    // every 3.3 samples at 48 kHz: the same 14.4 kHz hold at the other rates
    for (const double sr : { 44100.0, 48000.0, 96000.0 })
    {
        CharacterUnit unit;
        unit.prepare (sr);
        unit.setParameters (1.0f, 1.0f, 0.0f, 0.0f, 16000.0f);

        // A steep ramp makes the held staircase stand far above the hiss: every new held value
        // shows as a fresh rise in the sample-to-sample slope of the output.
        const int n = (int) (sr / 8);
        std::vector<float> ramp ((size_t) n);
        // The slope is 0.5·48000/sr per sample, which is 24000 per second at every rate, so the
        // staircase looks the same in time whatever the rate.
        for (int i = 0; i < n; ++i)
            ramp[(size_t) i] = 0.5f * (float) i * (float) (48000.0 / sr);
        const auto out = run (unit, ramp, ramp).L;

        // Skipping the first third waits out the 24 ms delay: at 48 kHz the window runs from
        // sample 2000 to 6000, past the 1152-sample delay, and should show about 1200 new holds.
        const int from = n / 3, to = n;
        int holds = 0;
        for (int i = from; i < to; ++i)
        {
            const float d0 = out[(size_t) i - 1] - out[(size_t) i - 2];
            const float d1 = out[(size_t) i] - out[(size_t) i - 1];
            if (d1 > d0)
                ++holds;
        }
        EXPECT_NEAR (holds * sr / (to - from), 14400.0, 14400.0 * 0.02) << sr;
    }
}

TEST (CharacterUnit, AtFullAgeTheHissPeaksNear0Point0045AndDiesWithTheSignal)
{
    CharacterUnit unit;
    unit.prepare (48000.0);
    unit.setParameters (1.0f, 1.0f, 0.0f, 0.0f, 16000.0f);

    // A steady level passes the delay, hold and filters unchanged, so what is left is hiss.
    const int sr = 48000;
    float peakL = 0.0f, worstRatio = 0.0f;
    for (int i = 0; i < 3 * sr; ++i)
    {
        float L = 0.5f, R = 0.5f;
        unit.processFrame (L, R);
        // The first 0.2 s is skipped so the delay and the filters have settled on the steady 0.5
        // before the hiss is measured.
        if (i < sr / 5)
            continue;
        const float hL = L - 0.5f, hR = R - 0.5f;
        peakL = std::max (peakL, std::abs (hL));
        // Compared sample by sample, so a right channel with hiss of the right level but a
        // different sequence would fail.
        worstRatio = std::max (worstRatio, std::abs (hR - 0.9f * hL));
    }
    EXPECT_LE (peakL, 0.0045f);
    EXPECT_GT (peakL, 0.0030f);
    EXPECT_LT (worstRatio, 1e-5f); // right channel carries 0.9 of the same hiss

    float tail = 0.0f;
    for (int i = 0; i < 4 * sr; ++i)
    {
        float L = 0.0f, R = 0.0f;
        unit.processFrame (L, R);
        // Only the last of the four silent seconds is checked, so the hiss must be below 1e-6 from
        // three seconds after the signal stops.
        if (i > 3 * sr)
            tail = std::max ({ tail, std::abs (L), std::abs (R) });
    }
    EXPECT_LT (tail, 1e-6f);
}

TEST (CharacterUnit, WowSwingsTheDelayAndTheRightChannelMoves0Point83AsFar)
{
    const double sr = 48000.0;
    CharacterUnit unit;
    unit.prepare (sr);
    unit.setParameters (1.0f, 0.0f, 1.0f, 0.0f, 16000.0f);

    // One impulse every 50 ms; the centroid of each response is the delay at that moment
    // (plus a constant from the low-passes).
    const int spacing = 2400, count = 400;
    // 2400 samples is well beyond the longest delay the limits below allow (about 1412), so each
    // response centres inside its own window; 400 windows cover 20 s.
    std::vector<double> dL, dR;
    for (int k = 0; k < count; ++k)
    {
        double sL = 0, wL = 0, sR = 0, wR = 0;
        for (int i = 0; i < spacing; ++i)
        {
            float L = i == 0 ? 1.0f : 0.0f, R = L;
            unit.processFrame (L, R);
            sL += i * (double) L;
            wL += L;
            sR += i * (double) R;
            wR += R;
        }
        dL.push_back (sL / wL);
        dR.push_back (sR / wR);
    }
    auto spread = [] (const std::vector<double>& v) {
        double m = 0, s = 0;
        for (double x : v)
            m += x;
        m /= (double) v.size();
        for (double x : v)
            s += (x - m) * (x - m);
        return std::sqrt (s / (double) v.size());
    };
    // A ratio of standard deviations compares how far each channel's delay swings, unaffected by
    // the constant low-pass offset.
    EXPECT_NEAR (spread (dR) / spread (dL), 0.83, 0.005);

    // depth = 0.0035·48000 = 168 samples: the swing must exceed 134 and stay under 521, and the
    // shortest delay must stay above 1152 − 260 = 892.
    const double depth = 0.0035 * sr;
    const auto [lo, hi] = std::minmax_element (dL.begin(), dL.end());
    EXPECT_GT (*hi - *lo, 0.8 * depth);
    EXPECT_LT (*hi - *lo, 2.0 * 1.55 * depth);
    EXPECT_GT (*lo, 0.024 * sr - 1.55 * depth);
}

TEST (CharacterUnit, SaturationIsASoftBlendTowardTanh)
{
    // Steady input: out = x + mix (tanh(drive x) / drive - x), mix = min(4 s, 1), drive = 1 + 5 s.
    struct Case
    {
        float sat, in, expected;
    };
    // From the formula: sat 0.1 gives mix 0.4 and drive 1.5; sat 1 gives mix 1 and drive 6,
    // leaving tanh(6x)/6, so −0.3 reads tanh(−1.8)/6; sat 0 leaves 0.9 unchanged.
    for (const Case c : { Case { 0.0f, 0.9f, 0.9f },
                          Case { 0.1f, 1.0f, 1.0f + 0.4f * (std::tanh (1.5f) / 1.5f - 1.0f) },
                          Case { 1.0f, 1.0f, std::tanh (6.0f) / 6.0f },
                          Case { 1.0f, -0.3f, std::tanh (-1.8f) / 6.0f } })
    {
        SCOPED_TRACE (c.sat);
        CharacterUnit unit;
        unit.prepare (48000.0);
        unit.setParameters (1.0f, 0.0f, 0.0f, c.sat, 16000.0f);
        float L = 0.0f, R = 0.0f;
        for (int i = 0; i < 4000; ++i)
        {
            L = R = c.in;
            unit.processFrame (L, R);
        }
        EXPECT_NEAR (L, c.expected, 1e-4f);
        EXPECT_NEAR (R, c.expected, 1e-4f);
    }
}

TEST (CharacterUnit, TheTwoUnitsDrawDifferentSequencesAndAResetReplaysTheSame)
{
    const auto inL = noise (48000, 3, 0.3f);
    const auto inR = noise (48000, 4, 0.3f);
    CharacterUnit delayUnit (CharacterUnit::kDelayUnitSeed);
    CharacterUnit reverbUnit;
    reverbUnit.setSeed (CharacterUnit::kReverbUnitSeed);
    for (auto* u : { &delayUnit, &reverbUnit })
    {
        u->prepare (48000.0);
        u->setParameters (1.0f, 1.0f, 1.0f, 0.3f, 8000.0f);
    }
    const auto first = run (delayUnit, inL, inR);
    const auto other = run (reverbUnit, inL, inR);
    EXPECT_GT (maxAbsDiff (first.L, other.L), 1e-3f);
    EXPECT_GT (maxAbsDiff (first.R, other.R), 1e-3f);

    // After reset the same input must give identical output, so reset must put the noise back at
    // the start of its seeded sequence.
    delayUnit.reset();
    const auto again = run (delayUnit, inL, inR);
    EXPECT_EQ (first.L, again.L);
    EXPECT_EQ (first.R, again.R);
}

TEST (CharacterUnit, KnobMappingsForToneAndTheCleanTarrowLoop)
{
    // The expected values fit 2200·(16000/2200)^(knob/100): knob 65 gives 2200·7.27^0.65 ≈ 7989
    // Hz.
    EXPECT_NEAR (CharacterUnit::toneHzForKnob (0.0f), 2200.0f, 0.01f);
    EXPECT_NEAR (CharacterUnit::toneHzForKnob (65.0f), 7990.0f, 5.0f);
    EXPECT_NEAR (CharacterUnit::toneHzForKnob (100.0f), 16000.0f, 0.5f);

    const auto defaults = cleanTarrowLoopShare (20.0f, 30.0f, 65.0f);
    EXPECT_FLOAT_EQ (defaults.repeatLowPassHz, 8200.0f);
    EXPECT_FLOAT_EQ (defaults.loopDrive, 1.0f + 2.5f * 0.216f);
    // The expected mix is four times the 0.216 share in the drive; in the full case 4·0.78 exceeds
    // 1 and the mix is capped at 1.
    EXPECT_FLOAT_EQ (defaults.loopSaturationMix, 0.864f);

    const auto full = cleanTarrowLoopShare (100.0f, 100.0f, 0.0f);
    EXPECT_FLOAT_EQ (full.repeatLowPassHz, 3000.0f);
    EXPECT_FLOAT_EQ (full.loopDrive, 1.0f + 2.5f * 0.78f);
    EXPECT_FLOAT_EQ (full.loopSaturationMix, 1.0f);
}
