// The safety chain and the detector take a shortcut on +0.0 silence once a silent sample has changed
// nothing; -0.0 is the same silence without the shortcut, so feeding one copy each shows the shortcut
// gives exactly what the full arithmetic gives.
#include "detector/OutputSafety.h"
#include "detector/RestDetector.h"
#include "detector/ThrowEnvelope.h"
#include "dsp/Units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace morvane;

namespace
{
constexpr double kRate = 48000.0;

// A tone burst, a long rest, a second burst, a rest: silence where the level is exactly zero.
std::vector<float> burstsWithRests (float level)
{
    std::vector<float> x ((size_t) (6.0 * kRate), 0.0f);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const bool burst = i < (size_t) (0.5 * kRate) || (i >= (size_t) (4.0 * kRate) && i < (size_t) (4.3 * kRate));
        if (burst)
            x[i] = level * std::sin (0.05f * (float) i);
    }
    return x;
}

float restingCopy (float x) { return x; }
float fullPathCopy (float x) { return x == 0.0f ? -0.0f : x; }

ThrowEnvelope::BlockSettings envelopeSettings (int confirmNeed)
{
    ThrowEnvelope::BlockSettings s;
    s.decay = std::exp (-6.9078f / (float) (kRate * 0.5));
    s.duckDepth = 0.8f;
    s.gateAttack = 0.01f;
    s.gateRelease = 0.001f;
    s.confirmNeed = confirmNeed;
    return s;
}
} // namespace

TEST (RestOnSilence, TheSafetyChainGivesWhatItsFullArithmeticGivesThroughBurstsAndRests)
{
    for (float level : { 0.3f, 30.0f }) // plain and heavily limited
    {
        OutputSafety resting, full;
        resting.prepare (kRate);
        full.prepare (kRate);
        int rested = 0, hotResting = 0, hotFull = 0;
        const auto x = burstsWithRests (level);
        for (size_t i = 0; i < x.size(); ++i)
        {
            float l1 = restingCopy (x[i]), r1 = restingCopy (0.5f * x[i]);
            float l2 = fullPathCopy (x[i]), r2 = fullPathCopy (0.5f * x[i]);
            bool e1 = false, e2 = false;
            const auto a = resting.process (l1, r1, e1);
            const auto b = full.process (l2, r2, e2);
            ASSERT_EQ (a, b) << i;
            ASSERT_EQ (l1, l2) << level << " " << i;
            ASSERT_EQ (r1, r2) << level << " " << i;
            hotResting += e1 ? 1 : 0;
            hotFull += e2 ? 1 : 0;
            rested += resting.isAtRest() ? 1 : 0;
            ASSERT_FALSE (full.isAtRest());
        }
        EXPECT_EQ (hotResting, hotFull);
        EXPECT_EQ (resting.getLimiterGain(), full.getLimiterGain());
        EXPECT_EQ (resting.getLimiterPeak(), full.getLimiterPeak());
        EXPECT_GT (rested, 0) << "the chain never came to rest, so the shortcut went untested";
    }
}

TEST (RestOnSilence, TheDetectorGivesWhatItsFullArithmeticGivesInBothThresholdModes)
{
    for (bool automatic : { false, true })
    {
        RestDetector d1, d2;
        ThrowEnvelope e1, e2;
        d1.prepare (kRate, -30.0f);
        d2.prepare (kRate, -30.0f);
        e1.prepare (kRate);
        e2.prepare (kRate);
        const float decay = envelopeSettings (1).decay;
        d1.setBlock (-30.0f, automatic, 100.0f, 40.0f, decay);
        d2.setBlock (-30.0f, automatic, 100.0f, 40.0f, decay);
        e1.setBlock (envelopeSettings (d1.getConfirmNeed()));
        e2.setBlock (envelopeSettings (d2.getConfirmNeed()));

        int throws = 0;
        const auto x = burstsWithRests (0.3f);
        for (size_t i = 0; i < x.size(); ++i)
        {
            const auto a = d1.process (restingCopy (x[i]), restingCopy (x[i]), e1);
            const auto b = d2.process (fullPathCopy (x[i]), fullPathCopy (x[i]), e2);
            ASSERT_EQ (a.above, b.above) << i;
            ASSERT_EQ (a.throwFired, b.throwFired) << i;
            ASSERT_EQ (a.reverbOpen, b.reverbOpen) << i;
            ASSERT_EQ (a.confirmed, b.confirmed) << i;
            ASSERT_EQ (d1.getPhase(), d2.getPhase()) << i;
            ASSERT_EQ (d1.getThresholdDb(), d2.getThresholdDb()) << i;
            ASSERT_EQ (d1.getEnvelope(), d2.getEnvelope()) << i;
            ASSERT_EQ (d1.getVoicePresence(), d2.getVoicePresence()) << i;
            e1.process (a.above, d1.getPhase() == DetectorPhase::Tarrow, a.confirmed);
            e2.process (b.above, d2.getPhase() == DetectorPhase::Tarrow, b.confirmed);
            throws += a.throwFired ? 1 : 0;
        }
        EXPECT_EQ (throws, 2) << automatic;
    }
}

TEST (RestOnSilence, AClosedThrowEnvelopeReadsZeroWhileItsDucksKeepFalling)
{
    ThrowEnvelope env;
    env.prepare (kRate);
    env.setBlock (envelopeSettings (1));
    for (int i = 0; i < 4800; ++i) // voice, then a throw
        env.process (true, false, false);
    env.startDelayBloom();
    env.startReverbBloom();
    for (int i = 0; i < 4800; ++i)
        env.process (false, true, true);
    const float duckAtRest = env.getDelayDuck();

    // half a second of life: 240 dB is about two seconds; after five the envelope is closed
    const int n = (int) (5.0 * kRate);
    for (int i = 0; i < n; ++i)
        env.process (false, false, false);
    EXPECT_EQ (env.getDelayBloom(), 0.0f);
    EXPECT_EQ (env.getReverbBloom(), 0.0f);
    EXPECT_EQ (env.getDelayGate(), 0.0f);
    EXPECT_EQ (env.getReverbGate(), 0.0f);
    // the idle duck falls by its 2.5 s one-pole step at every sample throughout
    const double expected = duckAtRest * std::pow (1.0 - (double) onePoleTime (2.5, kRate), (double) n);
    EXPECT_NEAR (env.getDelayDuck(), expected, 1e-4 * expected + 1e-7);
    EXPECT_NEAR (env.getReverbDuck(), env.getDelayDuck(), 1e-3);

    // and the next throw opens from there as before
    env.startDelayBloom();
    env.process (false, true, false);
    EXPECT_GT (env.getDelayBloom(), 0.0f);
    EXPECT_GT (env.getDelayGate(), 0.0f);
}
