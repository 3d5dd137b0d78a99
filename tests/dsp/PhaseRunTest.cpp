// advancePhaseBy takes n phase steps in runs; it must land on the float that n single steps reach.
#include "dsp/Smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
float stepOneAtATime (float phase, float increment, long long n)
{
    for (long long s = 0; s < n; ++s)
        morvane::advancePhase (phase, increment);
    return phase;
}

std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}
} // namespace

TEST (PhaseRuns, NStepsInRunsLandOnTheFloatThatNSingleStepsReach)
{
    // grain and LFO rates at 44.1 to 96 kHz, a step that rounds away near 1, one that is an exact
    // half spacing (a tie) and large steps that wrap every few samples
    const float increments[] { 1.0f / 4800.0f,  2.08e-4f,         0.37f / 96000.0f, 1.13f / 44100.0f,
                               0.041f / 48000.0f, 1.0e-9f,        0x1.0p-25f,       0x1.8p-24f,
                               0.3f,              0.999f,         0.5f };
    const float starts[] { 0.0f, 0x1.0p-23f, 1.0e-6f, 0.25f, 0.4999999f, 0.5f, 0.77f, 0.9999999f };
    const long long counts[] { 0, 1, 7, 512, 4801, 100000 };
    for (const float inc : increments)
        for (const float start : starts)
            for (const long long n : counts)
                EXPECT_EQ (bitsOf (morvane::advancePhaseBy (start, inc, n)), bitsOf (stepOneAtATime (start, inc, n)))
                    << "increment " << inc << " from " << start << " over " << n;
}

TEST (PhaseRuns, ANotANumberPhaseStaysNotANumber)
{
    EXPECT_TRUE (std::isnan (morvane::advancePhaseBy (std::nanf (""), 1.0e-4f, 1000)));
}
