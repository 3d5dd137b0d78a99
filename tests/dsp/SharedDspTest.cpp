/*
 * Tests the shared DSP helpers: asymmetric saturation, wrapped interpolated ring reads, two seeded
 * pseudo-random generators, fast log, exp, tanh, sine and Hann approximations and their four-lane
 * forms, a Schroeder allpass and a finiteness check. Each helper is checked against hand-derived
 * values, against the exact library function within a stated bound, or, for lane forms, against
 * the scalar form bit for bit. Wide sweeps build their inputs by stepping through float bit
 * patterns or geometric series, and are padded to a multiple of four for the lane functions.
 */
#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/LaneMath.h"
#include "dsp/Rings.h"
#include "dsp/Noise.h"
#include "delay/MachineCommon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

using namespace morvane;

TEST (AsymSaturate, MatchesTheDefinitionAndPushesPositiveSwingsHarder)
{
    struct Case
    {
        float x, drive, amount;
        double expected; // tanh(x drive), then tanh(k y) / tanh(k) with k = 1 + 0.45 a (x 0.35 below zero)
    };
    // For example, at x 0.5 with amount 1, k is 1.45 and tanh(1.45·0.4621)/tanh(1.45) ≈ 0.6531. At
    // x −0.5, k is 1 + 0.45·0.35 ≈ 1.1575, giving −0.5963.
    const Case cases[] = {
        { 0.5f, 1.0f, 0.0f, 0.46211715726000974 },
        { -0.5f, 1.0f, 0.0f, -0.46211715726000974 },
        { 0.3f, 1.0f, 0.0005f, 0.2913126124515909 }, // at or below 0.001 the amount is ignored
        { 0.5f, 1.0f, 1.0f, 0.6531545173017992 },
        { -0.5f, 1.0f, 1.0f, -0.5963231223058303 },
        { 0.2f, 0.35f, 0.35f, 0.09840846538278636 },
        { -0.2f, 0.35f, 0.35f, -0.09390896855934065 },
        { 3.0f, 2.0f, 0.8f, 0.9999955771060229 },
        { -3.0f, 2.0f, 0.8f, -0.999994112950103 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (asymSaturate (c.x, c.drive, c.amount), c.expected, 2e-6)
            << "x " << c.x << " drive " << c.drive << " amount " << c.amount;

    // Without an amount the curve is odd; with one, the positive half is the louder one.
    for (float x : { 0.05f, 0.3f, 0.9f, 2.0f })
    {
        EXPECT_FLOAT_EQ (asymSaturate (x, 1.5f, 0.0f), -asymSaturate (-x, 1.5f, 0.0f));
        EXPECT_GT (asymSaturate (x, 1.5f, 0.6f), -asymSaturate (-x, 1.5f, 0.6f));
    }
    // Zero must map exactly to zero, even with drive and amount set.
    EXPECT_EQ (asymSaturate (0.0f, 1.0f, 1.0f), 0.0f);
}

TEST (ReadInterpolated, WrapsOnBothSidesAndInterpolatesAcrossTheSeam)
{
    // Each value equals its index, so any position that does not straddle the seam reads back as
    // itself modulo 5.
    const std::vector<float> ring { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f };
    struct Case
    {
        float position;
        float expected;
    };
    // 4.75 blends ring[4] and ring[0] as 4·0.25 + 0·0.75 = 1; 12.5 wraps to 2.5; −9.75 wraps to
    // 0.25.
    const Case cases[] = {
        { 2.0f, 2.0f },  { 2.25f, 2.25f }, { -1.0f, 4.0f },   { -0.5f, 2.0f }, // halfway between ring[4] and ring[0]
        { 4.75f, 1.0f }, { 5.0f, 0.0f },   { 5.25f, 0.25f },  { 12.5f, 2.5f }, { -6.0f, 4.0f },
        { -9.75f, 0.25f },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (readInterpolated (ring, c.position), c.expected, 1e-5f) << "position " << c.position;
        // The vector overload and the pointer-and-length overload must agree.
        EXPECT_NEAR (readInterpolated (ring.data(), (int) ring.size(), c.position), c.expected, 1e-5f);
    }
}

TEST (Lcg32, FirstDrawsFollowTheGenerator)
{
    // seed = seed * 1664525 + 1013904223 (mod 2^32); draw = signed seed * 2^-31
    Lcg32 lcg;
    lcg.state = 0;
    // Starting from 0, the first state is the increment alone. The third, 3519870697, is above
    // 2^31, so as a signed value its draw is −775096599/2^31 ≈ −0.361.
    const uint32_t seeds[] = { 1013904223u, 1196435762u, 3519870697u, 2868466484u };
    const double draws[] = { 0.47213594568893313, 0.557133817113936, -0.36093248007819057, -0.6642662044614553 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (lcg.next(), draws[i], 1e-7);
        EXPECT_EQ (lcg.state, seeds[i]);
    }
}

TEST (Random48, ReproducesTheFortyEightBitSequence)
{
    // seed = (seed * 0x5DEECE66D + 11) mod 2^48, nextInt = seed >> 16 as a 32-bit int
    struct Case
    {
        int64_t seed;
        int expected[4];
    };
    // For seed 0, the first state is 11, and 11 shifted right by 16 gives 0.
    const Case cases[] = {
        { 0, { 0, 4232237, 178803790, 758674372 } },
        { 42, { 16159453, -1281479697, -340305902, -2015756020 } },
        { 123456789, { 1820451251, 1221384887, 1220957452, 2086077588 } },
    };
    for (const auto& c : cases)
    {
        Random48 r;
        r.setSeed (c.seed);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (r.nextInt(), c.expected[i]) << "seed " << c.seed << " draw " << i;

        // nextFloat is the next int taken as unsigned, over 2^32
        Random48 a, b;
        a.setSeed (c.seed);
        b.setSeed (c.seed);
        for (int i = 0; i < 8; ++i)
        {
            const float f = a.nextFloat();
            // Two generators with the same seed keep a and b in step, so each float is compared
            // with the int drawn at the same step.
            EXPECT_FLOAT_EQ (f, (float) ((double) (uint32_t) b.nextInt() / 4294967296.0));
            EXPECT_GE (f, 0.0f);
            EXPECT_LT (f, 1.0f);
        }
    }
}

TEST (Random48, SkippingNDrawsLandsWhereNDrawsWould)
{
    // The seeds include 2^48 − 1, the largest 48-bit value, and the counts include 0, where skip
    // must leave the state unchanged.
    for (const int64_t seed : { (int64_t) 0, (int64_t) 4706391, (int64_t) 0xffffffffffff })
        for (const uint64_t n : { 0ull, 1ull, 2ull, 3ull, 64ull, 1000ull, 123457ull })
        {
            Random48 drawn, skipped;
            drawn.setSeed (seed);
            skipped.setSeed (seed);
            for (uint64_t i = 0; i < n; ++i)
                drawn.nextInt();
            skipped.skip (n);
            // Both the state and the next draw must match.
            EXPECT_EQ (skipped.seed, drawn.seed) << "seed " << seed << " n " << n;
            EXPECT_EQ (skipped.nextInt(), drawn.nextInt());
        }
}

TEST (LaneHelpers, FastTanhAndSinCyclesOverFourLanesEqualTheScalarFunctions)
{
    // across the domain, the clamps and the quarter-cycle folds, and NaN
    std::vector<float> xs;
    // About 1750 evenly spaced points across ±12, then the extremes and the quarter and half
    // points.
    for (float x = -12.0f; x <= 12.0f; x += 0.0137f)
        xs.push_back (x);
    for (const float x : { 0.0f, -0.0f, 0.25f, -0.25f, 0.5f, -0.5f, 7.90531110763549805f, -7.9053111f, 1.0e6f, -1.0e6f })
        xs.push_back (x);
    // The padding fills the last group of four, because the lane functions always read and write
    // four values.
    while (xs.size() % 4 != 0)
        xs.push_back (0.125f);
    for (size_t i = 0; i < xs.size(); i += 4)
    {
        float tanhOut[4], sinOut[4];
        fastTanhLanes<4> (&xs[i], tanhOut);
        sinCyclesLanes<4> (&xs[i], sinOut);
        for (size_t k = 0; k < 4; ++k)
        {
            // Exact equality: the lane form may not differ from the scalar form even by rounding.
            EXPECT_EQ (tanhOut[k], fastTanh (xs[i + k])) << xs[i + k];
            EXPECT_EQ (sinOut[k], sinCycles (xs[i + k])) << xs[i + k];
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float in[4] = { nan, 0.3f, nan, -0.2f };
    float out[4];
    fastTanhLanes<4> (in, out);
    EXPECT_TRUE (std::isnan (out[0]) && std::isnan (out[2]));
    // A NaN in lanes 0 and 2 must not affect the result in lane 1.
    EXPECT_EQ (out[1], fastTanh (0.3f));
}

TEST (Allpass, AnImpulseGivesTheSchroederResponseAndKeepsItsEnergy)
{
    // y[n] = -g x[n] + x[n - D] + g y[n - D]: -g, then (1 - g^2) g^(k - 1) every D samples
    constexpr int d = 7;
    constexpr float g = 0.6f;
    Allpass a;
    a.prepare (d);
    a.gain = g;
    double energy = 0.0;
    for (int i = 0; i < 4000; ++i)
    {
        const float y = a.process (i == 0 ? 1.0f : 0.0f);
        energy += (double) y * y;
        // With D 7 and g 0.6 the output is −0.6 at 0, 0.64 at 7, 0.384 at 14, and zero between.
        // 0.36 plus 0.4096/(1 − 0.36) sums to 1.
        const float want = i == 0 ? -g : (i % d == 0 ? (1.0f - g * g) * std::pow (g, (float) (i / d - 1)) : 0.0f);
        ASSERT_NEAR (y, want, 1e-6f) << i;
    }
    // 4000 samples are 571 echoes, so the missing energy is negligible against the 1e-5 tolerance.
    EXPECT_NEAR (energy, 1.0, 1e-5);
}

TEST (ApproxGainToDb, StaysWithinItsBoundOfTheLibraryFromMinus200ToPlus200Decibels)
{
    // every 61st float from 1e-10 to 1e10, plus the powers of two and the floats either side of them
    std::vector<float> gains;
    std::uint32_t from, to;
    const float lo = 1.0e-10f, hi = 1.0e10f;
    std::memcpy (&from, &lo, sizeof (from));
    std::memcpy (&to, &hi, sizeof (to));
    // For positive floats, ordering by bit pattern matches ordering by value, so a step of 61 ulps
    // sweeps 1e-10 to 1e10 at every scale.
    for (std::uint32_t bits = from; bits <= to; bits += 61)
    {
        float g;
        std::memcpy (&g, &bits, sizeof (g));
        gains.push_back (g);
    }
    for (int e = -33; e <= 33; ++e)
    {
        const float g = std::ldexp (1.0f, e);
        // Powers of two and their neighbours on either side catch errors at the exponent
        // boundaries.
        gains.insert (gains.end(), { g, std::nextafter (g, 0.0f), std::nextafter (g, 1.0e30f) });
    }
    float worst = 0.0f;
    for (float g : gains)
        worst = std::max (worst, std::abs (approxGainToDb (g) - 20.0f * std::log10 (g)));
    EXPECT_LE (worst, kApproxDbError);
}

TEST (FastLog2AndExp2, StayWithinTheirBoundsOfTheExactFunctionsAndPassSpecialValuesToTheLibrary)
{
    // Every positive normal float's log2 within 2e-7 plus one ulp of the result: a geometric sweep
    // over the whole range plus the neighbourhood of 1 and of the mantissa fold at sqrt(2).
    std::vector<float> xs;
    // Each step multiplies by 1.0137, so about 13,000 points run from near the smallest normal
    // float to near the largest.
    for (double x = 1.2e-38; x < 3.0e38; x *= 1.0137)
        xs.push_back ((float) x);
    for (int k = -2000; k <= 2000; ++k)
    {
        xs.push_back (1.0f + (float) k * 1.0e-6f);
        // 4001 points each around 1 and around the square root of two, spaced 1e-6 apart.
        xs.push_back (1.41421356f + (float) k * 1.0e-6f);
    }
    for (float x : xs)
    {
        const double exact = std::log2 ((double) x);
        // The bound is 2e-7 plus about one ulp of the result. At log2 = 100 that gives 2e-7 +
        // 1.2e-5.
        const double bound = 2.0e-7 + std::abs (exact) * 1.2e-7;
        ASSERT_NEAR (fastLog2 (x), exact, bound) << x;
    }

    // 2^y within 3e-7 relative from -126 to 127, integers and half-integers included.
    for (double y = -125.99; y < 126.99; y += 0.01237)
    {
        const auto yf = (float) y;
        ASSERT_NEAR (fastExp2 (yf) / std::exp2 ((double) yf), 1.0, 3.0e-7) << y;
    }
    // k/2 covers every integer and half-integer from −125.5 to 126.5.
    for (int k = -251; k <= 253; ++k)
        ASSERT_NEAR (fastExp2 (0.5f * (float) k) / std::exp2 (0.5 * k), 1.0, 3.0e-7) << k;

    // Outside the fast ranges the library answers.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (std::isnan (fastLog2 (nan)));
    EXPECT_TRUE (std::isnan (fastLog2 (-1.0f)));
    EXPECT_EQ (fastLog2 (0.0f), -std::numeric_limits<float>::infinity());
    EXPECT_EQ (fastLog2 (std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
    // 1e-40 is subnormal, so it falls outside the fast range and must give the library's value.
    EXPECT_FLOAT_EQ (fastLog2 (1.0e-40f), std::log2 (1.0e-40f));
    EXPECT_TRUE (std::isnan (fastExp2 (nan)));
    EXPECT_EQ (fastExp2 (200.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ (fastExp2 (-200.0f), 0.0f);
    EXPECT_FLOAT_EQ (fastExp2 (-140.0f), std::exp2 (-140.0f));
}

TEST (HannCycles, StaysWithin2e7OfTheExactWindowAcrossTheCycleAndItsLanesEqualTheScalarForm)
{
    // every 61st float from 0 to 1 (dense near 0, where the shift by a half rounds), both ends and
    // the middle; the lanes must give the scalar result bit for bit
    std::vector<float> fs { 0.0f, 1.0e-30f, 0.25f, 0.5f, 0.75f, 0.99999994f, 1.0f };
    // The loop stops at the first bit pattern whose float is not below 1, so 1.0 itself is added
    // only by the list above.
    for (std::uint32_t bits = 0;; bits += 61)
    {
        float f;
        std::memcpy (&f, &bits, sizeof f);
        if (! (f < 1.0f))
            break;
        fs.push_back (f);
    }
    while (fs.size() % 4 != 0)
        fs.push_back (0.3f);
    double worst = 0.0;
    for (size_t i = 0; i < fs.size(); i += 4)
    {
        float out[4];
        hannCyclesLanes<4> (&fs[i], out);
        for (size_t k = 0; k < 4; ++k)
        {
            const float f = fs[i + k];
            ASSERT_EQ (out[k], hannCycles (f)) << f;
            // The reference window 0.5 − 0.5·cos(2πf) is computed in double.
            worst = std::max (worst, std::abs ((double) out[k] - (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) f))));
        }
    }
    EXPECT_LE (worst, 2.0e-7);
    EXPECT_EQ (hannCycles (0.5f), 1.0f);
    EXPECT_LE (hannCycles (0.0f), 1.0e-13f);
    EXPECT_TRUE (std::isnan (hannCycles (std::numeric_limits<float>::quiet_NaN())));
}

TEST (SinPhaseLanes, EqualsSinCyclesBitForBitForPhasesFromZeroToOne)
{
    // every 29th float below 1 (an offline run over every one of them agreed as well), and the
    // neighbourhoods of the quarter, the half (where x + 0.5 rounds up to 1) and 1
    std::vector<float> xs;
    // Stepping by 29 covers subnormals and the densely packed floats near zero as well.
    for (std::uint32_t bits = 0;; bits += 29)
    {
        float x;
        std::memcpy (&x, &bits, sizeof x);
        if (! (x < 1.0f))
            break;
        xs.push_back (x);
    }
    for (const float centre : { 0.25f, 0.5f, 0.75f, 1.0f })
    {
        // 40 floats on either side of each centre. Anything at or above 1 is skipped, since the
        // phases tested lie below 1.
        float below = centre, above = centre;
        for (int k = 0; k < 40; ++k)
        {
            below = std::nextafter (below, 0.0f);
            above = std::nextafter (above, 2.0f);
            xs.push_back (below);
            if (above < 1.0f)
                xs.push_back (above);
        }
        if (centre < 1.0f)
            xs.push_back (centre);
    }
    while (xs.size() % 4 != 0)
        xs.push_back (0.0f);
    for (size_t i = 0; i < xs.size(); i += 4)
    {
        float out[4];
        sinPhaseLanes<4> (&xs[i], out);
        for (size_t k = 0; k < 4; ++k)
        {
            const float expected = sinCycles (xs[i + k]);
            // memcmp compares the bits, so a signed-zero mismatch counts as a failure, which ==
            // would not catch.
            ASSERT_EQ (std::memcmp (&out[k], &expected, sizeof expected), 0) << xs[i + k];
        }
    }
}

TEST (BothFinite, IsTrueExactlyWhenNeitherSampleIsAnInfinityOrANaN)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float finite[] { 0.0f, -0.0f, 1.0f, -3.5f, std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 1.0e-30f };
    // −nan flips the sign bit, so both NaN signs are rejected.
    const float bad[] { inf, -inf, nan, -nan };
    // Every ordered pair is checked, so the result cannot depend on argument order.
    for (float a : finite)
    {
        for (float b : finite)
            EXPECT_TRUE (bothFinite (a, b)) << a << " " << b;
        for (float b : bad)
        {
            EXPECT_FALSE (bothFinite (a, b)) << a << " " << b;
            EXPECT_FALSE (bothFinite (b, a)) << b << " " << a;
        }
    }
    for (float a : bad)
        for (float b : bad)
            EXPECT_FALSE (bothFinite (a, b)) << a << " " << b;
}
