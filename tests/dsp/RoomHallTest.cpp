/*
 * Tests the two reverb engines, RoomVerb and HallVerb, by driving them with impulses and loud
 * noise in blocks of at most kShortBlock samples. Octave-band decay times come from Schroeder
 * integration of band-passed impulse responses and are compared with closed-form designed times.
 * Other tests check ring and delay lengths, and compare outputs sample for sample to show that
 * out-of-range controls act as their limits, that re-preparing keeps settings, and that reset
 * recovers from NaN. Every engine is prepared for a sample rate before its controls are set or it
 * processes audio.
 */
#include "TestSignals.h"
#include "reverb/HallVerb.h"
#include "reverb/RoomVerb.h"
#include "dsp/Units.h"
#include "dsp/Noise.h"
#include "dsp/ShortBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace morvane;

namespace
{
// The two output channels of one run, each as long as the input.
struct Stereo
{
    std::vector<float> left, right;
};

// One block through an engine.
void processBlock (RoomVerb& room, const float* in, float* left, float* right, int n) { room.process (in, left, right, n); }

// The two overloads give run and stress one call spelling for either engine.
void processBlock (HallVerb& hall, const float* in, float* left, float* right, int n) { hall.process (in, left, right, n); }

template <typename Engine>
Stereo run (Engine& engine, const std::vector<float>& input)
{
    // Output is allocated to the input's length, so each block writes at the same offset it reads
    // from. The last block may be short: if kShortBlock were 64, a 150-sample input would go as
    // blocks of 64, 64 and 22.
    Stereo out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    for (size_t i = 0; i < input.size(); i += kShortBlock)
        processBlock (engine, input.data() + i, out.left.data() + i, out.right.data() + i,
                      (int) std::min<size_t> (kShortBlock, input.size() - i));
    return out;
}

template <typename Engine>
Stereo impulseResponse (Engine& engine, double seconds)
{
    // The length is seconds times the engine's rate, truncated, so prepare must run first. For
    // example, 0.5 s at 44100 Hz gives a 22050-sample impulse.
    return run (engine, test::impulse ((int) (seconds * engine.getSampleRate())));
}

// Decay time of one octave band (centre fc) of a stereo impulse response.
double bandDecaySeconds (const Stereo& ir, double sr, double fc)
{
    // A Q of about the square root of two gives a band one octave wide.
    constexpr double octaveQ = 1.414;
    // Each channel is band-passed on its own, and the two filtered channels go together into one
    // decay estimate.
    return test::schroederDecaySeconds (test::bandPass (ir.left, sr, fc, octaveQ),
                                        test::bandPass (ir.right, sr, fc, octaveQ), sr);
}

// Exact float equality on every sample, with no tolerance. The clamp, prepare and reset tests rely
// on this, because any difference in processing shows up here.
bool sameSamples (const Stereo& a, const Stereo& b) { return a.left == b.left && a.right == b.right; }

double roomDecaySeconds (float size, float decayScale) { return 0.4 * std::exp (2.7 * size) * decayScale; }

// Designed low-band hall time. An exponent of 0.1 gives 1.2·12.5^0.1 ≈ 1.54 s, 0.46 gives ≈ 3.84 s
// and 0.9 gives ≈ 11.6 s.
double hallLowBandSeconds (float decayExponent) { return 1.2 * std::pow (12.5, decayExponent); }

void setRoom (RoomVerb& room, float loopHz, float inputHz, float decayScale, float preDelayMs, float size)
{
    // Filters, then pre-delay, then size: the same order in every room test, so the only
    // difference between runs is the values.
    room.setFilters (loopHz, inputHz, decayScale);
    room.setPreDelay (preDelayMs);
    room.setSize (size);
}

// The "Air" settings: input low cut 240 Hz, decay exponent following the size.
void setAir (HallVerb& hall, float size, float damping, float preDelayMs)
{
    hall.setInputLowCut (240.0f);
    // The decay exponent runs from 0.1 at size 0 to 0.9 at size 1. hallLowBandSeconds is called
    // with this same expression.
    hall.setShape (size, 0.1f + 0.8f * size, damping, preDelayMs);
}

// Returns the first index at which either channel exceeds the threshold, or -1 if the whole
// response stays below it.
int firstAudible (const Stereo& s, float threshold = 1e-6f)
{
    for (size_t i = 0; i < s.left.size(); ++i)
        if (std::abs (s.left[i]) > threshold || std::abs (s.right[i]) > threshold)
            return (int) i;
    return -1;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Decay times

TEST (RoomVerb, RingsForItsDesignedDecayTime)
{
    test::ScopedFlushDenormals ftz;
    constexpr double sr = 48000.0;

    // The loop low-pass is at its brightest so the 250 Hz octave sees the bare loop gain.
    for (float decayScale : { 1.0f, 1.3f })
        for (float size : { 0.0f, 0.45f, 1.0f })
        {
            RoomVerb room;
            room.prepare (sr);
            setRoom (room, 14850.0f, 15000.0f, decayScale, 0.5f, size);
            // Each case gets a fresh engine, so no tail carries over from the previous size or
            // scale.
            const double designed = roomDecaySeconds (size, decayScale);
            // Running 1.5 designed times gives the Schroeder integral enough tail to fit the
            // decay.
            const auto ir = impulseResponse (room, 1.5 * designed);
            const double measured = bandDecaySeconds (ir, sr, 250.0);
            EXPECT_NEAR (measured / designed, 1.0, 0.07) << "decay scale " << decayScale << ", size " << size
                                                         << ": designed " << designed << " s, measured " << measured;
        }
}

TEST (RoomVerb, DarkerLoopFilterShortensTheTopOfTheTail)
{
    test::ScopedFlushDenormals ftz;
    constexpr double sr = 48000.0;
    // Only the loop low-pass frequency changes between the two calls. Both use size 0.45, so the
    // designed time is about 1.35 s.
    auto bandTimes = [] (float loopHz) {
        RoomVerb room;
        room.prepare (sr);
        setRoom (room, loopHz, 15000.0f, 1.0f, 0.5f, 0.45f);
        const auto ir = impulseResponse (room, 1.5 * roomDecaySeconds (0.45f, 1.0f));
        return std::pair { bandDecaySeconds (ir, sr, 250.0), bandDecaySeconds (ir, sr, 2000.0) };
    };
    const auto [brightLow, brightHigh] = bandTimes (14850.0f);
    const auto [darkLow, darkHigh] = bandTimes (1400.0f);
    // Moving the loop low-pass down to 1400 Hz may change the 250 Hz band by at most 15%, but must
    // cut the 2 kHz band's time to under 60%.
    EXPECT_NEAR (darkLow / brightLow, 1.0, 0.15);
    EXPECT_LT (darkHigh, 0.6 * brightHigh);
}

TEST (HallVerb, LowBandRingsForItsDesignedDecayTime)
{
    test::ScopedFlushDenormals ftz;
    constexpr double sr = 48000.0;

    // Damping 1 puts the damping corner at 9 kHz and the loop high-pass goes down to 20 Hz, so
    // the 2 kHz octave decays with the low-band gain alone.
    for (float size : { 0.0f, 0.45f, 1.0f })
    {
        HallVerb hall;
        hall.prepare (sr);
        hall.setLoopLowCut (20.0f);
        setAir (hall, size, 1.0f, 0.0f);
        const double designed = hallLowBandSeconds (0.1f + 0.8f * size);
        // At size 1 the designed time is about 11.6 s, so this case renders roughly 16 s of
        // response.
        const auto ir = impulseResponse (hall, 1.4 * designed);
        const double measured = bandDecaySeconds (ir, sr, 2000.0);
        EXPECT_NEAR (measured / designed, 1.0, 0.07)
            << "size " << size << ": designed " << designed << " s, measured " << measured;
    }
}

TEST (HallVerb, TopEndDecaysInItsShareOfTheLowBandTime)
{
    test::ScopedFlushDenormals ftz;
    // 96 kHz keeps the 12 kHz octave far below Nyquist, at 48 kHz.
    constexpr double sr = 96000.0;
    constexpr float size = 0.45f;
    // Size 0.45 gives exponent 0.46 and a low-band time of about 3.84 s.
    const double low = hallLowBandSeconds (0.1f + 0.8f * size);

    auto topTime = [&] (float damping) {
        HallVerb hall;
        hall.prepare (sr);
        hall.setLoopLowCut (20.0f);
        setAir (hall, size, damping, 0.0f);
        return bandDecaySeconds (impulseResponse (hall, 1.4 * low), sr, 12000.0);
    };

    // Damping 0: the top decays in half the low-band time. Damping 1: it outlives the body
    // (nominally 1.15 times; the interpolated reads take a little of that back).
    EXPECT_NEAR (topTime (0.0f) / low, 0.5, 0.06);
    // Only a lower bound is checked at damping 1, since the measured ratio sits below the nominal
    // 1.15.
    EXPECT_GT (topTime (1.0f) / low, 1.0);
}

// ---------------------------------------------------------------------------------------------
// Rings, delays and clamps

TEST (RoomVerb, RingsAndDelaysFollowTheRateAndSize)
{
    // Line lengths at the middle stretch of 1.2. Sizes 0 and 1 stretch them by 0.6 and 1.8; sizes
    // -3 and 7 must give the same values as 0 and 1.
    constexpr float lineMs[] = { 30.5f, 36.3f, 40.9f, 44.3f };
    for (double sr : { 44100.0, 192000.0 })
    {
        RoomVerb room;
        room.prepare (sr);
        // At 44100 Hz this is 8 + 5733 = 5741 samples; at 192000 Hz it is 8 + 24960 = 24968.
        EXPECT_EQ (room.lineRingLength(), 8 + (int) std::floor (0.13 * sr));
        // At 44100 Hz this is 4 + 11466 = 11470 samples.
        EXPECT_EQ (room.preDelayRingLength(), 4 + (int) std::floor (0.26 * sr));

        struct Case { float size; float stretch; };
        for (auto c : { Case { 0.0f, 0.6f }, Case { 1.0f, 1.8f }, Case { -3.0f, 0.6f }, Case { 7.0f, 1.8f } })
        {
            room.setSize (c.size);
            for (int i = 0; i < RoomVerb::numLines; ++i)
                EXPECT_NEAR (room.lineDelaySamples (i), c.stretch * lineMs[i] * 0.001 * sr, 0.02)
                    << "sr " << sr << " size " << c.size << " line " << i;
        }
        // The longest line at size 1 (79.7 ms) sits well inside its 130 ms ring.
        EXPECT_LT (room.lineDelaySamples (3), room.lineRingLength() - 4);
    }
}

TEST (RoomVerb, PreDelayStaysBetweenOneSampleAndItsRing)
{
    for (double sr : { 44100.0, 192000.0 })
    {
        RoomVerb room;
        room.prepare (sr);
        // Before any setPreDelay call, the pre-delay is 12 ms: 529.2 samples at 44100 Hz.
        EXPECT_NEAR (room.preDelaySamples(), 0.012 * sr, 0.01) << "default after prepare";

        struct Case { float ms; double samples; };
        // The upper clamp sits four samples short of the ring. At 44100 Hz that is 11466 samples,
        // so 1000 ms cannot reach its nominal value.
        const double ringLimit = room.preDelayRingLength() - 4;
        // 0.004 ms is only 0.18 samples at 44100 Hz, so it clamps up to one sample, the same as
        // zero. 0.5 ms stays fractional: 22.05 samples at 44100 Hz.
        for (auto c : { Case { 0.0f, 1.0 }, Case { 0.004f, 1.0 }, Case { 0.5f, 0.0005 * sr },
                        Case { 250.0f, 0.25 * sr }, Case { 1000.0f, ringLimit } })
        {
            room.setPreDelay (c.ms);
            EXPECT_NEAR (room.preDelaySamples(), c.samples, 0.05) << "sr " << sr << " pre-delay " << c.ms << " ms";
        }
    }
}

TEST (HallVerb, RingsArePowersOfTwoThatHoldTheLongestDelay)
{
    struct Case { double sr; int line; double base; int ring; };
    const Case cases[] = {
        { 44100.0, 0, 1399.29, 4096 },   { 44100.0, 7, 4548.92, 8192 },
        { 192000.0, 0, 6092.16, 16384 }, { 192000.0, 7, 19804.8, 32768 },
    };
    // Base lengths and ring sizes at the two rate extremes. Each ring is the power of two above
    // the stretched base: 4548.92 × 1.45 ≈ 6596, which fits in 8192.
    for (auto c : cases)
    {
        HallVerb hall;
        hall.prepare (c.sr);
        EXPECT_NEAR (hall.lineBaseLength (c.line), c.base, 0.05) << c.sr << " line " << c.line;
        EXPECT_EQ (hall.lineRingLength (c.line), c.ring) << c.sr << " line " << c.line;
    }

    for (double sr : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        HallVerb hall;
        hall.prepare (sr);
        hall.modScale = 1.15f; // the deepest modulation the gloss hall uses
        // Largest size, exponent and damping with a 250 ms pre-delay are the longest-delay
        // settings. modScale is set before setShape.
        hall.setShape (1.0f, 1.3f, 1.0f, 250.0f);
        for (int i = 0; i < HallVerb::numLines; ++i)
        {
            const int ring = hall.lineRingLength (i);
            EXPECT_EQ (ring & (ring - 1), 0) << sr << " line " << i;
            EXPECT_GE (ring, 1024);
            // At size 1 the delay is 1.45 times the base length.
            EXPECT_NEAR (hall.lineDelaySamples (i), 1.45f * hall.lineBaseLength (i), 0.01f);
            // Longest delay, modulation and the cubic read's extra sample stay inside the ring.
            EXPECT_LT (hall.lineDelaySamples (i) + 0.00076 * sr + 2.0, ring);
        }
        // The hall ring keeps 8 spare samples, where the room's keeps 4.
        EXPECT_EQ (hall.preDelayRingLength(), 8 + (int) std::floor (0.26 * sr));
    }
}

TEST (HallVerb, PreDelayNeverDropsBelowOneSampleNorPast250Ms)
{
    struct Case { double sr; float ms; int samples; };
    // Pre-delay in samples is ms times sr/1000, truncated, then clamped to between 1 and 250 ms.
    // For example, 18 ms at 44100 Hz is 793.8, giving 793; 0.01 ms is 0.44, giving 1; 900 ms gives
    // 11025, the 250 ms value.
    const Case cases[] = {
        { 44100.0, -10.0f, 1 },   { 44100.0, 0.0f, 1 },      { 44100.0, 0.01f, 1 },      { 44100.0, 18.0f, 793 },
        { 44100.0, 250.0f, 11025 }, { 44100.0, 900.0f, 11025 }, { 192000.0, 0.0f, 1 },     { 192000.0, 0.5f, 96 },
        { 192000.0, 18.0f, 3456 }, { 192000.0, 250.0f, 48000 }, { 192000.0, 900.0f, 48000 },
    };
    for (auto c : cases)
    {
        HallVerb hall;
        hall.prepare (c.sr);
        hall.setShape (0.5f, 0.5f, 0.5f, c.ms);
        EXPECT_EQ (hall.preDelaySamples(), c.samples) << "sr " << c.sr << " pre-delay " << c.ms << " ms";
    }
}

TEST (RoomHall, PreDelayShiftsTheWholeResponse)
{
    constexpr double sr = 44100.0;
    RoomVerb room;
    HallVerb hall;

    // The engines are reused across calls, and prepare runs at the start of each lambda to start
    // them from the same state.
    auto roomOnset = [&] (float ms) {
        room.prepare (sr);
        setRoom (room, 7000.0f, 15000.0f, 1.0f, ms, 0.5f);
        return firstAudible (impulseResponse (room, 0.5));
    };
    auto hallOnset = [&] (float ms) {
        hall.prepare (sr);
        hall.modScale = 0.0f; // so the first arrival does not depend on where the LFOs are
        setAir (hall, 0.5f, 0.5f, ms);
        return firstAudible (impulseResponse (hall, 0.5));
    };

    // The room's line modulation (0.8 ms deep) moves its first arrival by a few samples.
    EXPECT_NEAR (roomOnset (250.0f) - roomOnset (0.0f), 0.25 * sr - 1.0, 6.0);
    // 400 ms is past the ring limit, so the shift is the clamped 11466 samples minus the
    // one-sample floor.
    EXPECT_NEAR (roomOnset (400.0f) - roomOnset (0.0f), (room.preDelayRingLength() - 4) - 1.0, 6.0);
    // With modulation off, the hall's shift must match to the sample.
    EXPECT_EQ (hallOnset (250.0f) - hallOnset (0.0f), (int) (0.25 * sr) - 1);
    // 1500/sr ms is 1.5 samples. It truncates to one sample and so must match zero.
    EXPECT_EQ (hallOnset (0.0f), hallOnset (1500.0f / (float) sr)); // zero acts as one sample
}

TEST (RoomVerb, OutOfRangeSizeActsAsItsLimit)
{
    constexpr double sr = 48000.0;
    auto response = [&] (float size) {
        RoomVerb room;
        room.prepare (sr);
        setRoom (room, 7000.0f, 15000.0f, 1.0f, 10.0f, size);
        return impulseResponse (room, 0.3);
    };
    EXPECT_TRUE (sameSamples (response (1.7f), response (1.0f)));
    EXPECT_TRUE (sameSamples (response (-2.0f), response (0.0f)));
    // This checks that size actually changes the output, so the equalities above cannot pass
    // trivially.
    EXPECT_FALSE (sameSamples (response (0.5f), response (1.0f)));
}

TEST (HallVerb, OutOfRangeControlsActAsTheirLimits)
{
    constexpr double sr = 48000.0;
    using Setup = std::function<void (HallVerb&)>;
    auto response = [&] (const Setup& setup) {
        HallVerb hall;
        hall.prepare (sr);
        setup (hall);
        return impulseResponse (hall, 0.4);
    };
    // Each factory returns a closure that stores its arguments and passes them to setShape in the
    // same order setAir uses: size, decay exponent, damping, pre-delay in ms.
    auto shape = [] (float z, float p, float q, float m) { return [=] (HallVerb& h) { h.setShape (z, p, q, m); }; };
    auto inputCut = [] (float hz) { return [=] (HallVerb& h) { h.setInputLowCut (hz); }; };
    auto loopCut = [] (float hz) { return [=] (HallVerb& h) { h.setLoopLowCut (hz); }; };

    // For each case, outside must equal limit bit for bit, and inside must differ from it, which
    // shows that the limit value is really in range.
    struct Case { const char* what; Setup outside, limit, inside; };
    const Case cases[] = {
        { "size above 1", shape (3.0f, 0.5f, 0.5f, 5.0f), shape (1.0f, 0.5f, 0.5f, 5.0f), shape (0.9f, 0.5f, 0.5f, 5.0f) },
        { "size below 0", shape (-1.0f, 0.5f, 0.5f, 5.0f), shape (0.0f, 0.5f, 0.5f, 5.0f), shape (0.1f, 0.5f, 0.5f, 5.0f) },
        { "decay exponent above 1.3", shape (0.5f, 4.0f, 0.5f, 5.0f), shape (0.5f, 1.3f, 0.5f, 5.0f), shape (0.5f, 1.2f, 0.5f, 5.0f) },
        { "damping above 1", shape (0.5f, 0.5f, 2.0f, 5.0f), shape (0.5f, 0.5f, 1.0f, 5.0f), shape (0.5f, 0.5f, 0.9f, 5.0f) },
        { "pre-delay above 250 ms", shape (0.5f, 0.5f, 0.5f, 600.0f), shape (0.5f, 0.5f, 0.5f, 250.0f), shape (0.5f, 0.5f, 0.5f, 240.0f) },
        { "input low cut above 1000 Hz", inputCut (5000.0f), inputCut (1000.0f), inputCut (900.0f) },
        { "input low cut below 40 Hz", inputCut (1.0f), inputCut (40.0f), inputCut (60.0f) },
        { "loop low cut above 300 Hz", loopCut (2000.0f), loopCut (300.0f), loopCut (250.0f) },
        { "loop low cut below 20 Hz", loopCut (0.0f), loopCut (20.0f), loopCut (40.0f) },
    };
    for (const auto& c : cases)
    {
        // Each response call builds and prepares a new engine, so the three runs share no state.
        const auto atLimit = response (c.limit);
        EXPECT_TRUE (sameSamples (response (c.outside), atLimit)) << c.what;
        EXPECT_FALSE (sameSamples (response (c.inside), atLimit)) << c.what << " (control has no effect)";
    }
}

TEST (HallVerb, PrepareKeepsTheStoredShapeAndLowCutsForTheNewRate)
{
    constexpr double sr = 96000.0;
    auto configure = [] (HallVerb& h) {
        h.modScale = 1.1f;
        h.airBoost = 0.6f;
        h.setShape (0.8f, 1.0f, 0.9f, 30.0f);
        h.setInputLowCut (500.0f);
        h.setLoopLowCut (70.0f);
    };
    HallVerb moved;
    moved.prepare (44100.0);
    configure (moved);
    // Re-preparing at a new rate must recompute everything from the stored shape and cuts, so the
    // output matches an engine configured at 96 kHz directly.
    moved.prepare (sr);

    HallVerb fresh;
    fresh.prepare (sr);
    configure (fresh);

    EXPECT_TRUE (sameSamples (impulseResponse (moved, 0.3), impulseResponse (fresh, 0.3)));
}

TEST (HallVerb, AirBoostLiftsOnlyTheTop)
{
    constexpr double sr = 48000.0;
    auto bandEnergy = [&] (float boost, double fc) {
        HallVerb hall;
        hall.prepare (sr);
        setAir (hall, 0.5f, 0.5f, 0.0f);
        hall.airBoost = boost;
        const auto ir = impulseResponse (hall, 1.0);
        const auto l = test::bandPass (ir.left, sr, fc, 1.414), r = test::bandPass (ir.right, sr, fc, 1.414);
        // The per-channel RMS values are summed. Only ratios between two boost settings are used,
        // so the scale of this sum does not matter.
        return test::rms (l.data(), (int) l.size()) + test::rms (r.data(), (int) r.size());
    };
    // A boost of 0.26 must lift the 12 kHz band by more than 1 dB while moving the 500 Hz band by
    // less than 0.3 dB.
    EXPECT_GT (gainToDb ((float) (bandEnergy (0.26f, 12000.0) / bandEnergy (0.0f, 12000.0))), 1.0f);
    EXPECT_NEAR (gainToDb ((float) (bandEnergy (0.26f, 500.0) / bandEnergy (0.0f, 500.0))), 0.0f, 0.3f);
}

// ---------------------------------------------------------------------------------------------
// Stability and recovery

namespace
{
struct StabilityResult
{
    // Cleared at the first non-finite sample; the levels are then left at zero.
    bool finite = true;
    float peak = 0.0f;
    // RMS levels for the second second of noise, the last second of noise and the last 50 ms of
    // the run.
    double earlyRms = 0.0, lateRms = 0.0, tailRms = 0.0;
};

// Loud noise for noiseSeconds, then silence for waitSeconds; the levels of the second and the
// last second of noise show whether the loop creeps up, the last 50 ms whether it died away.
template <typename Engine>
StabilityResult stress (Engine& engine, double sr, double noiseSeconds, double waitSeconds)
{
    const int noiseSamples = (int) (noiseSeconds * sr), waitSamples = (int) (waitSeconds * sr);
    // The early window covers samples sr to 2·sr, so noiseSeconds must be at least 2 for early and
    // late to be full one-second windows.
    const int second = (int) sr, tail = (int) (0.05 * sr);
    StabilityResult result;
    Lcg32 noise;
    // A fixed seed makes each run repeat exactly.
    noise.state = 987654321u;
    double early = 0.0, late = 0.0, last = 0.0;
    float in[kShortBlock], left[kShortBlock], right[kShortBlock];
    for (int start = 0; start < noiseSamples + waitSamples; start += kShortBlock)
    {
        const int n = std::min (kShortBlock, noiseSamples + waitSamples - start);
        for (int k = 0; k < n; ++k)
            in[k] = start + k < noiseSamples ? 4.0f * noise.next() : 0.0f;
        processBlock (engine, in, left, right, n);
        for (int k = 0, i = start; k < n; ++k, ++i)
        {
            const float l = left[k], r = right[k];
            if (! std::isfinite (l) || ! std::isfinite (r))
            {
                result.finite = false;
                return result;
            }
            result.peak = std::max ({ result.peak, std::abs (l), std::abs (r) });
            // Mean power of the two channels in double, so three seconds of sums keep their
            // precision.
            const double e = 0.5 * ((double) l * l + (double) r * r);
            if (i >= second && i < 2 * second)
                early += e;
            if (i >= noiseSamples - second && i < noiseSamples)
                late += e;
            if (i >= noiseSamples + waitSamples - tail)
                last += e;
        }
    }
    // With 3 s of noise, the early window covers 1 to 2 s and the late window 2 to 3 s; they touch
    // but do not overlap.
    result.earlyRms = std::sqrt (early / second);
    result.lateRms = std::sqrt (late / second);
    result.tailRms = std::sqrt (last / tail);
    return result;
}

void expectStable (const StabilityResult& r, const std::string& what)
{
    ASSERT_TRUE (r.finite) << what;
    EXPECT_LT (r.peak, 10.0f * 4.0f) << what; // about 12 at worst for this input
    EXPECT_GT (r.earlyRms, 0.01) << what;
    EXPECT_LT (r.lateRms, 1.5 * r.earlyRms) << what << " (level creeps up under steady noise)";
    // The tail must be at least 60 dB below the late level.
    EXPECT_LT (r.tailRms, 1e-3 * r.lateRms) << what << " (tail did not die away)";
}

constexpr double noiseSeconds = 3.0;
} // namespace

TEST (RoomVerb, StaysBoundedUnderLoudNoiseAndDiesAwayAtEveryRate)
{
    test::ScopedFlushDenormals ftz;
    for (double sr : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (float size : { 0.0f, 1.0f })
            for (float loopHz : { 1400.0f, 14850.0f })
            {
                RoomVerb room;
                room.prepare (sr);
                setRoom (room, loopHz, 15000.0f, 1.3f, 0.5f, size);
                // 1.2 decay times take the tail at least 70 dB down.
                const auto r = stress (room, sr, noiseSeconds, 1.2 * roomDecaySeconds (size, 1.3f));
                // The label names the rate, size and loop cutoff, so a failure points at its case.
                expectStable (r, "sr " + std::to_string ((int) sr) + " size " + std::to_string (size) + " loop "
                                     + std::to_string ((int) loopHz) + " Hz");
            }
}

TEST (HallVerb, StaysBoundedUnderLoudNoiseAndDiesAwayAtEveryRate)
{
    test::ScopedFlushDenormals ftz;
    struct Case { float size, decayExponent, damping; };
    // The "Air" extremes (decay exponent 0.1 + 0.8 size), with the gloss hall's deepest
    // modulation, strongest lift and the lowest low cuts.
    const Case cases[] = { { 0.0f, 0.1f, 0.0f }, { 0.0f, 0.1f, 1.0f }, { 1.0f, 0.9f, 0.0f }, { 1.0f, 0.9f, 1.0f } };
    for (double sr : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (auto c : cases)
        {
            HallVerb hall;
            hall.prepare (sr);
            hall.setInputLowCut (40.0f);
            hall.setLoopLowCut (20.0f);
            hall.modScale = 1.15f;
            hall.airBoost = 0.7f;
            hall.setShape (c.size, c.decayExponent, c.damping, 0.0f);
            // The longest band time is max(1, 0.65·damping + 0.5) times the low-band time. Damping
            // 1 gives 1.15; damping 0 gives 0.5, so the low band, at 1, is the longest.
            const double longestBand = (c.damping * 0.65 + 0.5 > 1.0 ? c.damping * 0.65 + 0.5 : 1.0)
                                       * hallLowBandSeconds (c.decayExponent);
            const auto r = stress (hall, sr, noiseSeconds, 1.2 * longestBand);
            expectStable (r, "sr " + std::to_string ((int) sr) + " size " + std::to_string (c.size) + " exponent "
                                 + std::to_string (c.decayExponent) + " damping " + std::to_string (c.damping));
        }
}

TEST (RoomHall, ResetAfterANaNRestartsExactlyLikeAFreshEngine)
{
    constexpr double sr = 48000.0;
    auto poisoned = [] (auto& engine) {
        auto input = test::whiteNoise ((int) (0.2 * sr), 1.0f);
        // A single NaN in the middle of 9600 noise samples must reach the output. This is
        // asserted, so reset is tested on a really poisoned engine.
        input[1000] = std::numeric_limits<float>::quiet_NaN();
        const auto out = run (engine, input);
        return ! test::allFinite (out.left) || ! test::allFinite (out.right);
    };

    RoomVerb room, freshRoom;
    // Both engines get identical settings; only one is poisoned.
    for (auto* r : { &room, &freshRoom })
    {
        r->prepare (sr);
        setRoom (*r, 5000.0f, 12000.0f, 1.3f, 20.0f, 0.7f);
    }
    ASSERT_TRUE (poisoned (room));
    // After reset, the poisoned engine must give bit-identical output to one that never saw the
    // NaN, so no state may survive reset.
    room.reset();
    EXPECT_TRUE (sameSamples (impulseResponse (room, 0.5), impulseResponse (freshRoom, 0.5)));

    HallVerb hall, freshHall;
    for (auto* h : { &hall, &freshHall })
    {
        h->prepare (sr);
        setAir (*h, 0.7f, 0.6f, 20.0f);
    }
    ASSERT_TRUE (poisoned (hall));
    hall.reset();
    EXPECT_TRUE (sameSamples (impulseResponse (hall, 0.5), impulseResponse (freshHall, 0.5)));
}
