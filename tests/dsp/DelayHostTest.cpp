#include "delay/DelayHost.h"
#include "delay/MagneticDrum.h"
#include "delay/TapeEcho.h"

#include "TestSignals.h"
#include "dsp/Units.h"
#include "dsp/Noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <limits>
#include <memory>
#include <vector>

using namespace morvane;

namespace
{
constexpr double kRate = 48000.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Run
{
    std::vector<float> sendL, sendR, outL, outR;
    std::vector<int> guardSamples;
    std::vector<int> sides; // ping-pong side after each sample
};

using BlockHook = std::function<void (int firstSample, DelayBlockParams&)>;

// Runs the host over the input in blocks; the hook may change the parameters at each block start.
Run process (DelayHost& host, DelayBlockParams p, const std::vector<float>& in, int blockSize = 480,
             int throwAt = -1, const BlockHook& hook = {}, bool recordSides = false)
{
    const int n = (int) in.size();
    Run r { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n), std::vector<float> ((size_t) n),
            std::vector<float> ((size_t) n), {}, {} };
    for (int start = 0; start < n; start += blockSize)
    {
        const int len = std::min (blockSize, n - start);
        p.numSamples = len;
        if (hook)
            hook (start, p);
        host.updateBlock (p);
        for (int i = start; i < start + len; ++i)
        {
            const size_t k = (size_t) i;
            if (host.processSample (in[k], i == throwAt, r.sendL[k], r.sendR[k], r.outL[k], r.outR[k]))
                r.guardSamples.push_back (i);
            if (recordSides)
                r.sides.push_back (host.getPingPongSide());
        }
    }
    return r;
}

std::unique_ptr<DelayHost> makeHost (double sr = kRate)
{
    auto host = std::make_unique<DelayHost>();
    host->prepare (sr);
    return host;
}

// A dry, fixed-time house delay: no feedback, no escape chorus, no dub zone.
DelayBlockParams plainParams()
{
    DelayBlockParams p;
    p.delaySync = kSyncFree;
    p.delayMs = 200.0f;
    p.feedbackPct = 0.0f;
    p.escapePct = 0.0f;
    p.routing = 1;
    return p;
}

int argMaxAbs (const std::vector<float>& x, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
            best = i;
    return best;
}

std::vector<float> sum (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> s (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        s[i] = a[i] + b[i];
    return s;
}

std::vector<float> toneBurst (int length, int burstLength, float freq, float amplitude, double sr = kRate)
{
    std::vector<float> v ((size_t) length, 0.0f);
    for (int i = 0; i < burstLength && i < length; ++i)
        v[(size_t) i] = amplitude * std::sin (kTwoPi * freq * (float) ((double) i / sr));
    return v;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Time

TEST (DelayHost, HouseDelayEchoArrivesAtTheSyncedOrFreeTime)
{
    test::ScopedFlushDenormals noDenormals;
    struct Case
    {
        int sync;
        double bpm;
        float freeMs;
        float expectedMs;
    };
    const Case cases[] = {
        { 3, 120.0, 350.0f, 375.0f },    // "1/8." at 120
        { 0, 60.0, 350.0f, 4000.0f },    // "1/1" at 60
        { 0, 20.0, 350.0f, 4000.0f },    // 12 s, clamped
        { 8, 300.0, 350.0f, 100.0f / 3.0f }, // "1/16T" at 300
        { 9, 120.0, 512.0f, 512.0f },    // "Free"
        { 9, 120.0, 5.0f, 20.0f },       // free time below the floor
        { 9, 120.0, 9000.0f, 4000.0f },  // free time above the ceiling
        { 42, 120.0, 777.0f, 777.0f },   // anything past the table plays free
        { -3, 120.0, 350.0f, 2000.0f },  // below the table clamps to "1/1"
    };
    for (const auto& c : cases)
    {
        auto host = makeHost();
        auto p = plainParams();
        p.delaySync = c.sync;
        p.bpm = c.bpm;
        p.delayMs = c.freeMs;
        const int expected = (int) std::lround (c.expectedMs * 48.0f);
        const auto r = process (*host, p, test::impulse (expected + 2000, 0.5f));
        EXPECT_FLOAT_EQ (host->getDelayTimeMs(), c.expectedMs);
        EXPECT_NEAR (argMaxAbs (r.outL, 0, expected + 2000), expected, 1) << "sync " << c.sync << " bpm " << c.bpm;
        EXPECT_EQ (r.outL, r.outR) << "escape 0 keeps the house delay mono";
    }
}

TEST (DelayHost, MachinesPlayTheSyncedTimeUpToTheirTwoSecondCeiling)
{
    test::ScopedFlushDenormals noDenormals;
    // "1/1" at 60 bpm is 4 s for the house delay but 2 s on every machine; "1/4" at 120 bpm is 500 ms.
    for (int type = 1; type < kNumDelayTypes; ++type)
        for (const auto& [bpm, sync, expectedMs] : { std::tuple { 60.0, 0, 2000.0f }, std::tuple { 120.0, 2, 500.0f } })
        {
            auto host = makeHost();
            auto p = plainParams();
            p.delayType = type;
            p.delaySync = sync;
            p.bpm = bpm;
            const int n = (int) ((expectedMs + 600.0f) * 48.0f);
            // a 5 ms windowed 1 kHz burst (an impulse could slip between a sampler's holds),
            // sent after the crossfade from the house delay
            std::vector<float> in ((size_t) n, 0.0f);
            for (int i = 0; i < 240; ++i)
                in[(size_t) (2880 + i)] = 0.5f * std::sin (kPi * (float) i / 240.0f) * std::sin (kTwoPi * (float) i / 48.0f);
            const auto r = process (*host, p, in);
            const auto mono = sum (r.sendL, r.sendR);
            const int arrival = argMaxAbs (mono, 3200, n) - 3000;
            EXPECT_NEAR (arrival, expectedMs * 48.0f, 15.0f * 48.0f) << "type " << type << " bpm " << bpm;
            // fully wet: nothing of the burst itself comes through, only the machine's own hiss
            EXPECT_LT (test::peakAbs (mono.data() + 2880, (int) (0.4f * expectedMs * 48.0f)), 0.02f) << "type " << type;
            EXPECT_FLOAT_EQ (host->getSlot (type).values[0], expectedMs);
        }
}

TEST (DelayHost, MachineSlotsDriveTimeAndFeedbackAndPinMixDuckAndWidth)
{
    // Mix 1, Duck 0, Width 0.5 wherever the machine keeps them (PedalDigital has Mix before Duck);
    // Tone, Character and Movement keep their defaults.
    struct Case
    {
        int type;
        float expected[8]; // after one block at 375 ms and engine feedback 0.408
    };
    const Case cases[] = {
        { 1, { 375, 0.408f, 0.55f, 0.35f, 0.2f, 0.5f, 0, 1 } },  { 2, { 375, 0.408f, 0.5f, 0.2f, 0, 0.5f, 1, 0 } },
        { 3, { 375, 0.408f, 0.5f, 0.4f, 0.25f, 0.5f, 0, 1 } },   { 4, { 375, 0.408f, 0.5f, 0.45f, 0.2f, 0.5f, 0, 1 } },
        { 5, { 375, 0.408f, 0.6f, 0.3f, 0.2f, 0.5f, 0, 1 } },    { 6, { 375, 0.408f, 0.45f, 0.35f, 0.2f, 0.5f, 0, 1 } },
    };
    for (const auto& c : cases)
    {
        auto host = makeHost();
        DelayBlockParams p; // the defaults: "1/8." at 120, feedback 40 %, escape 40 %
        p.delayType = c.type;
        p.numSamples = 512;
        host->updateBlock (p);
        const auto& slot = host->getSlot (c.type);
        EXPECT_EQ (slot.timeIndex, 0);
        EXPECT_EQ (slot.feedbackIndex, 1);
        EXPECT_EQ (slot.timeMax, 2000.0f);
        EXPECT_EQ (slot.feedbackMax, 0.95f);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR (slot.values[i], c.expected[i], 1e-5f) << "type " << c.type << " entry " << i;
    }
}

TEST (DelayHost, TimeChangesGlideOverEightyMilliseconds)
{
    test::ScopedFlushDenormals noDenormals;
    // A click every 40 ms; each click written at w and heard at a reveals the delay at a: D(a) = a - w.
    auto host = makeHost();
    auto p = plainParams();
    p.delayMs = 300.0f;
    const int change = 24000, n = 72000, spacing = 1920;
    std::vector<float> in ((size_t) n, 0.0f);
    for (int i = 0; i < n; i += spacing)
        in[(size_t) i] = 0.5f;
    const auto r = process (*host, p, in, 480, -1, [&] (int start, DelayBlockParams& bp) {
        bp.delayMs = start >= change ? 320.0f : 300.0f;
    });

    int checked = 0;
    for (int w = 0; w + 330 * 48 < n; w += spacing)
    {
        const int a = argMaxAbs (r.outL, w + 299 * 48, w + 321 * 48);
        const double measuredMs = (a - w) / 48.0;
        const double since = (a - change) / kRate;
        const double expectedMs = since < 0.0 ? 300.0 : 320.0 - 20.0 * std::exp (-since / 0.08);
        EXPECT_NEAR (measuredMs, expectedMs, 0.1) << "click at " << w;
        ++checked;
    }
    EXPECT_GT (checked, 25);
}

// ---------------------------------------------------------------------------------------------
// Feedback

TEST (DelayHost, EffectiveFeedbackScaleAndDubZoneFollowTheControlsAndTheVoice)
{
    struct Case
    {
        float feedback, escape;
        int routing;
        float voice;
        int flush;
        float fbEff, scale, dub;
    };
    const Case cases[] = {
        { 95, 0, 2, 0.0f, 0, 0.855f, 1.0f, 0.115f },             // dub capped by 0.97 - fbEff
        { 95, 0, 0, 0.0f, 0, 0.855f, 1.0f, 0.115f },
        { 95, 0, 1, 0.0f, 0, 0.855f, 1.0f, 0.0f },               // "Reverb" routing: no dub zone
        { 95, 100, 2, 0.0f, 0, 0.9f, 1.0f, 0.07f },              // fbEff capped at 0.9
        { 40, 40, 2, 0.0f, 0, 0.408f, 1.0f, 0.0f },              // the defaults: below the dub zone
        { 80, 0, 2, 0.0f, 0, 0.72f, 1.0f, 0.128f },
        { 95, 0, 2, 1.0f, 0, 0.855f, 0.25f, 0.368f * 0.25f },    // singer present: a quarter
        { 95, 0, 2, 0.4f, 0, 0.855f, 0.7f, 0.115f },
        { 95, 0, 2, 0.0f, 1000, 0.855f, 0.05f, 0.368f * 0.05f }, // transport flush
    };
    for (const auto& c : cases)
    {
        auto host = makeHost();
        DelayBlockParams p;
        p.feedbackPct = c.feedback;
        p.escapePct = c.escape;
        p.routing = c.routing;
        p.voicePresence = c.voice;
        p.flushCountdown = c.flush;
        p.numSamples = 512;
        for (int b = 0; b < 200; ++b) // a second of blocks: the scale has settled
            host->updateBlock (p);
        EXPECT_NEAR (host->getEffectiveFeedback(), c.fbEff, 1e-5f);
        EXPECT_NEAR (host->getFeedbackScale(), c.scale, 1e-4f);
        EXPECT_NEAR (host->getEngineFeedback(), c.scale * c.fbEff, 1e-4f);
        EXPECT_NEAR (host->getDubZoneAmount(), c.dub, 1e-4f) << "fb " << c.feedback << " voice " << c.voice;
    }
}

TEST (DelayHost, FeedbackScaleMovesWithAFiftyMillisecondPoleWhateverTheBlockSize)
{
    for (int blockSize : { 2400, 1200, 96 })
    {
        auto host = makeHost();
        DelayBlockParams p;
        p.voicePresence = 1.0f;
        p.numSamples = blockSize;
        for (int done = 0; done < 2400; done += blockSize)
            host->updateBlock (p);
        // 50 ms into a step toward 0.25
        EXPECT_NEAR (host->getFeedbackScale(), 1.0f - 0.75f * (1.0f - std::exp (-1.0f)), 1e-4f) << blockSize;
    }
}

TEST (DelayHost, HouseRepeatsDecayAtTheEffectiveFeedback)
{
    test::ScopedFlushDenormals noDenormals;
    // 1 kHz bursts: the repeat darkening and the 130 Hz cut take about 1.5 % per pass there.
    struct Case
    {
        float feedback, escape, voice;
        int routing;
        float expectedRatio; // 0 = only "more than without the dub zone"
    };
    const Case cases[] = {
        { 50, 0, 0.0f, 1, 0.45f },
        { 60, 50, 0.0f, 1, 0.6f },
        { 80, 0, 0.0f, 1, 0.72f },
        { 50, 0, 1.0f, 1, 0.25f * 0.45f }, // singer present
        { 80, 0, 0.0f, 0, 0.0f },          // same with the dub zone on
    };
    for (const auto& c : cases)
    {
        auto host = makeHost();
        auto p = plainParams();
        p.feedbackPct = c.feedback;
        p.escapePct = c.escape;
        p.voicePresence = c.voice;
        p.routing = c.routing;
        const int d = 9600, burst = 1440, pre = 48000;
        // a second of silence first lets the feedback scale settle
        auto in = toneBurst (pre + 5 * d, 0, 0.0f, 0.0f);
        const auto b = toneBurst (burst, burst, 1000.0f, 0.05f);
        std::copy (b.begin(), b.end(), in.begin() + pre);
        const auto r = process (*host, p, in);
        double level[4];
        for (int k = 1; k <= 4; ++k)
            level[k - 1] = test::rms (r.outL.data() + pre + k * d, burst);
        for (int k = 0; k < 3; ++k)
        {
            const double ratio = level[k + 1] / level[k];
            if (c.expectedRatio > 0.0f)
                EXPECT_NEAR (ratio, c.expectedRatio * 0.985, 0.03 * c.expectedRatio) << "fb " << c.feedback << " repeat " << k;
            else
                EXPECT_GT (ratio, 0.72 * 0.985 + 0.04) << "dub zone repeat " << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Engine switching

TEST (DelayHost, SwitchingTypesCrossfadesEqualPowerOverSixtyMilliseconds)
{
    test::ScopedFlushDenormals noDenormals;
    // The host against the bare engines: a twin that never switches plays the house delay, and
    // the machines are run on their own from the sample they are selected, with the host's slot.
    const int pre = 24000, n = pre + 9600, fade = 2880;
    const auto in = test::whiteNoise (n, 0.3f);
    auto p = plainParams();
    p.delayMs = 20.0f;
    p.feedbackPct = 50.0f;

    auto reference = makeHost();
    const auto house = process (*reference, p, in);

    auto host = makeHost();
    std::vector<bool> crossfading;
    const auto r = process (*host, p, in, 480, -1, [&] (int start, DelayBlockParams& bp) {
        bp.delayType = start >= pre ? 1 : 0;
    });

    // the machine alone, from the switch on
    auto host2 = makeHost();
    auto p1 = p;
    p1.delayType = 1;
    p1.numSamples = 480;
    host2->updateBlock (p1);
    TapeEcho tape;
    tape.prepare (kRate);
    tape.setParameters (host2->getSlot (1).values);

    for (int i = pre; i < n; ++i)
    {
        float tL, tR;
        tape.processFrame (in[(size_t) i], in[(size_t) i], tL, tR);
        tL *= kMachineOutputGain[1];
        tR *= kMachineOutputGain[1];
        const int k = i - pre;
        const float angle = kHalfPi * std::min (1.0f, (float) k / fade);
        const float expectL = (k < fade ? house.sendL[(size_t) i] * std::cos (angle) : 0.0f) + tL * std::sin (angle);
        const float expectR = (k < fade ? house.sendR[(size_t) i] * std::cos (angle) : 0.0f) + tR * std::sin (angle);
        ASSERT_NEAR (r.sendL[(size_t) i], expectL, 2e-4f) << "sample " << k << " of the fade";
        ASSERT_NEAR (r.sendR[(size_t) i], expectR, 2e-4f) << "sample " << k << " of the fade";
    }
    EXPECT_FALSE (host->isCrossfading());
}

TEST (DelayHost, ASecondSwitchDropsTheFadingEngineAndReselectingTheCurrentTypeChangesNothing)
{
    test::ScopedFlushDenormals noDenormals;
    const int pre = 24000, second = pre + 960, n = pre + 9600, fade = 2880;
    const auto in = test::whiteNoise (n, 0.3f);
    auto p = plainParams();
    p.delayMs = 20.0f;
    p.feedbackPct = 50.0f;

    // Reselecting the current type mid-fade (every block here) neither restarts nor cancels it.
    {
        auto host = makeHost();
        bool fadingLate = false, fadingAfter = true;
        process (*host, p, in, 480, -1, [&] (int start, DelayBlockParams& bp) {
            bp.delayType = start >= pre ? 1 : 0;
            if (start == pre + fade - 480)
                fadingLate = host->isCrossfading();
            if (start == pre + fade + 480)
                fadingAfter = host->isCrossfading();
        });
        EXPECT_TRUE (fadingLate) << "reselecting cancelled the fade";
        EXPECT_FALSE (fadingAfter) << "reselecting restarted the fade";
        EXPECT_EQ (host->getCurrentType(), 1);
    }

    // 0 -> 1 -> 3 within 20 ms: from the second switch on, the house delay is gone and the tape
    // echo fades out against the drum.
    auto host = makeHost();
    const auto r = process (*host, p, in, 480, -1, [&] (int start, DelayBlockParams& bp) {
        bp.delayType = start >= second ? 3 : start >= pre ? 1 : 0;
    });

    auto slotHost = makeHost();
    DelayBlockParams ps = p;
    ps.numSamples = 480;
    ps.delayType = 1;
    slotHost->updateBlock (ps);
    TapeEcho tape;
    tape.prepare (kRate);
    tape.setParameters (slotHost->getSlot (1).values);
    ps.delayType = 3;
    slotHost->updateBlock (ps);
    MagneticDrum drum;
    drum.prepare (kRate);
    drum.setParameters (slotHost->getSlot (3).values);

    for (int i = pre; i < n; ++i)
    {
        float tL, tR, dL = 0.0f, dR = 0.0f;
        tape.processFrame (in[(size_t) i], in[(size_t) i], tL, tR);
        if (i < second)
            continue;
        drum.processFrame (in[(size_t) i], in[(size_t) i], dL, dR);
        const int k = i - second;
        const float angle = kHalfPi * std::min (1.0f, (float) k / fade);
        const float expectL = (k < fade ? tL * kMachineOutputGain[1] * std::cos (angle) : 0.0f)
                              + dL * kMachineOutputGain[3] * std::sin (angle);
        ASSERT_NEAR (r.sendL[(size_t) i], expectL, 2e-4f) << "sample " << k << " after the second switch";
    }
}

// ---------------------------------------------------------------------------------------------
// Guard

TEST (DelayHost, NonFiniteEngineOutputIsSilencedAndResetsTheSectionOncePerBlock)
{
    test::ScopedFlushDenormals noDenormals;
    // NaN written into the engine's own lines comes back out after the delay time.
    for (int type = 0; type < kNumDelayTypes; ++type)
    {
        auto host = makeHost();
        auto p = plainParams();
        p.delayType = type;
        p.delayMs = 20.0f;
        p.feedbackPct = 60.0f;
        const int block = 4800;
        auto in = test::whiteNoise (6 * block, 0.3f);
        std::fill (in.begin() + 2 * block, in.begin() + 2 * block + 10, kNaN); // block 2: a few NaN samples
        std::fill (in.begin() + 3 * block, in.begin() + 4 * block, kNaN);      // block 3: NaN all along
        const auto r = process (*host, p, in, block);

        ASSERT_TRUE (test::allFinite (r.outL) && test::allFinite (r.outR) && test::allFinite (r.sendL)
                     && test::allFinite (r.sendR))
            << "type " << type;
        // one report in block 2, one in block 3, and block 4 still reads NaN left in the line
        ASSERT_EQ (r.guardSamples.size(), 3u) << "type " << type;
        EXPECT_EQ (r.guardSamples[0] / block, 2);
        EXPECT_EQ (r.guardSamples[1] / block, 3);
        EXPECT_EQ (r.guardSamples[2] / block, 4);
        const int g = r.guardSamples[0];
        EXPECT_EQ (r.sendL[(size_t) g], 0.0f);
        EXPECT_EQ (r.sendR[(size_t) g], 0.0f);
        // the line was cleared: the noise written before the fault is gone (machines keep their hiss)
        const float after = test::peakAbs (r.sendL.data() + g + 1, 400);
        if (type == 0)
            EXPECT_EQ (after, 0.0f);
        else
            EXPECT_LT (after, 0.02f) << "type " << type;
        // and the section plays again afterwards
        EXPECT_GT (test::rms (r.sendL.data() + 5 * block + 2400, 2400), 1e-3) << "type " << type;
        EXPECT_EQ (host->getFeedbackScale(), 1.0f);
    }
}

// ---------------------------------------------------------------------------------------------
// Motion and width

TEST (DelayHost, PingPongSidesChangeAtThePhaseSetByTheThrow)
{
    test::ScopedFlushDenormals noDenormals;
    // 375 ms repeats; the throw fires HOLD + 45 ms after the phrase ended, so the first side change
    // comes when that elapsed time reaches a whole number of repeats.
    const int period = 18000, throwAt = 48000, n = throwAt + 2 * period + 4800;
    for (float holdMs : { 150.0f, 300.0f, 500.0f, 20.0f })
    {
        auto host = makeHost();
        auto p = plainParams();
        p.delayMs = 375.0f;
        p.delayMotion = 1;
        p.holdMs = holdMs;
        const auto in = test::whiteNoise (n, 0.3f);
        const auto r = process (*host, p, in, 480, throwAt, {}, true);

        const double elapsed = (holdMs / 1000.0 + 0.045) * kRate;
        const int expectedChange = throwAt + (int) std::lround (period - std::fmod (elapsed, period));
        std::vector<int> changes;
        for (int i = throwAt + 1; i < n; ++i)
            if (r.sides[(size_t) i] != r.sides[(size_t) i - 1])
                changes.push_back (i);
        EXPECT_EQ (r.sides[(size_t) throwAt], 1) << "the throw starts on the right";
        ASSERT_GE (changes.size(), 2u) << holdMs;
        EXPECT_NEAR (changes[0], expectedChange, 2) << holdMs;
        EXPECT_NEAR (changes[1] - changes[0], period, 2) << holdMs;

        // heard: right up to the change, left once the 8 ms pan glide has settled
        const int w = 480, c = changes[0];
        EXPECT_GT (test::rms (r.sendR.data() + c - w, w), 4.0 * test::rms (r.sendL.data() + c - w, w));
        EXPECT_GT (test::rms (r.sendL.data() + c + 3 * w, w), 4.0 * test::rms (r.sendR.data() + c + 3 * w, w));
    }
}

TEST (DelayHost, MotionDriftsTheRepeatsAcrossTheField)
{
    test::ScopedFlushDenormals noDenormals;
    auto host = makeHost();
    auto p = plainParams();
    p.delayMotion = 2;
    const int n = (int) (4.6 * kRate);
    const auto r = process (*host, p, test::whiteNoise (n, 0.3f));
    // a 0.22 Hz sweep: pan 0.92 a quarter cycle in (left at 0.16), 0.08 three quarters in
    const int quarter = (int) (kRate / 0.22 / 4.0), w = 480;
    EXPECT_NEAR (test::rms (r.sendL.data() + quarter - w / 2, w) / test::rms (r.sendR.data() + quarter - w / 2, w), 0.16, 0.02);
    EXPECT_NEAR (test::rms (r.sendR.data() + 3 * quarter - w / 2, w) / test::rms (r.sendL.data() + 3 * quarter - w / 2, w), 0.16, 0.02);
}

TEST (DelayHost, WidthNarrowsToMonoOrWidensWithAnEightMillisecondHaasDelay)
{
    test::ScopedFlushDenormals noDenormals;
    const int n = 24000, settle = 9600, haas = 384;
    const auto in = test::whiteNoise (n, 0.3f);
    for (float width : { 0.0f, 50.0f, 100.0f, 150.0f })
    {
        auto host = makeHost();
        auto p = plainParams();
        p.delayType = 1; // the tape echo's spread heads give a real stereo image
        p.delayWidthPct = width;
        const auto r = process (*host, p, in);
        double error = 0.0, energy = 0.0;
        for (int i = settle; i < n; ++i)
        {
            const size_t k = (size_t) i;
            const float mid = 0.5f * (r.sendL[k] + r.sendR[k]);
            const float side = 0.5f * (r.sendL[k] - r.sendR[k]) * std::min (1.0f, width / 100.0f);
            ASSERT_NEAR (r.outL[k], mid + side, 1e-6f) << width;
            if (width <= 100.0f)
                ASSERT_NEAR (r.outR[k], mid - side, 1e-6f) << width;
            // above 100 % the right channel is the untouched one, 8 ms late
            const float late = r.sendR[k - haas];
            error += (double) (r.outR[k] - late) * (r.outR[k] - late);
            energy += (double) late * late;
        }
        if (width > 100.0f)
            EXPECT_LT (error / energy, 1e-3) << "right channel is not the send delayed by 8 ms";
        if (width == 0.0f)
            EXPECT_EQ (r.outL, r.outR);
        EXPECT_NEAR (host->getHaasDelay(), width > 100.0f ? 384.0f : 0.0f, 0.02f);
    }
}

// ---------------------------------------------------------------------------------------------
// Resets

TEST (DelayHost, FlushAndSafetyResetEmptyTheLinesAndTheDubZone)
{
    test::ScopedFlushDenormals noDenormals;
    // 0: resetAll (engines only), 1: flushTails, 2: safetyReset; the dub zone is on
    for (int which = 0; which < 3; ++which)
    {
        auto host = makeHost();
        auto p = plainParams();
        p.feedbackPct = 95.0f;
        p.routing = 2;
        p.delayWidthPct = 150.0f;
        p.voicePresence = 1.0f;
        process (*host, p, test::whiteNoise (48000, 0.5f));
        ASSERT_GT (host->getDubZoneAmount(), 0.0f);
        const float scaleBefore = host->getFeedbackScale();
        if (which == 0)
            host->resetAll();
        else if (which == 1)
            host->flushTails();
        else
            host->safetyReset();
        EXPECT_FALSE (host->isCrossfading());
        EXPECT_FLOAT_EQ (host->getFeedbackScale(), which == 2 ? 1.0f : scaleBefore);

        const auto r = process (*host, p, std::vector<float> (12000, 0.0f));
        const float left = test::peakAbs (r.outL.data(), 12000);
        if (which == 0)
        {
            // the engine is empty, but the last output still drives the dub-zone feed
            EXPECT_GT (left, 0.0f);
            EXPECT_LT (left, 0.05f);
        }
        else
        {
            EXPECT_EQ (left, 0.0f) << which;
            EXPECT_EQ (test::peakAbs (r.outR.data(), 12000), 0.0f) << which;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Stability

namespace
{
struct Stress
{
    int type;
    double rate;
};

// Loud noise at maximum feedback and escape with the singer away (feedback scale 1, dub zone on),
// then silence: the output must stay finite and inside the clamp, never trip the guard, and fall
// back to the engine's own hiss floor (or below -80 dBFS: a word-length reduction in a loop may
// leave a limit cycle of a few quantisation steps).
void stressHost (int type, double rate, double noiseSeconds, float timeMs, double maxSilenceSeconds)
{
    test::ScopedFlushDenormals noDenormals;
    const int block = 512;
    DelayBlockParams p;
    p.delayType = type;
    p.delaySync = kSyncFree;
    p.delayMs = timeMs;
    p.feedbackPct = 95.0f;
    p.escapePct = 100.0f;
    p.charAmountPct = 100.0f;
    p.charSatPct = 100.0f;
    p.routing = 2;
    p.delayWidthPct = 150.0f;
    p.numSamples = block;

    DelayHost host;
    host.prepare (rate);
    // the hiss floor of the engine, with nothing ever fed in
    DelayHost quiet;
    quiet.prepare (rate);

    Lcg32 noise;
    noise.state = 777u;
    const auto loudSamples = (int64_t) (noiseSeconds * rate);
    const auto window = (int) (0.5 * rate);
    float peak = 0.0f;
    int guards = 0;
    float sL, sR, oL, oR;
    int64_t t = 0;
    for (; t < loudSamples; t += block)
    {
        host.updateBlock (p);
        for (int i = 0; i < block; ++i)
        {
            guards += host.processSample (noise.next(), false, sL, sR, oL, oR) ? 1 : 0;
            if (! (std::isfinite (oL) && std::isfinite (oR) && std::isfinite (sL) && std::isfinite (sR)))
                FAIL() << "type " << type << " at " << rate << " Hz went non-finite";
            peak = std::max ({ peak, std::abs (sL), std::abs (sR), std::abs (oL), std::abs (oR) });
        }
    }
    EXPECT_EQ (guards, 0) << "type " << type << " at " << rate;
    EXPECT_LE (peak, 6.0f);
    EXPECT_GT (peak, 0.05f) << "type " << type << " made no sound";

    // silence: compare half-second windows with the untouched twin
    double floorLevel = 0.0, tail = 1.0;
    const auto maxSilence = (int64_t) (maxSilenceSeconds * rate);
    for (int64_t s = 0; s < maxSilence; s += window)
    {
        double acc = 0.0, accQuiet = 0.0;
        for (int done = 0; done < window; done += block)
        {
            host.updateBlock (p);
            quiet.updateBlock (p);
            for (int i = 0; i < block; ++i)
            {
                guards += host.processSample (0.0f, false, sL, sR, oL, oR) ? 1 : 0;
                ASSERT_TRUE (std::isfinite (oL) && std::isfinite (oR));
                acc += (double) oL * oL + (double) oR * oR;
                quiet.processSample (0.0f, false, sL, sR, oL, oR);
                accQuiet += (double) oL * oL + (double) oR * oR;
            }
        }
        tail = std::sqrt (acc / window);
        floorLevel = std::sqrt (accQuiet / window);
        if (tail <= 1.5 * floorLevel + 1e-4)
            break;
    }
    EXPECT_LE (tail, 1.5 * floorLevel + 1e-4) << "type " << type << " at " << rate << " Hz still rings at " << tail;
    EXPECT_EQ (guards, 0);
}
} // namespace

class DelayHostStability : public ::testing::TestWithParam<int>
{
};

class DelayHostSoak : public ::testing::TestWithParam<std::tuple<int, double>>
{
};

TEST_P (DelayHostSoak, ThirtySecondsOfLoudNoiseAtMaximumFeedbackStaysBoundedAndDiesAway)
{
    const auto [type, rate] = GetParam();
    stressHost (type, rate, 30.0, 20.0f, 30.0);
}

INSTANTIATE_TEST_SUITE_P (AllTypesAndRates, DelayHostSoak,
                          ::testing::Combine (::testing::Range (0, kNumDelayTypes),
                                              ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0)),
                          [] (const auto& info)
                          { return "type" + std::to_string (std::get<0> (info.param)) + "_" + std::to_string ((int) std::get<1> (info.param)) + "Hz"; });

TEST_P (DelayHostStability, TimesAtAndBeyondTheLimitsStayBounded)
{
    const int type = GetParam();
    for (float timeMs : { 0.0f, 20.0f, 1999.0f, 2000.0f, 4000.0f, 1.0e6f })
    {
        test::ScopedFlushDenormals noDenormals;
        DelayHost host;
        host.prepare (48000.0);
        DelayBlockParams p;
        p.delayType = type;
        p.delaySync = kSyncFree;
        p.delayMs = timeMs;
        p.feedbackPct = 95.0f;
        p.escapePct = 100.0f;
        p.numSamples = 480;
        Lcg32 noise;
        noise.state = 99u;
        float peak = 0.0f, sL, sR, oL, oR;
        for (int b = 0; b < 450; ++b) // 4.5 s
        {
            host.updateBlock (p);
            for (int i = 0; i < 480; ++i)
            {
                EXPECT_FALSE (host.processSample (noise.next(), false, sL, sR, oL, oR));
                peak = std::max ({ peak, std::abs (sL), std::abs (sR), std::abs (oL), std::abs (oR) });
            }
        }
        EXPECT_TRUE (std::isfinite (peak));
        EXPECT_LE (peak, 6.0f) << "type " << type << " time " << timeMs;
        EXPECT_FLOAT_EQ (host.getDelayTimeMs(), std::clamp (timeMs, 20.0f, 4000.0f));
    }
}

INSTANTIATE_TEST_SUITE_P (AllTypes, DelayHostStability, ::testing::Range (0, kNumDelayTypes),
                          [] (const auto& info) { return "type" + std::to_string (info.param); });
