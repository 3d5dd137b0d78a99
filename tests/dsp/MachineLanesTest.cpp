#include <gtest/gtest.h>

#include "delay/MachineCommon.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace morvane;

namespace
{
std::vector<float> sweep()
{
    std::vector<float> xs { 0.0f, -0.0f, 7.90531110763549805f, -7.90531110763549805f, 8.0f, -8.0f, 1.0e30f, -1.0e30f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    for (int i = -4000; i <= 4000; ++i)
        xs.push_back ((float) i * 0.0025f + 1.0e-4f * (float) (i % 3));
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
    xs.push_back (std::numeric_limits<float>::quiet_NaN());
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
                const auto& s = k < 2 ? a : b;
                const float expected = asymSaturate (x, k < 2 ? c.driveA : c.driveB, k < 2 ? c.amountA : c.amountB);
                ASSERT_TRUE (same (s.process (x), expected)) << "x " << x;
                ASSERT_TRUE (same (lanes[k], expected)) << "lane " << k << " x " << x;
            }
        }
    }
}
