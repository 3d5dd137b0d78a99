#include "ProcessorHarness.h"
#include "dsp/Units.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace
{
constexpr float kLsb24 = 1.0f / 8388608.0f;

// A sung phrase: a 220 Hz tone with harmonics and a little breath noise.
void phrase (long i, float& l, float& r)
{
    const float t = (float) i / 48000.0f;
    const float noise = 0.02f * (float) ((i * 1103515245L + 12345L) % 1000) / 1000.0f;
    l = 0.3f * std::sin (kTwoPi * 220.0f * t) + 0.1f * std::sin (kTwoPi * 660.0f * t) + noise;
    r = 0.9f * l;
}

struct SleepPair
{
    test::Harness sleeper, awake;

    SleepPair() { awake.proc->setWetSleepAllowed (false); }

    void set (const char* id, float v)
    {
        sleeper.set (id, v);
        awake.set (id, v);
    }

    // Runs both and returns the largest difference between their outputs.
    float run (int numSamples, const std::function<void (long, float&, float&)>& gen)
    {
        const auto a = sleeper.run (numSamples, gen);
        const auto b = awake.run (numSamples, gen);
        float worst = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
        {
            const float d = std::max (std::abs (a[i].first - b[i].first), std::abs (a[i].second - b[i].second));
            worst = std::max (worst, d);
        }
        return worst;
    }

    // Silence until the sleeper's wet path is asleep (at most maxSeconds); returns the largest difference.
    float silenceUntilAsleep (double maxSeconds)
    {
        float worst = 0.0f;
        for (int block = 0; block < (int) (maxSeconds * 48000.0 / 4800.0) && ! sleeper.proc->isWetPathAsleep(); ++block)
            worst = std::max (worst, run (4800, [] (long, float& l, float& r) { l = r = 0.0f; }));
        return worst;
    }
};
} // namespace

TEST (WetSleep, ASleepingWetPathGivesTheSameOutputAsOneKeptAwake)
{
    // the defaults, a machine with ping-pong into a hall with gloss, and a chopped room
    for (const int route : { -1, 3, 5 })
    {
        SleepPair pair;
        if (route >= 0)
        {
            pair.sleeper.proc->setCurrentProgram (route);
            pair.awake.proc->setCurrentProgram (route);
        }
        float worst = pair.run (48000, phrase);
        worst = std::max (worst, pair.silenceUntilAsleep (40.0));
        ASSERT_TRUE (pair.sleeper.proc->isWetPathAsleep()) << "route " << route;
        EXPECT_FALSE (pair.awake.proc->isWetPathAsleep());

        // asleep for a while, then the next phrase and its throw
        worst = std::max (worst, pair.run (3 * 48000, [] (long, float& l, float& r) { l = r = 0.0f; }));
        EXPECT_TRUE (pair.sleeper.proc->isWetPathAsleep());
        worst = std::max (worst, pair.run (48000, phrase));
        EXPECT_FALSE (pair.sleeper.proc->isWetPathAsleep());
        worst = std::max (worst, pair.run (4 * 48000, [] (long, float& l, float& r) { l = r = 0.0f; }));
        EXPECT_LE (worst, kLsb24) << "route " << route;
    }
}

TEST (WetSleep, TheFirstInputSampleAboveTheFloorWakesTheWetPathAndQuieterOnesDoNot)
{
    SleepPair pair;
    pair.set ("routing", 0.0f); // delay only: its repeats carry the waking sample
    pair.set ("feedback", 60.0f);
    float worst = pair.run (48000, phrase);
    worst = std::max (worst, pair.silenceUntilAsleep (40.0));
    ASSERT_TRUE (pair.sleeper.proc->isWetPathAsleep());

    // one sample above the floor in the middle of a block: the wet path hears it and throws its repeats
    const long at = pair.sleeper.position + 300;
    const auto tick = [at] (long i, float& l, float& r) { l = r = (i == at) ? 0.25f : 0.0f; };
    worst = std::max (worst, pair.run (512, tick));
    EXPECT_FALSE (pair.sleeper.proc->isWetPathAsleep());
    worst = std::max (worst, pair.run (2 * 48000, tick));
    EXPECT_LE (worst, kLsb24);

    // input just under the floor leaves it asleep
    pair.silenceUntilAsleep (40.0);
    ASSERT_TRUE (pair.sleeper.proc->isWetPathAsleep());
    pair.sleeper.run (4800, [] (long i, float& l, float& r) { l = r = (i % 7 == 0) ? 0.9e-6f : 0.0f; });
    EXPECT_TRUE (pair.sleeper.proc->isWetPathAsleep());
}

TEST (WetSleep, AsleepOnDigitalSilenceTheOutputTheScopeAndTheNextThrowMatchTheSampleBySamplePath)
{
    // +0 input lets a sleeping processor take its silent samples as runs; -0 is just as silent but
    // goes sample by sample. Odd block sizes put run ends and scope windows anywhere.
    for (const int route : { -1, 3, 5 })
    {
        test::Harness runs (48000.0, 333), single (48000.0, 333);
        if (route >= 0)
        {
            runs.proc->setCurrentProgram (route);
            single.proc->setCurrentProgram (route);
        }
        const auto positiveZero = [] (long, float& l, float& r) { l = r = 0.0f; };
        const auto negativeZero = [] (long, float& l, float& r) { l = r = -0.0f; };
        auto compare = [&] (const std::function<void (long, float&, float&)>& forRuns,
                            const std::function<void (long, float&, float&)>& forSingle, int numSamples)
        {
            const auto a = runs.run (numSamples, forRuns);
            const auto b = single.run (numSamples, forSingle);
            int differing = 0;
            for (size_t i = 0; i < a.size(); ++i)
                differing += (a[i].first != b[i].first || a[i].second != b[i].second) ? 1 : 0;
            return differing;
        };

        EXPECT_EQ (compare (phrase, phrase, 48000), 0);
        // until the detector's trackers and the safety chain have settled as well
        auto settled = [&]
        {
            return runs.proc->isWetPathAsleep() && runs.proc->getDetector().isRestingOnSilence()
                   && runs.proc->getOutputSafety().isAtRest();
        };
        for (int second = 0; second < 90 && ! settled(); ++second)
            EXPECT_EQ (compare (positiveZero, negativeZero, 48000), 0);
        ASSERT_TRUE (settled()) << "route " << route;

        EXPECT_EQ (compare (positiveZero, negativeZero, 3 * 48000 + 77), 0) << "route " << route;
        EXPECT_TRUE (settled());
        std::vector<float> envA (512), wetA (512), envB (512), wetB (512);
        runs.proc->copyScopeHistory (envA.data(), wetA.data());
        single.proc->copyScopeHistory (envB.data(), wetB.data());
        EXPECT_EQ (envA, envB);
        EXPECT_EQ (wetA, wetB);
        EXPECT_EQ (runs.proc->historyWriteIndex.load(), single.proc->historyWriteIndex.load());
        EXPECT_EQ (runs.proc->getEnvelope().getReverbDuck(), single.proc->getEnvelope().getReverbDuck());

        // the next phrase and its throw
        EXPECT_EQ (compare (phrase, phrase, 48000), 0) << "route " << route;
        EXPECT_EQ (compare (positiveZero, negativeZero, 4 * 48000), 0) << "route " << route;
    }
}
