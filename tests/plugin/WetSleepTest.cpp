#include "ProcessorHarness.h"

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
