#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "TestSignals.h"
#include "colour/GlossOver.h"
#include "dsp/Units.h"
#include "dsp/Smoothing.h"
#include "dsp/Noise.h"

using namespace morvane;

namespace
{
constexpr int kActive = 0, kHold = 1, kTarrow = 2, kDuck = 3;

struct Settings
{
    float gloss = 50.0f, lowCut = 20.0f, duck = 80.0f, release = 350.0f;
    bool autoLpf = false;
    float wetWidth = 1.0f;
};

void update (GlossOver& g, const Settings& s)
{
    g.updateBlock (s.gloss, s.lowCut, s.duck, s.release, s.autoLpf, s.wetWidth);
}

// Voice-presence envelope as the detector smooths it: 12 ms up, 180 ms down.
struct VoiceEnvelope
{
    float E = 0.0f, rise = 0.0f, fall = 0.0f;
    explicit VoiceEnvelope (double sr) : rise (onePoleTime (0.012, sr)), fall (onePoleTime (0.18, sr)) {}
    float step (bool voice) noexcept
    {
        follow (E, voice ? 1.0f : 0.0f, rise, fall);
        return E;
    }
};

struct Output
{
    std::vector<float> L, R;
    int guards = 0;
};

// Runs n samples in blocks of 256 (updateBlock before each); in(i) gives the mono throw input.
Output run (GlossOver& g, const Settings& s, int n, const std::function<float (int)>& in, float E = 0.0f,
            int phase = kTarrow)
{
    Output o;
    o.L.resize ((size_t) n);
    o.R.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        if (i % 256 == 0)
            update (g, s);
        const float x = in (i);
        if (g.processSample (x, x, E, phase, o.L[(size_t) i], o.R[(size_t) i]))
            ++o.guards;
    }
    return o;
}

float silence (int) { return 0.0f; }

std::function<float (int)> noiseSource (float amplitude, uint32_t seed = 99)
{
    auto lcg = std::make_shared<Lcg32>();
    lcg->state = seed;
    return [lcg, amplitude] (int) { return amplitude * lcg->next(); };
}

double windowRms (const Output& o, int from, int length)
{
    return std::hypot (test::rms (o.L.data() + from, length), test::rms (o.R.data() + from, length));
}
} // namespace

TEST (GlossOver, AtZeroFromTheStartTheOutputIsExactlyZeroAndTheHallNeverRuns)
{
    GlossOver g;
    g.prepare (48000.0);
    Settings s;
    s.gloss = 0.0f;
    const auto o = run (g, s, 48000, noiseSource (0.5f));
    EXPECT_EQ (test::peakAbs (o.L.data(), (int) o.L.size()), 0.0f);
    EXPECT_EQ (test::peakAbs (o.R.data(), (int) o.R.size()), 0.0f);
    EXPECT_EQ (g.getLevel(), 0.0f);
    EXPECT_TRUE (g.isHallIdle());

    // Had the hall heard the noise, its tail would ring out now.
    s.gloss = 50.0f;
    const auto after = run (g, s, 4800, silence);
    EXPECT_EQ (test::peakAbs (after.L.data(), 4800), 0.0f);
    EXPECT_EQ (test::peakAbs (after.R.data(), 4800), 0.0f);
}

TEST (GlossOver, TurnedDownTo0ItFadesOutStopsItsTailAndResets)
{
    test::ScopedFlushDenormals ftz;
    const double sr = 48000.0;
    GlossOver g;
    g.prepare (sr);
    Settings s;
    s.gloss = 30.0f;
    run (g, s, 48000, noiseSource (0.3f));
    const float startLevel = g.getLevel();
    EXPECT_NEAR (startLevel, 1.85f * std::pow (0.3f, 1.1f), 1e-4f);
    EXPECT_FALSE (g.isHallIdle());

    s.gloss = 0.0f;
    std::vector<float> levels;
    Output o;
    for (int i = 0; i < 9600; ++i)
    {
        if (i % 256 == 0)
            update (g, s);
        float L, R;
        g.processSample (0.0f, 0.0f, 0.0f, kTarrow, L, R);
        levels.push_back (g.getLevel());
        o.L.push_back (L);
        o.R.push_back (R);
    }
    // 10 ms smoothing: about 1/e of the level is left after 10 ms.
    EXPECT_NEAR (levels[479] / startLevel, std::exp (-1.0f), 0.01f);
    // Once the level is gone the hall stops: the output is exactly zero from then on ...
    EXPECT_TRUE (g.isHallIdle());
    EXPECT_EQ (test::peakAbs (o.L.data() + 7200, 2400), 0.0f);
    // ... and the hall was cleared, so turning it back up without input finds no old tail.
    s.gloss = 30.0f;
    const auto back = run (g, s, 4800, silence);
    EXPECT_EQ (test::peakAbs (back.L.data(), 4800), 0.0f);
}

TEST (GlossOver, HallLowBandDecaysIn1Point16TimesTheNominalTime)
{
    test::ScopedFlushDenormals ftz;
    const double sr = 48000.0;
    struct Case
    {
        float gloss;
        double nominal;
    };
    // At exactly 0 the stage is off, so the low end of the range is measured at 1 %.
    // The loop's high-pass (the input minus a low-pass) passes a little less than unity on
    // every round trip, so the tail around 1.5 kHz runs 5 to 15 % short of the nominal gains.
    for (const Case c : { Case { 1.0f, 3.5 * std::pow (2.857143, 0.02) }, Case { 50.0f, 10.0 }, Case { 100.0f, 15.0 } })
    {
        SCOPED_TRACE (c.gloss);
        GlossOver g;
        g.prepare (sr);
        Settings s;
        s.gloss = c.gloss;
        const double expected = 1.16 * c.nominal;
        const auto o = run (g, s, (int) (0.9 * expected * sr), [] (int i) { return i == 0 ? 1.0f : 0.0f; });
        const double t = test::schroederDecaySeconds (test::bandPass (o.L, sr, 1500.0, 1.0),
                                                      test::bandPass (o.R, sr, 1500.0, 1.0), sr, -5.0, -25.0);
        EXPECT_GT (t / expected, 0.8);
        EXPECT_LT (t / expected, 1.02);
    }
}

TEST (GlossOver, LowCutRaisesTheHallInputLowCutButNeverBelowItsOwn)
{
    struct Case
    {
        float gloss, lowCut, expected;
    };
    for (const Case c : { Case { 0.0f, 20.0f, 300.0f }, Case { 50.0f, 20.0f, 360.0f }, Case { 100.0f, 20.0f, 420.0f },
                          Case { 50.0f, 500.0f, 500.0f }, Case { 100.0f, 400.0f, 420.0f } })
    {
        GlossOver g;
        g.prepare (48000.0);
        Settings s;
        s.gloss = c.gloss;
        s.lowCut = c.lowCut;
        update (g, s);
        EXPECT_FLOAT_EQ (g.getHall().getInputLowCut(), c.expected) << c.gloss << " % at " << c.lowCut << " Hz";
    }
}

TEST (GlossOver, DucksWithinTheReleaseTimeAndStaysDownThroughABreath)
{
    const double sr = 48000.0;
    struct Case
    {
        float duck, release;
        double tau, floor; // release time constant in force, duck gain while the voice sings
    };
    for (const Case c : { Case { 80.0f, 10.0f, 0.025, 0.0 }, Case { 100.0f, 60.0f, 0.06, 0.0 },
                          Case { 100.0f, 400.0f, 0.15, 0.0 }, Case { 40.0f, 60.0f, 0.06, 0.5 } })
    {
        SCOPED_TRACE (testing::Message() << "duck " << c.duck << " release " << c.release);
        GlossOver g;
        g.prepare (sr);
        Settings s;
        s.duck = c.duck;
        s.release = c.release;
        VoiceEnvelope voice (sr);
        auto in = noiseSource (0.2f);
        int sample = 0;
        float L, R;
        auto step = [&] (bool singing, int phase) {
            if (sample++ % 256 == 0)
                update (g, s);
            g.processSample (in (0), in (0), voice.step (singing), phase, L, R);
            return g.getDuckGain();
        };

        // After a reset the gloss fades in over a quarter second.
        for (int i = 0; i < (int) (0.25 * sr); ++i)
            step (false, kTarrow);
        EXPECT_NEAR (g.getDuckGain(), 1.0 - std::exp (-1.0), 0.02);
        for (int i = 0; i < (int) (1.75 * sr); ++i)
            step (false, kTarrow);
        EXPECT_GT (g.getDuckGain(), 0.99f);

        // The voice returns.
        const double oneOverE = c.floor + (1.0 - c.floor) * std::exp (-1.0);
        int fallSamples = -1;
        for (int i = 0; i < (int) sr; ++i)
            if (step (true, kDuck) <= oneOverE && fallSamples < 0)
                fallSamples = i;
        EXPECT_GE (fallSamples / sr, c.tau + 0.015);
        EXPECT_LE (fallSamples / sr, c.tau + 0.035);
        EXPECT_NEAR (g.getDuckGain(), c.floor, 0.01);

        // A breath between words: the detector holds, the gloss stays down.
        float highest = 0.0f;
        for (int i = 0; i < (int) (0.3 * sr); ++i)
            highest = std::max (highest, step (false, kHold));
        EXPECT_LT (highest, c.floor + 0.1);
        for (int i = 0; i < (int) (0.3 * sr); ++i)
            step (true, kDuck);

        // A real rest: the throw fires and the gloss comes back.
        for (int i = 0; i < (int) (0.15 * sr); ++i)
            step (false, kHold);
        for (int i = 0; i < (int) (1.5 * sr); ++i)
            step (false, kTarrow);
        EXPECT_GT (g.getDuckGain(), 0.9f);
    }
}

TEST (GlossOver, AutoLpfRidesDownWithTheTailClosesUnderTheVoiceAndReopensAtTheNextThrow)
{
    test::ScopedFlushDenormals ftz;
    const double sr = 48000.0;
    GlossOver g;
    g.prepare (sr);
    Settings s;
    s.gloss = 100.0f;
    s.autoLpf = true;
    VoiceEnvelope voice (sr);
    auto in = noiseSource (0.3f);
    int sample = 0;
    float L, R;
    auto step = [&] (float x, bool singing, int phase) {
        if (sample++ % 256 == 0)
            update (g, s);
        g.processSample (x, x, voice.step (singing), phase, L, R);
        return g.getCutoffHz();
    };

    // The bloom: a steady hall output keeps the filter wide open.
    float bloomLow = 1e9f, bloomHigh = 0.0f;
    for (int i = 0; i < (int) (1.5 * sr); ++i)
    {
        const float c = step (in (0), false, kTarrow);
        if (i > (int) sr)
        {
            bloomLow = std::min (bloomLow, c);
            bloomHigh = std::max (bloomHigh, c);
        }
    }
    EXPECT_LE (bloomHigh, 9000.5f);
    EXPECT_GT (bloomHigh, 8500.0f);
    EXPECT_GT (bloomLow, 5000.0f);

    // The tail: the cutoff rides down as the level falls, reaching 800 Hz 14 dB below the peak.
    std::vector<float> cutoffs;
    for (int i = 0; i < (int) (7.0 * sr); ++i)
        cutoffs.push_back (step (0.0f, false, kTarrow));
    const float atOneSecond = cutoffs[(size_t) sr];
    EXPECT_LT (atOneSecond, 7000.0f);
    EXPECT_GT (atOneSecond, 1500.0f);
    EXPECT_NEAR (cutoffs.back(), 800.0f, 15.0f);

    // The voice comes back: a further third.
    for (int i = 0; i < (int) (0.5 * sr); ++i)
        step (0.0f, true, kDuck);
    EXPECT_NEAR (g.getCutoffHz(), 800.0f / 3.0f, 10.0f);

    // The next throw opens it bright again, although the tail itself keeps falling.
    for (int i = 0; i < (int) (0.1 * sr); ++i)
        step (0.0f, false, kHold);
    for (int i = 0; i < (int) (0.6 * sr); ++i)
        step (0.0f, false, kTarrow);
    EXPECT_GT (g.getCutoffHz(), 5000.0f);
}

TEST (GlossOver, SwitchingAutoLpfOnMidTailMakesNoStep)
{
    test::ScopedFlushDenormals ftz;
    const double sr = 48000.0;
    GlossOver g;
    g.prepare (sr);
    Settings s;
    s.gloss = 60.0f;
    // A low tone keeps the tail smooth, so a filter starting from zero would show as a step.
    run (g, s, (int) sr, [sr] (int i) { return 0.4f * std::sin (2.0f * kPi * 500.0f * (float) i / (float) sr); });
    const auto before = run (g, s, 2560, silence);
    float largest = 0.0f;
    for (size_t i = 1; i < before.L.size(); ++i)
        largest = std::max ({ largest, std::abs (before.L[i] - before.L[i - 1]), std::abs (before.R[i] - before.R[i - 1]) });
    ASSERT_GT (test::peakAbs (before.L.data() + 2300, 256), 5.0f * largest); // the tail is well above its steps

    s.autoLpf = true;
    const auto after = run (g, s, 512, silence);
    EXPECT_LT (std::abs (after.L[0] - before.L.back()), 1.5f * largest);
    EXPECT_LT (std::abs (after.R[0] - before.R.back()), 1.5f * largest);
    for (size_t i = 1; i < after.L.size(); ++i)
    {
        EXPECT_LT (std::abs (after.L[i] - after.L[i - 1]), 1.5f * largest);
        EXPECT_LT (std::abs (after.R[i] - after.R[i - 1]), 1.5f * largest);
    }
}

TEST (GlossOver, LoudNoiseAtEveryRateStaysFiniteBoundedAndDiesAway)
{
    test::ScopedFlushDenormals ftz;
    for (double sr : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (sr);
        GlossOver g;
        g.prepare (sr);
        Settings s;
        s.gloss = 100.0f;
        s.wetWidth = 1.5f;
        s.autoLpf = true;
        const auto loud = run (g, s, (int) sr, noiseSource (2.0f));
        const int n = (int) (5.0 * sr);
        const auto tail = run (g, s, n, silence);
        ASSERT_TRUE (test::allFinite (loud.L) && test::allFinite (loud.R) && test::allFinite (tail.L)
                     && test::allFinite (tail.R));
        // The hall is clamped to +-6 and widened by at most 1.5.
        EXPECT_LE (std::max (test::peakAbs (loud.L.data(), (int) sr), test::peakAbs (loud.R.data(), (int) sr)), 9.0f);
        EXPECT_EQ (loud.guards + tail.guards, 0);
        const int w = (int) (0.5 * sr);
        const double first = windowRms (tail, 0, w), last = windowRms (tail, n - w, w);
        EXPECT_GT (first, 0.0);
        EXPECT_LT (20.0 * std::log10 (last / first), -10.0);
    }
}

TEST (GlossOver, ANonFiniteHallOutputIsSilencedAndResetsTheStageOncePerBlock)
{
    const double sr = 48000.0;
    GlossOver g;
    g.prepare (sr);
    Settings s;
    run (g, s, 4800, noiseSource (0.2f));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto poisoned = [nan] (int i) { return i == 0 || i == 6000 ? nan : 0.0f; };
    update (g, s);
    int guards = 0;
    std::vector<float> L (12000), R (12000);
    for (int i = 0; i < 12000; ++i) // one long block
        guards += g.processSample (poisoned (i), 0.0f, 0.0f, kTarrow, L[(size_t) i], R[(size_t) i]) ? 1 : 0;
    EXPECT_EQ (guards, 1);
    EXPECT_TRUE (test::allFinite (L) && test::allFinite (R));

    // The second poisoned sample reached the hall after the guard had fired: its output is
    // silenced, and the next block resets the stage again.
    update (g, s);
    float l, r;
    EXPECT_TRUE (g.processSample (0.0f, 0.0f, 0.0f, kTarrow, l, r));
    EXPECT_EQ (l, 0.0f);
    const auto o = run (g, s, 9600, silence);
    EXPECT_EQ (o.guards, 0);
    EXPECT_TRUE (test::allFinite (o.L) && test::allFinite (o.R));
}

TEST (GlossOver, ABlockGivesTheSamplesOfOneSampleAtATimeThroughFadesResetsAndDucks)
{
    // The gloss goes from up to 0 (the hall fades, stops and resets) and back within the run, the voice
    // comes and goes, and the blocks take every length up to the short block.
    GlossOver blocks, samples;
    for (auto* g : { &blocks, &samples })
        g->prepare (48000.0);
    auto noise = noiseSource (0.4f);
    VoiceEnvelope voice (48000.0);
    float maxDiff = 0.0f, peak = 0.0f;
    int i = 0;
    for (int b = 0; i < 96000; ++b)
    {
        const int n = std::min (1 + b % kShortBlock, 96000 - i);
        Settings s;
        s.gloss = (i / 20000) % 2 == 0 ? 60.0f : 0.0f;
        s.autoLpf = (i / 30000) % 2 == 1;
        update (blocks, s);
        update (samples, s);
        float inL[kShortBlock], inR[kShortBlock], outL[kShortBlock], outR[kShortBlock], scale[kShortBlock];
        ThrowControl c[kShortBlock];
        for (int j = 0; j < n; ++j)
        {
            const bool singing = (i + j) % 16000 < 5000;
            const float x = singing ? noise (i + j) : 0.0f;
            inL[j] = x;
            inR[j] = -0.5f * x;
            c[j] = ThrowControl {};
            c[j].presence = voice.step (singing);
            c[j].phase = singing ? kActive : kTarrow;
        }
        blocks.process (inL, inR, c, outL, outR, scale, n);
        for (int j = 0; j < n; ++j)
        {
            float L, R;
            samples.processSample (inL[j], inR[j], c[j].presence, c[j].phase, L, R);
            const float g = samples.getLevel() * samples.getDuckGain();
            maxDiff = std::max ({ maxDiff, std::abs (L - outL[j]), std::abs (R - outR[j]), std::abs (g - scale[j]) });
            peak = std::max (peak, std::abs (L) * g);
        }
        i += n;
    }
    EXPECT_GT (peak, 0.01f);
    EXPECT_EQ (maxDiff, 0.0f);
}
