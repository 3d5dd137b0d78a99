/*
 * Checks that the machine code's four-lane paths give bit for bit what their scalar forms give:
 * fastTanh4 against fastTanh, asymSaturate4 against asymSaturate and AsymSaturator::process, and
 * MachineRings reads against readInterpolated over plain mirror arrays. One input sweep feeds the
 * first two tests, and each window of four neighbouring values becomes one set of lanes. All
 * comparisons go through same(), so a NaN result must meet a NaN.
 */
#include <gtest/gtest.h>

#include "delay/MachineCommon.h"
#include "dsp/FastMath.h"
#include "dsp/Rings.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace morvane;

namespace
{
std::vector<float> sweep()
{
    std::vector<float> xs { 0.0f, -0.0f, 7.90531110763549805f, -7.90531110763549805f, 8.0f, -8.0f, 1.0e30f, -1.0e30f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    // A grid of step 0.0025 across -10..10. The i % 3 term keeps its sign in C++ and nudges the
    // points off the grid: i = -4000 gives -4000 % 3 = -1, so -10.0001.
    for (int i = -4000; i <= 4000; ++i)
        xs.push_back ((float) i * 0.0025f + 1.0e-4f * (float) (i % 3));
    // Magnitudes from 1e-20 up to just under 20, each about 1.37 times the last, with both signs.
    for (float a = 1.0e-20f; a < 20.0f; a *= 1.37f)
    {
        xs.push_back (a);
        xs.push_back (-a);
    }
    return xs;
}

// Bit for bit, with NaN matching NaN.
bool same (float a, float b) { return (std::isnan (a) && std::isnan (b)) || a == b; }
} // namespace

TEST (MachineLanes, FourLaneTanhGivesExactlyTheScalarTanhInEveryLane)
{
    auto xs = sweep();
    // Appended last, so the NaN lands only in the final window.
    xs.push_back (std::numeric_limits<float>::quiet_NaN());
    // Windows overlap, so most values pass through every lane position.
    for (size_t i = 0; i + 4 <= xs.size(); ++i)
    {
        float lanes[4] = { xs[i], xs[i + 1], xs[i + 2], xs[i + 3] };
        fastTanh4 (lanes);
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE (same (lanes[k], fastTanh (xs[i + (size_t) k]))) << "x " << xs[i + (size_t) k];
    }
}

TEST (MachineLanes, SaturatorsGiveExactlyWhatAsymSaturateGivesAloneAndAsLanes)
{
    // Amounts on both sides of the shaping threshold, the two saturators of a lane set different.
    struct Case
    {
        float driveA, amountA, driveB, amountB;
    };
    const Case cases[] = { { 0.3f, 0.35f, 0.55f, 0.35f }, { 0.85f, 0.0f, 0.41f, 0.7f }, { 1.2f, 0.0005f, 0.3f, 0.0f } };
    const auto xs = sweep();
    for (const auto& c : cases)
    {
        AsymSaturator a, b;
        a.set (c.driveA, c.amountA);
        b.set (c.driveB, c.amountB);
        for (size_t i = 0; i + 4 <= xs.size(); ++i)
        {
            float lanes[4] = { xs[i], xs[i + 1], xs[i + 2], xs[i + 3] };
            asymSaturate4 (a, b, lanes);
            for (int k = 0; k < 4; ++k)
            {
                const float x = xs[i + (size_t) k];
                // Lanes 0 and 1 use saturator a, lanes 2 and 3 use b.
                const auto& s = k < 2 ? a : b;
                const float expected = asymSaturate (x, k < 2 ? c.driveA : c.driveB, k < 2 ? c.amountA : c.amountB);
                // The object's own process() must also match the free function.
                ASSERT_TRUE (same (s.process (x), expected)) << "x " << x;
                ASSERT_TRUE (same (lanes[k], expected)) << "lane " << k << " x " << x;
            }
        }
    }
}

TEST (MachineLanes, GuardedRingReadsGiveExactlyTheWrappingInterpolatedRead)
{
    MachineRings rings;
    rings.prepare (37);
    std::vector<float> left (37), right (37);
    uint32_t seed = 12345;
    auto noise = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        // The seed read as signed and scaled by about 2^-31 gives noise in [-1, 1).
        return (float) (int32_t) seed * 4.656612873077393e-10f;
    };

    // Reads at every write head position over three laps, at delays inside the ring, on its ends,
    // where float rounding lands right on the end, and outside it (ahead of the head, beyond a lap).
    const float delays[] = { 0.0f, 0.25f, 1.0f, 1.5f, 17.3f, 35.999f, 36.0f, 36.5f, 36.99999f, 37.0f, 1.0e-7f,
                             -0.5f, -36.5f, 37.25f, 80.6f, -80.6f };
    for (int n = 0; n < 3 * 37; ++n)
    {
        const float l = noise(), r = noise();
        // The mirrors get the same sample in the slot the ring writes, so both reads index
        // identical data.
        left[(size_t) rings.writePos] = l;
        right[(size_t) rings.writePos] = r;
        rings.write (l, r);
        for (float d : delays)
        {
            const float position = (float) rings.writePos - d;
            EXPECT_TRUE (same (rings.readLeft (d), readInterpolated (left.data(), 37, position)))
                << "delay " << d << " head " << rings.writePos;
            EXPECT_TRUE (same (rings.readRight (d), readInterpolated (right.data(), 37, position)))
                << "delay " << d << " head " << rings.writePos;
        }
    }
}
