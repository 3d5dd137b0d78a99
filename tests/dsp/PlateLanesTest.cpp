// The plate runs its eight tank elements as lanes, reads its rings through guard samples and works
// out its LFO a block at a time. It must give the samples the plain scalar plate gives: on x86-64
// the arithmetic is the same operation for operation (bit-exact); a target that fuses
// multiply-adds differently may differ in the last bits, which the bound below allows.
#include "dsp/ReferencePlate.h"
#include "dsp/TestSignals.h"
#include "reverb/PlateVerb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using morvane::PlateVerb;
using morvane::VerbParams;
using morvane::test::ReferencePlate;
namespace mt = morvane::test;

namespace
{
constexpr float bound = 1.0e-5f;

// A burst of a tone, then a gap of silence, then white noise: tails, silence and steady input.
std::vector<float> burstsWithGaps (int length)
{
    std::vector<float> x ((size_t) length, 0.0f);
    const auto noise = mt::whiteNoise (length, 0.4f);
    for (int i = 0; i < length; ++i)
    {
        const int phase = i % 24000;
        if (phase < 6000)
            x[(size_t) i] = 0.5f * std::sin (0.07f * (float) i);
        else if (phase >= 16000)
            x[(size_t) i] = noise[(size_t) i];
    }
    return x;
}
} // namespace

TEST (PlateLanes, TheLanePlateGivesThePlainPlatesSamplesThroughSizeChangesSleepsAndEveryPreDelay)
{
    struct Case
    {
        double rate;
        float preDelayMs, aux;
        bool impulse;
        int block;
    };
    // Pre-delays from none (the read reaches the sample just written) to past the ring's end. At
    // 1.5 kHz the shortest tank delays are a few dozen frames, under the stretch of tank writes
    // held back at the usual rates, so the plate must store them sooner. Blocks of 77 frames end
    // the stretches of tank writes and reads part way, while the delays glide and the LFO turns.
    const Case cases[] = { { 48000.0, 15.0f, 0.0f, false, 256 }, { 44100.0, 0.0f, 0.0f, true, 256 },
                           { 96000.0, 118.0f, 0.7f, false, 256 }, { 48000.0, 0.01f, 1.0f, false, 256 },
                           { 22050.0, 500.0f, 0.0f, true, 256 },  { 1500.0, 4.0f, 0.3f, false, 256 },
                           { 48000.0, 30.0f, 0.0f, false, 77 },   { 44100.0, 0.0f, 0.0f, true, 77 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SCOPED_TRACE (c.preDelayMs);
        SCOPED_TRACE (c.block);
        PlateVerb plate;
        ReferencePlate reference;
        plate.prepare (c.rate);
        reference.prepare (c.rate);

        const int total = 72000;
        const auto input = c.impulse ? mt::impulse (total) : burstsWithGaps (total);
        float worst = 0.0f;
        int frame = 0;
        for (int block = 0; frame < total; ++block)
        {
            // Every few blocks a new size, so the tank lengths glide; now and then a sleep.
            VerbParams p;
            p.size = 0.2f + 0.15f * (float) ((block / 12) % 5);
            p.decay = 0.6f;
            p.preDelayMs = c.preDelayMs;
            p.damping = 0.5f;
            p.diffusion = 0.85f;
            p.modDepth = block < 60 ? 0.2f : 0.9f; // a new LFO rate mid-run
            p.engineAux = c.aux;
            plate.setParameters (p);
            reference.setParameters (p);

            const int n = std::min (c.block, total - frame);
            if (block % 17 == 16)
            {
                plate.idle (n);
                reference.idle (n);
                frame += n;
                continue;
            }
            for (int i = 0; i < n; ++i, ++frame)
            {
                const float x = input[(size_t) frame];
                float l1, r1, l2, r2;
                plate.processFrame (x, x, l1, r1);
                reference.processFrame (x, x, l2, r2);
                ASSERT_TRUE (std::isfinite (l1) && std::isfinite (r1));
                worst = std::max ({ worst, std::abs (l1 - l2), std::abs (r1 - r2) });
            }
        }
        EXPECT_LE (worst, bound);
    }
}

TEST (PlateLanes, ThePlateGivesThePlainPlatesSamplesWhenItsPreDelayAndDiffusionChangeAndItSleepsMidBlock)
{
    // The pre-delay's read and the diffusers run a stretch ahead of the tank: each change of the
    // pre-delay or the diffusion, and each sleep, at any frame, must take back what was not yet heard.
    struct Case
    {
        double rate;
        float preDelayMs;
    };
    // Pre-delays under two frames (no stretch), of a few frames (short stretches) and long ones.
    const Case cases[] = { { 48000.0, 0.02f }, { 48000.0, 0.07f }, { 44100.0, 3.0f }, { 22050.0, 40.0f },
                           { 96000.0, 110.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SCOPED_TRACE (c.preDelayMs);
        PlateVerb plate;
        ReferencePlate reference;
        plate.prepare (c.rate);
        reference.prepare (c.rate);

        const int total = 60000;
        const auto input = burstsWithGaps (total);
        float worst = 0.0f;
        int frame = 0;
        for (int block = 0; frame < total; ++block)
        {
            VerbParams p;
            p.preDelayMs = c.preDelayMs * (block % 14 < 7 ? 1.0f : 1.6f);
            p.diffusion = block % 10 < 5 ? 0.85f : 0.4f;
            plate.setParameters (p);
            reference.setParameters (p);

            const int n = std::min (300, total - frame);
            for (int i = 0; i < n; ++i, ++frame)
            {
                if (block % 9 == 8 && i >= 50 && i < 60)
                {
                    plate.idle (i == 50 ? 1 : 2);
                    reference.idle (i == 50 ? 1 : 2);
                    continue;
                }
                const float x = input[(size_t) frame];
                float l1, r1, l2, r2;
                plate.processFrame (x, x, l1, r1);
                reference.processFrame (x, x, l2, r2);
                ASSERT_TRUE (std::isfinite (l1) && std::isfinite (r1));
                worst = std::max ({ worst, std::abs (l1 - l2), std::abs (r1 - r2) });
            }
        }
        EXPECT_LE (worst, bound);
    }
}

TEST (PlateLanes, ANonFiniteInputStillReachesTheOutputAndAResetClearsIt)
{
    PlateVerb plate;
    plate.prepare (48000.0);
    VerbParams p;
    p.preDelayMs = 0.0f;
    plate.setParameters (p);
    bool sawNonFinite = false;
    for (int i = 0; i < 20000 && ! sawNonFinite; ++i)
    {
        float l, r;
        plate.processFrame (i == 100 ? std::numeric_limits<float>::quiet_NaN() : 0.1f, 0.1f, l, r);
        sawNonFinite = ! std::isfinite (l) || ! std::isfinite (r);
    }
    EXPECT_TRUE (sawNonFinite);

    plate.reset();
    for (int i = 0; i < 48000; ++i)
    {
        float l, r;
        plate.processFrame (0.0f, 0.0f, l, r);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
}
