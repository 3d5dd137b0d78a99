// Cheap, accurate scalar approximations (tanh, sine in cycles, log2, exp2, Hann) and sample tests.
// Pure functions: no state, any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace morvane
{
// tanh within a few float ulps of the library's (largest error about 2e-7) at a fraction of its
// cost: an odd 13/6 rational, with the input held to +-7.905 where tanh is 1 in float. NaN stays NaN.
constexpr float fastTanhLimit = 7.90531110763549805f;

// The rational of fastTanh, for an input already held to +-fastTanhLimit.
inline float fastTanhRational (float c) noexcept
{
    const float c2 = c * c;
    float p = -2.76076847742355e-16f;
    p = p * c2 + 2.00018790482477e-13f;
    p = p * c2 - 8.60467152213735e-11f;
    p = p * c2 + 5.12229709037114e-08f;
    p = p * c2 + 1.48572235717979e-05f;
    p = p * c2 + 6.37261928875436e-04f;
    p = p * c2 + 4.89352455891786e-03f;
    float q = 1.19825839466702e-06f;
    q = q * c2 + 1.18534705686654e-04f;
    q = q * c2 + 2.26843463243900e-03f;
    q = q * c2 + 4.89352518554385e-03f;
    return (c * p) / q;
}

inline float fastTanh (float x) noexcept
{
    constexpr float limit = fastTanhLimit;
    const float c = x < -limit ? -limit : (x > limit ? limit : x);
    return fastTanhRational (c);
}

// sin (2 pi m) for m in cycles within a quarter cycle of 0: the Taylor series to the 13th power.
inline float sinQuarterCycle (float m) noexcept
{
    const float m2 = m * m;
    float p = 3.8199525848482803f;
    p = p * m2 - 15.094642576822984f;
    p = p * m2 + 42.058693944897634f;
    p = p * m2 - 76.70585975306136f;
    p = p * m2 + 81.60524927607504f;
    p = p * m2 - 41.341702240399755f;
    p = p * m2 + 6.283185307179586f;
    return m * p;
}

// sin (2 pi x) for x in cycles (any value from -1e6 to 1e6), within about 1e-7 of the exact value:
// folded to a quarter cycle, then the Taylor series of sin (2 pi m) to the 13th power.
inline float sinCycles (float x) noexcept
{
    const float shifted = x + 0.5f;
    auto whole = (float) (int) shifted;
    whole -= whole > shifted ? 1.0f : 0.0f;
    const float q = x - whole; // -0.5 .. 0.5
    const float a = q < 0.0f ? -q : q;
    const float m = a < 0.25f ? a : 0.5f - a;
    const float s = sinQuarterCycle (m);
    return q < 0.0f ? -s : s;
}

// sinCycles with the same value for every input, written with quiet comparisons and selects only
// so that a loop of it over an array runs four lanes at a time.
inline float sinCyclesLanes (float x) noexcept
{
    const float shifted = x + 0.5f;
    auto whole = (float) (int) shifted;
    whole += std::isless (shifted, whole) ? -1.0f : 0.0f;
    const float q = x - whole;
    const bool negative = std::isless (q, 0.0f);
    const float a = negative ? -q : q;
    // 0.5 - a is exact from a = 0.25 up, where it is taken, so the smaller of the two is the fold.
    const float m = std::min (a, 0.5f - a);
    const float s = sinQuarterCycle (m);
    return negative ? -s : s;
}

// log2 (x) within 2e-7 plus one float ulp of the result of the exact value, for every positive
// normal float; zero, negatives, denormals, infinities and NaN go to std::log2. The mantissa is
// folded to sqrt(1/2) .. sqrt(2) and ln m = 2 atanh ((m - 1) / (m + 1)) summed to the 9th power.
inline float fastLog2 (float x) noexcept
{
    if (! (x >= 1.17549435e-38f && x <= 3.40282347e38f))
        return std::log2 (x);
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    int e = (int) ((bits >> 23) & 255u) - 127;
    bits = (bits & 0x007fffffu) | 0x3f800000u;
    float m;
    std::memcpy (&m, &bits, sizeof m);
    if (m > 1.41421356f)
    {
        m *= 0.5f;
        ++e;
    }
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    float p = 1.0f / 9.0f;
    p = p * t2 + 1.0f / 7.0f;
    p = p * t2 + 1.0f / 5.0f;
    p = p * t2 + 1.0f / 3.0f;
    p = p * t2 + 1.0f;
    return (float) e + t * p * 2.88539008f; // 2 / ln 2
}

// 2^y within 3e-7 of the exact value (relative) for y from -126 to 127; outside that range (and
// for NaN) std::exp2. Split into the nearest integer and a rest of at most a half, whose power is
// the series of e^(rest ln 2) to the 7th power.
inline float fastExp2 (float y) noexcept
{
    if (! (y > -126.0f && y < 127.0f))
        return std::exp2 (y);
    const float shifted = y + 0.5f;
    int i = (int) shifted;
    i -= shifted < (float) i ? 1 : 0;
    const float z = (y - (float) i) * 0.693147181f;
    float p = 1.0f / 5040.0f;
    p = p * z + 1.0f / 720.0f;
    p = p * z + 1.0f / 120.0f;
    p = p * z + 1.0f / 24.0f;
    p = p * z + 1.0f / 6.0f;
    p = p * z + 0.5f;
    p = p * z + 1.0f;
    p = p * z + 1.0f;
    const uint32_t scaleBits = (uint32_t) (i + 127) << 23;
    float scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);
    return p * scale;
}

// cos (2 pi x) for x in cycles, as sinCycles a quarter cycle on.
inline float cosCycles (float x) noexcept { return sinCycles (x + 0.25f); }

// The Hann window 0.5 - 0.5 cos (2 pi f) for f from 0 to 1 cycle, within 2e-7 of the exact value:
// written as cos^2 (pi (f - 0.5)) with the cosine's series to the 12th power, it needs no fold and
// no select, so a loop of it over lanes runs four at a time. NaN stays NaN.
inline float hannCycles (float f) noexcept
{
    const float u = f - 0.5f;
    const float u2 = u * u;
    float c = 0.001929574309403922f;
    c = c * u2 - 0.02580689139001405f;
    c = c * u2 + 0.23533063035889312f;
    c = c * u2 - 1.3352627688545893f;
    c = c * u2 + 4.058712126416768f;
    c = c * u2 - 4.934802200544679f;
    c = c * u2 + 1.0f;
    return c * c;
}


// Both samples finite, in one test: x - x is +0 for every finite x and NaN for an infinity or a NaN.
inline bool bothFinite (float a, float b) noexcept
{
    const float d = (a - a) + (b - b);
    return d == d;
}

// True for +0.0f only (not for -0.0f): lets a silent-input shortcut be bypassed on purpose.
inline bool isPositiveZero (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits == 0;
}
} // namespace morvane
