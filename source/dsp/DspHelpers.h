// Small DSP building blocks shared by every wet-path stage.
// Everything here is header-only, allocation-free after prepare, and safe on the audio thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace morvane
{
constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;

// One-pole coefficient for a time constant of T seconds: 1 - exp(-1 / (T * sr)).
inline float onePoleTime (double seconds, double sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (float) (seconds * sampleRate));
}

// One-pole coefficient for a corner frequency: 1 - exp(-2 pi f / sr).
inline float onePoleHz (double hz, double sampleRate) noexcept
{
    return 1.0f - std::exp (-kTwoPi * (float) hz / (float) sampleRate);
}

// The rate the machines' per-sample constants were voiced at: those constants are rescaled from
// it so that every rate sounds like this one.
constexpr double kVoicingRate = 48000.0;

// Samples at the voicing rate expressed at sampleRate.
inline float samplesAtRate (double samplesAtVoicingRate, double sampleRate) noexcept
{
    return (float) (samplesAtVoicingRate * sampleRate / kVoicingRate);
}

// A per-sample multiplier (a decay such as 0.999) given at the voicing rate, for sampleRate.
inline float perSampleFactorAtRate (double factorAtVoicingRate, double sampleRate) noexcept
{
    return (float) std::pow (factorAtVoicingRate, kVoicingRate / sampleRate);
}

// A per-sample one-pole coefficient (state += (x - state) x c) given at the voicing rate, for sampleRate.
inline float perSampleCoefAtRate (double coefAtVoicingRate, double sampleRate) noexcept
{
    return (float) (1.0 - std::pow (1.0 - coefAtVoicingRate, kVoicingRate / sampleRate));
}

// A per-sample chance given at the voicing rate, for sampleRate: the same events per second.
inline float perSampleChanceAtRate (float chanceAtVoicingRate, double sampleRate) noexcept
{
    return chanceAtVoicingRate * (float) (kVoicingRate / sampleRate);
}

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

// A constant in every one of N lanes, so vectorised loops read it as one packed operand.
template <std::size_t N>
struct LaneConstant
{
    alignas (16) float v[N] {};
    constexpr explicit LaneConstant (float c) noexcept
    {
        for (auto& x : v)
            x = c;
    }
};

// The constants of the lane functions below, each in every lane of a group of up to eight. They are
// defined out of line so that the lane loops read each as one packed operand: a constant the compiler
// can see is rebuilt from a single float at every call instead.
constexpr std::size_t kLaneTableWidth = 8;
using LaneTableEntry = LaneConstant<kLaneTableWidth>;
struct TanhLaneTable
{
    LaneTableEntry limit, lower, p0, p1, p2, p3, p4, p5, p6, q0, q1, q2, q3;
};
struct SinLaneTable
{
    LaneTableEntry half, one, zero, quarter, s0, s1, s2, s3, s4, s5, s6;
};
struct HannLaneTable
{
    LaneTableEntry half, c0, c1, c2, c3, c4, c5, c6;
};
extern const TanhLaneTable tanhLaneTable;
extern const SinLaneTable sinLaneTable;
extern const HannLaneTable hannLaneTable;

// fastTanh and sinCycles over N lanes at once, bit for bit the scalar results. Each step is its own
// loop, kept a loop (not unrolled before the vectoriser sees it), and the selects stand apart from
// the arithmetic, so GCC turns each loop into a few packed instructions with masks.
template <std::size_t N>
inline void fastTanhLanes (const float* in, float* out) noexcept
{
    static_assert (N <= kLaneTableWidth);
    const auto& [limit, lower, p0, p1, p2, p3, p4, p5, p6, q0, q1, q2, q3] = tanhLaneTable;
    alignas (16) float c[N], c2[N], p[N], q[N];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) c[k] = in[k] < lower.v[k] ? lower.v[k] : in[k];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) c[k] = c[k] > limit.v[k] ? limit.v[k] : c[k];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k)
    {
        // the same additions as fastTanh: a - b where it subtracts, which is a + (-b) exactly
        c2[k] = c[k] * c[k];
        float a = p0.v[k];
        a = a * c2[k] + p1.v[k];
        a = a * c2[k] + p2.v[k];
        a = a * c2[k] + p3.v[k];
        a = a * c2[k] + p4.v[k];
        a = a * c2[k] + p5.v[k];
        a = a * c2[k] + p6.v[k];
        p[k] = a;
        float b = q0.v[k];
        b = b * c2[k] + q1.v[k];
        b = b * c2[k] + q2.v[k];
        b = b * c2[k] + q3.v[k];
        q[k] = b;
    }
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) out[k] = (c[k] * p[k]) / q[k];
}

template <std::size_t N>
inline void sinCyclesLanes (const float* in, float* out) noexcept
{
    static_assert (N <= kLaneTableWidth);
    const auto& [half, one, zero, quarter, s0, s1, s2, s3, s4, s5, s6] = sinLaneTable;
    alignas (16) float shifted[N], whole[N], step[N], q[N], a[N], rest[N], m[N], s[N], ns[N];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) shifted[k] = in[k] + half.v[k];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) whole[k] = (float) (int) shifted[k];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) step[k] = whole[k] > shifted[k] ? one.v[k] : zero.v[k];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) q[k] = in[k] - (whole[k] - step[k]); // -0.5 .. 0.5
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) a[k] = q[k] < zero.v[k] ? -q[k] : q[k];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) rest[k] = half.v[k] - a[k];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) m[k] = a[k] < quarter.v[k] ? a[k] : rest[k];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k)
    {
        const float m2 = m[k] * m[k];
        float p = s0.v[k];
        p = p * m2 + s1.v[k];
        p = p * m2 + s2.v[k];
        p = p * m2 + s3.v[k];
        p = p * m2 + s4.v[k];
        p = p * m2 + s5.v[k];
        p = p * m2 + s6.v[k];
        s[k] = m[k] * p;
    }
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) ns[k] = -s[k];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) out[k] = q[k] < zero.v[k] ? ns[k] : s[k];
}

// sinCycles of phases in [0, 1) over N lanes, bit for bit the scalar results with a shorter fold: the
// shifted phase is positive, so its whole part needs no correction, the rest is never -0 and the
// series is never negative, so the sign comes back with one copysign.
template <std::size_t N>
inline void sinPhaseLanes (const float* in, float* out) noexcept
{
    static_assert (N <= kLaneTableWidth);
    const auto& [half, one, zero, quarter, s0, s1, s2, s3, s4, s5, s6] = sinLaneTable;
    (void) one, (void) zero, (void) quarter;
    alignas (16) float whole[N], q[N], m[N], s[N];
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) whole[k] = (float) (int) (in[k] + half.v[k]);
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) q[k] = in[k] - whole[k]; // -0.5 .. 0.5
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k)
    {
        const float a = std::fabs (q[k]);
        m[k] = std::min (a, half.v[k] - a);
    }
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k)
    {
        const float m2 = m[k] * m[k];
        float p = s0.v[k];
        p = p * m2 + s1.v[k];
        p = p * m2 + s2.v[k];
        p = p * m2 + s3.v[k];
        p = p * m2 + s4.v[k];
        p = p * m2 + s5.v[k];
        p = p * m2 + s6.v[k];
        s[k] = m[k] * p;
    }
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k) out[k] = std::copysign (s[k], q[k]);
}

// hannCycles over N lanes, bit for bit the scalar results.
template <std::size_t N>
inline void hannCyclesLanes (const float* in, float* out) noexcept
{
    static_assert (N <= kLaneTableWidth);
    const auto& [half, c0, c1, c2, c3, c4, c5, c6] = hannLaneTable;
    _Pragma ("GCC unroll 1") for (std::size_t k = 0; k < N; ++k)
    {
        const float u = in[k] - half.v[k];
        const float u2 = u * u;
        float c = c0.v[k];
        c = c * u2 + c1.v[k];
        c = c * u2 + c2.v[k];
        c = c * u2 + c3.v[k];
        c = c * u2 + c4.v[k];
        c = c * u2 + c5.v[k];
        c = c * u2 + c6.v[k];
        out[k] = c * c;
    }
}

// A follower that rises with one coefficient and falls with another.
inline void follow (float& state, float target, float riseCoef, float fallCoef) noexcept
{
    state += (target - state) * (target > state ? riseCoef : fallCoef);
}

// A one-pole step that lands on its target once the step rounds away in float: a plain float
// one-pole stalls a few ulps short, so a gain heading for 1 would never quite be 1.
inline void smoothTowards (float& value, float target, float coef) noexcept
{
    const float next = value + (target - value) * coef;
    value = next == value ? target : next;
}

inline bool isFiniteSample (float x) noexcept { return std::isfinite (x); }

// Both samples finite, in one test: x - x is +0 for every finite x and NaN for an infinity or a NaN.
inline bool bothFinite (float a, float b) noexcept
{
    const float d = (a - a) + (b - b);
    return d == d;
}

inline float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

inline float gainToDb (float g) noexcept { return g > 0.0f ? std::max (20.0f * std::log10 (g), -90.0f) : -90.0f; }

// 20 log10 (g) from fastLog2: within 1e-4 dB of the library's value for g from 1e-10 to 1e10 and
// within 2e-4 dB for any other positive normal g. For telling which side of a line a level is on
// without the library's logarithm at every sample.
constexpr float kApproxDbError = 1.0e-4f;
inline float approxGainToDb (float g) noexcept
{
    constexpr float dbPerOctave = 6.02059991327962f; // 20 log10 (2)
    return fastLog2 (g) * dbPerOctave;
}

// True for +0.0f only (not for -0.0f): lets a silent-input shortcut be bypassed on purpose.
inline bool isPositiveZero (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits == 0;
}

// A ring position moved on by n frames. Rings that sleep keep their place in time this way, since a
// fractional read rounds differently at every position.
inline int ringAdvance (int position, int n, int length) noexcept
{
    return (int) (((long long) position + (long long) n) % (long long) length);
}

// Stores n held-back samples into a ring from position start on, splitting the copy where the ring
// wraps, then refreshes the guard samples after its end, which repeat its first ones.
inline void storeIntoRing (float* ring, int length, int guard, int start, const float* from, int n) noexcept
{
    const int first = std::min (n, length - start);
    std::copy_n (from, first, ring + start);
    std::copy_n (from + first, n - first, ring);
    for (int g = 0; g < guard; ++g)
        ring[length + g] = ring[g];
}

// Fractional read from a ring with wrap-around on both sides.
inline float readInterpolated (const float* ring, int length, float position) noexcept
{
    const auto len = (float) length;
    if (position < 0.0f)
    {
        position += len;
        while (position < 0.0f)
            position += len;
    }
    else
    {
        while (position >= len)
            position -= len;
    }
    auto i = (int) position;
    if (i >= length) // float rounding right below len
        i = length - 1;
    const float f = position - (float) i;
    const int j = (i + 1 == length) ? 0 : i + 1;
    return (1.0f - f) * ring[i] + f * ring[j];
}

inline float readInterpolated (const std::vector<float>& ring, float position) noexcept
{
    return readInterpolated (ring.data(), (int) ring.size(), position);
}

// The 32-bit linear congruential noise source: seed = seed * 1664525 + 1013904223.
struct Lcg32
{
    uint32_t state = 0;

    // A draw in [-1, 1): the new seed as a signed 32-bit integer times 2^-31.
    float next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (float) (int32_t) state * 4.656612873077393e-10f;
    }
};

// JUCE's 48-bit generator (juce::Random), kept here so the DSP stages need no framework.
// Produces the same sequence as juce::Random for the same seed.
struct Random48
{
    int64_t seed = 1;

    void setSeed (int64_t s) noexcept { seed = s; }

    int nextInt() noexcept
    {
        seed = (int64_t) ((((uint64_t) seed) * 0x5deece66dULL + 11) & 0xffffffffffffULL);
        return (int) (seed >> 16);
    }

    float nextFloat() noexcept
    {
        const float r = (float) (uint32_t) nextInt() / ((float) 0xffffffffu + 1.0f);
        return r == 1.0f ? 1.0f - 1.1920929e-7f : r;
    }

    // Moves on n draws in log2(n) steps, as n calls of nextInt would: a sleeping stage keeps its
    // place in the sequence without drawing what nobody hears.
    void skip (uint64_t n) noexcept
    {
        if (n == 0)
            return;
        uint64_t mul = 1, add = 0, stepMul = 0x5deece66dULL, stepAdd = 11;
        for (; n != 0; n >>= 1)
        {
            if ((n & 1) != 0)
            {
                mul *= stepMul;
                add = add * stepMul + stepAdd;
            }
            stepAdd *= stepMul + 1;
            stepMul *= stepMul;
        }
        seed = (int64_t) ((mul * (uint64_t) seed + add) & 0xffffffffffffULL);
    }
};

// Schroeder allpass section on a ring: z = ring[pos]; y = z - g x; ring[pos] = g y + x.
struct Allpass
{
    std::vector<float> ring;
    int position = 0;
    int length = 1;
    float gain = 0.5f;

    void prepare (int len)
    {
        length = std::max (1, len);
        ring.assign ((size_t) length, 0.0f);
        position = 0;
    }

    void reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        position = 0;
    }

    float process (float x) noexcept
    {
        const float z = ring[(size_t) position];
        const float y = z - gain * x;
        ring[(size_t) position] = gain * y + x;
        if (++position >= length)
            position = 0;
        return y;
    }

    void skip (int n) noexcept { position = ringAdvance (position, n, length); }

    // The same allpass with the sum stored instead: b = ring; ring = g b + x; y = b - g (g b + x).
    // Equal to process() while the gain holds, but the hall moves its gain with the size, and then
    // what the ring holds decides how the change sounds.
    float processStoringSum (float x) noexcept
    {
        const float b = ring[(size_t) position];
        const float w = gain * b + x;
        ring[(size_t) position] = w;
        if (++position >= length)
            position = 0;
        return b - gain * w;
    }
};

// How fast the reverb lines follow SIZE: a size change bends the reads briefly instead of
// splicing them once per block.
constexpr double kLineGlideSeconds = 0.1;

// The length of a reverb line: `delay` is read every sample and glides to `target`, which the
// engine sets once per block. Straight after a clear the next setting is taken at once.
struct GlidingLength
{
    float delay = 4.0f;
    float target = 4.0f;
    bool settled = false;

    void setLength (float samples) noexcept
    {
        target = samples;
        if (! settled)
        {
            delay = samples;
            settled = true;
        }
    }

    void settle() noexcept
    {
        delay = target;
        settled = false;
    }

    void glide (float coef) noexcept { delay += (target - delay) * coef; }
};

// tanh saturation that pushes positive swings harder than negative ones.
inline float asymSaturate (float x, float drive, float amount) noexcept
{
    float y = fastTanh (x * drive);
    if (amount > 0.001f)
    {
        const float k = y > 0.0f ? 1.0f + 0.45f * amount : 1.0f + 0.45f * amount * 0.35f;
        y = fastTanh (k * y) / fastTanh (k);
    }
    return y;
}

// Word-length reduction in the mu-law domain (mu = 255). Input beyond +-1 is clipped first.
inline float muLawCrush (float x, float levels) noexcept
{
    x = std::clamp (x, -1.0f, 1.0f);
    const float s = x < 0.0f ? -1.0f : 1.0f;
    constexpr float ln256 = 5.545177444479562f;
    const float y = std::log1p (255.0f * std::abs (x)) / ln256;
    const float n = std::round (s * y * levels); // halves go away from zero
    const float q = n * (1.0f / levels);
    const float mag = std::expm1 (std::abs (q) * ln256) / 255.0f;
    return q < 0.0f ? -mag : mag;
}

// levels = 2^(bits - 1), bits = nearest integer to clamp(16 - k * character, 2, 16).
inline float muLawLevels (float k, float character) noexcept
{
    const float bits = std::round (std::clamp (16.0f - k * character, 2.0f, 16.0f));
    return std::exp2 (bits - 1.0f);
}

// Steps a phase in [0, 1) on by an increment below 1, wrapping once at 1.
template <typename Real>
inline void advancePhase (Real& phase, Real increment) noexcept
{
    phase += increment;
    if (phase >= Real (1))
        phase -= Real (1);
}

// n calls of advancePhase on a float phase in [0, 1) with an increment in (0, 1), giving the very
// same float, at the cost of a few steps per power of two the phase passes through. Between two
// powers of two the floats are evenly spaced, so every step that stays between them adds the same
// whole number of spacings (the increment rounded to the spacing, away from a tie), and a run of
// such steps is one multiplication. The steps that cross a power of two, a tie and the wrap at 1
// are taken one at a time.
inline float advancePhaseBy (float phase, float increment, long long n) noexcept
{
    while (n > 0)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &phase, sizeof bits);
        const int biased = (int) (bits >> 23); // the sign is clear for any phase handled in runs
        long long run = 0, spacings = 0;
        if (biased >= 40 && biased < 127 && increment > 0.0f && increment < 1.0f)
        {
            // the spacing of the floats from 2^(biased - 127) up is 2^(biased - 150)
            const std::uint32_t scaleBits = (std::uint32_t) (277 - biased) << 23; // 2^(150 - biased)
            float scale;
            std::memcpy (&scale, &scaleBits, sizeof scale);
            const float units = increment * scale; // exact: a power of two
            if (units < 4194304.0f)
            {
                const auto whole = (float) (long long) units;
                const float rest = units - whole;
                spacings = (long long) whole + (rest > 0.5f ? 1 : 0);
                if (spacings == 0 && rest != 0.5f)
                    return phase; // every step rounds away: the phase stays where it is
                const long long mantissa = (long long) ((bits & 0x007fffffu) | 0x00800000u);
                constexpr long long top = (1LL << 24) - 2; // clear of the next power of two
                if (rest != 0.5f && spacings > 0)
                    run = std::min ((top - mantissa) / spacings, n);
                if (run > 0)
                {
                    const auto m = (std::uint32_t) (mantissa + run * spacings);
                    bits = ((std::uint32_t) biased << 23) | (m & 0x007fffffu);
                    std::memcpy (&phase, &bits, sizeof phase);
                    n -= run;
                    continue;
                }
            }
        }
        if (phase != phase)
            return phase;
        advancePhase (phase, increment);
        --n;
    }
    return phase;
}

// Equal-power crossfade from an outgoing pair to the incoming pair in L and R, at position 0..1:
// the incoming pair is weighted by sin(position x pi / 2), the outgoing by the cosine.
inline void equalPowerCrossfade (float position, float& L, float& R, float outgoingL, float outgoingR) noexcept
{
    const float gIn = sinCycles (0.25f * position);
    const float gOut = cosCycles (0.25f * position);
    L = L * gIn + outgoingL * gOut;
    R = R * gIn + outgoingR * gOut;
}

// Steps a crossfade position towards 1; true once it has arrived (it is then held at 1).
inline bool advanceCrossfade (float& position, float step) noexcept
{
    position += step;
    if (position >= 1.0f)
    {
        position = 1.0f;
        return true;
    }
    return false;
}
} // namespace morvane
