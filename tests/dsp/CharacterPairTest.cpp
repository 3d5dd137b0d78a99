// The pair runs the delay and reverb units four lanes wide; it must sound exactly like two
// separate units with the same seeds, awake and through sleeps.
#include "TestSignals.h"
#include "colour/CharacterPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace morvane;

namespace
{
struct Settings
{
    float amount, age, wow, sat, toneHz;
};

// Bursts of noise with gaps and an impulse, long enough for several drift targets (every 0.15 s).
float inputAt (const std::vector<float>& noise, int i, int lane)
{
    if (i == 500)
        return lane % 2 == 0 ? 1.0f : -1.0f;
    const bool gap = (i / 6000) % 3 == 2;
    return gap ? 0.0f : noise[(size_t) ((i * 4 + lane) % (int) noise.size())];
}
} // namespace

TEST (CharacterPair, SoundsLikeTheDelayAndReverbUnitsRunSeparatelyAwakeAndThroughSleeps)
{
    test::ScopedFlushDenormals flush;
    const auto noise = test::whiteNoise (40000, 0.5f);
    const Settings cases[] = {
        { 0.2f, 0.3f, 0.25f, 0.3f, CharacterUnit::toneHzForKnob (65.0f) }, // the defaults
        { 1.0f, 1.0f, 1.0f, 1.0f, 2200.0f },
        { 0.0f, 1.0f, 1.0f, 1.0f, 16000.0f }, // amount 0: only the delay and the dulling
        { 0.6f, 0.8f, 0.0f, 0.0f, 5000.0f },
    };
    for (const double sr : { 48000.0, 44100.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << sr << " Hz, amount " << c.amount << " age " << c.age);
            CharacterPair pair;
            CharacterUnit delayUnit (CharacterUnit::kDelayUnitSeed), reverbUnit (CharacterUnit::kReverbUnitSeed);
            pair.prepare (sr);
            delayUnit.prepare (sr);
            reverbUnit.prepare (sr);
            pair.setParameters (c.amount, c.age, c.wow, c.sat, c.toneHz);
            delayUnit.setParameters (c.amount, c.age, c.wow, c.sat, c.toneHz);
            reverbUnit.setParameters (c.amount, c.age, c.wow, c.sat, c.toneHz);

            float worst = 0.0f;
            for (int i = 0; i < 60000; ++i)
            {
                // a sleep of 9000 frames in the middle of a gap, taken in blocks as the processor does
                if (i >= 45000 && i < 54000)
                {
                    const int n = std::min (512, 54000 - i);
                    pair.idle (n);
                    delayUnit.idle (n);
                    reverbUnit.idle (n);
                    i += n - 1;
                    continue;
                }
                float dL = inputAt (noise, i, 0), dR = inputAt (noise, i, 1);
                float vL = inputAt (noise, i, 2), vR = inputAt (noise, i, 3);
                float sdL = dL, sdR = dR, svL = vL, svR = vR;
                pair.processFrame (dL, dR, vL, vR);
                delayUnit.processFrame (sdL, sdR);
                reverbUnit.processFrame (svL, svR);
                worst = std::max ({ worst, std::abs (dL - sdL), std::abs (dR - sdR), std::abs (vL - svL), std::abs (vR - svR) });
            }
            // the same arithmetic in the same order: bit for bit on x86-64 (fused multiply-adds
            // elsewhere may round the lanes differently)
            EXPECT_LE (worst, 1.0e-6f);
        }
}

TEST (Idle, ACharacterUnitSleepingInOneGoEndsWhereFrameByFrameSleepsLeaveIt)
{
    // After real signal the hold, hiss follower, noise and drift are all mid-way. One long idle
    // jumps the noise generator and takes the follower's decay in one step; frame-by-frame idles
    // run every draw. Within half a 24-bit step of each other afterwards.
    test::ScopedFlushDenormals flush;
    const auto burst = test::whiteNoise (20000, 0.5f, 99u);
    for (const int quiet : { 1, 47, 48, 49, 512, 7201, 30000 })
    {
        SCOPED_TRACE (quiet);
        CharacterUnit once, frames;
        for (auto* u : { &once, &frames })
        {
            u->prepare (48000.0);
            u->setParameters (0.6f, 0.5f, 0.7f, 0.4f, 6000.0f);
        }
        for (size_t i = 0; i < 10000; ++i)
        {
            float l = burst[i], r = -burst[i], l2 = l, r2 = r;
            once.processFrame (l, r);
            frames.processFrame (l2, r2);
        }
        once.idle (quiet);
        for (int i = 0; i < quiet; ++i)
            frames.idle (1);
        float worst = 0.0f;
        for (size_t i = 0; i < burst.size(); ++i)
        {
            float l = burst[i], r = 0.5f * burst[i], l2 = l, r2 = r;
            once.processFrame (l, r);
            frames.processFrame (l2, r2);
            worst = std::max ({ worst, std::abs (l - l2), std::abs (r - r2) });
        }
        EXPECT_LE (worst, 6.0e-8f);
    }
}
