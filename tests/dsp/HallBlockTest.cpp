// The hall works its pre-delay, input filters and diffusers out a stretch ahead of the lines, takes
// that stretch back when a setting of the chain changes or it sleeps, and sums its lines in pairs.
// It must give the samples of the hall that ran every part one frame at a time: the reordered sums
// and interpolation differ from it in the last bits only, which the bound below allows.
#include "dsp/ReferenceHall.h"
#include "dsp/TestSignals.h"
#include "reverb/HallVerb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using morvane::HallVerb;
using morvane::test::ReferenceHall;
namespace mt = morvane::test;

namespace
{
// Outputs reach about 1; the two halls part by float rounding only (about 1.5e-7 here).
constexpr float bound = 2.0e-6f;

// A tone burst, a gap of silence, then white noise: tails, silence and steady input.
std::vector<float> burstsWithGaps (int length)
{
    std::vector<float> x ((size_t) length, 0.0f);
    const auto noise = mt::whiteNoise (length, 0.4f);
    for (int i = 0; i < length; ++i)
    {
        const int phase = i % 24000;
        if (phase < 5000)
            x[(size_t) i] = 0.5f * std::sin (0.05f * (float) i);
        else if (phase >= 15000)
            x[(size_t) i] = noise[(size_t) i];
    }
    return x;
}

template <typename Hall>
void shape (Hall& hall, int block, float preDelayMs)
{
    // Every few blocks a new size (new diffusion and glides) and now and then a new pre-delay and
    // input low cut, each a change the stretch worked out ahead must be taken back for.
    hall.setInputLowCut (block % 40 < 20 ? 260.0f : 420.0f);
    hall.setShape (0.3f + 0.2f * (float) ((block / 9) % 4), 0.8f, 0.6f, preDelayMs + (block % 30 < 15 ? 0.0f : 7.0f));
}
} // namespace

TEST (HallAhead, TheHallGivesThePlainHallsSamplesThroughShapeChangesSleepsResetsAndEveryPreDelay)
{
    struct Case
    {
        double rate;
        float preDelayMs;
        bool impulse;
    };
    // From the one-frame pre-delay (a stretch of one frame) to the longest. At 1 kHz the shortest
    // lines are a few dozen frames, under the stretch of line writes held back at the usual rates,
    // so the hall must store them sooner.
    const Case cases[] = { { 48000.0, 29.0f, false }, { 44100.0, 0.0f, true }, { 96000.0, 250.0f, false },
                           { 22050.0, 0.6f, false }, { 48000.0, 2.0f, true },   { 1000.0, 10.0f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SCOPED_TRACE (c.preDelayMs);
        HallVerb hall;
        ReferenceHall reference;
        hall.prepare (c.rate);
        reference.prepare (c.rate);

        const int total = 72000;
        const auto input = c.impulse ? mt::impulse (total) : burstsWithGaps (total);
        float worst = 0.0f;
        int frame = 0;
        for (int block = 0; frame < total; ++block)
        {
            shape (hall, block, c.preDelayMs);
            shape (reference, block, c.preDelayMs);
            if (block == 70)
            {
                hall.reset();
                reference.reset();
            }

            const int n = std::min (300, total - frame);
            for (int i = 0; i < n; ++i, ++frame)
            {
                // A sleep may start at any frame, and the gloss sleeps a frame at a time.
                if (block % 11 == 10 && i >= 100 && i < 140)
                {
                    hall.idle (i < 120 ? 1 : 3);
                    reference.idle (i < 120 ? 1 : 3);
                    continue;
                }
                const float x = input[(size_t) frame];
                float l1, r1, l2, r2;
                hall.processFrame (x, l1, r1);
                reference.processFrame (x, l2, r2);
                ASSERT_TRUE (std::isfinite (l1) && std::isfinite (r1));
                worst = std::max ({ worst, std::abs (l1 - l2), std::abs (r1 - r2) });
            }
        }
        EXPECT_LE (worst, bound);
    }
}

TEST (HallAhead, ANonFiniteInputReachesTheOutputAfterThePreDelayAndAResetClearsIt)
{
    HallVerb hall;
    hall.prepare (48000.0);
    hall.setShape (0.5f, 0.5f, 0.5f, 10.0f); // 480 frames
    int firstNonFinite = -1;
    for (int i = 0; i < 20000 && firstNonFinite < 0; ++i)
    {
        float l, r;
        hall.processFrame (i == 100 ? std::numeric_limits<float>::quiet_NaN() : 0.1f, l, r);
        if (! std::isfinite (l) || ! std::isfinite (r))
            firstNonFinite = i;
    }
    // Past the pre-delay and the shortest line, never before the pre-delay.
    EXPECT_GT (firstNonFinite, 100 + 480);

    hall.reset();
    for (int i = 0; i < 48000; ++i)
    {
        float l, r;
        hall.processFrame (0.0f, l, r);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
}
