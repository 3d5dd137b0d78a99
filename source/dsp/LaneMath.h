// fastTanh, sinCycles and hannCycles over arrays of lanes, four at a time through Float4, with the
// scalar functions' very bits in every lane (the same operations in the same order). In and out may
// be the same array. No state, any thread.
#pragma once

#include "dsp/FastMath.h"
#include "dsp/Float4.h"

#include <cstddef>

namespace morvane
{
namespace lanes
{
    // The constants of the functions below, each in all four lanes, defined out of line: a constant
    // the compiler can see is rebuilt from a single float at every use, one read from memory is not.
    struct Constants
    {
        alignas (16) float tanhP[7][4], tanhQ[4][4], tanhLimit[4], tanhLower[4];
        alignas (16) float sinS[7][4], half[4], one[4], zero[4];
        alignas (16) float hannC[7][4];
    };
    extern const Constants constants;
    inline Float4 row (const float (&r)[4]) noexcept { return Float4::load (r); }

    inline Float4 tanhRational (Float4 c) noexcept
    {
        // the same additions as fastTanhRational: a - b where it subtracts, which is a + (-b) exactly
        const auto& t = constants;
        const Float4 c2 = c * c;
        Float4 p = row (t.tanhP[0]);
        p = p * c2 + row (t.tanhP[1]);
        p = p * c2 + row (t.tanhP[2]);
        p = p * c2 + row (t.tanhP[3]);
        p = p * c2 + row (t.tanhP[4]);
        p = p * c2 + row (t.tanhP[5]);
        p = p * c2 + row (t.tanhP[6]);
        Float4 q = row (t.tanhQ[0]);
        q = q * c2 + row (t.tanhQ[1]);
        q = q * c2 + row (t.tanhQ[2]);
        q = q * c2 + row (t.tanhQ[3]);
        return (c * p) / q;
    }

    inline Float4 sinQuarterCycle (Float4 m) noexcept
    {
        const auto& t = constants;
        const Float4 m2 = m * m;
        Float4 p = row (t.sinS[0]);
        p = p * m2 + row (t.sinS[1]);
        p = p * m2 + row (t.sinS[2]);
        p = p * m2 + row (t.sinS[3]);
        p = p * m2 + row (t.sinS[4]);
        p = p * m2 + row (t.sinS[5]);
        p = p * m2 + row (t.sinS[6]);
        return m * p;
    }

    inline Float4 fastTanh (Float4 x) noexcept
    {
        // x < -limit ? -limit : (x > limit ? limit : x), NaN passing through
        return tanhRational (lowerTo (raiseTo (x, row (constants.tanhLower)), row (constants.tanhLimit)));
    }

    inline Float4 sinCycles (Float4 x) noexcept
    {
        const Float4 half = row (constants.half);
        const Float4 shifted = x + half;
        const Float4 whole = truncate (shifted);
        const Float4 step = onlyWhere (whole > shifted, row (constants.one));
        const Float4 q = x - (whole - step); // -0.5 .. 0.5
        const auto negative = q < row (constants.zero);
        const Float4 a = negateWhere (negative, q);
        // a < 0.25 ? a : 0.5 - a, which is the smaller of the two: 0.5 - a is exact from a = 0.25 up
        const Float4 s = sinQuarterCycle (min (a, half - a));
        return negateWhere (negative, s);
    }

    // For phases in [0, 1): the shifted phase is positive, so its whole part needs no correction,
    // the rest is never -0 and the series is never negative, so the sign comes back with one copysign.
    inline Float4 sinPhase (Float4 x) noexcept
    {
        const Float4 half = row (constants.half);
        const Float4 q = x - truncate (x + half); // -0.5 .. 0.5
        const Float4 a = abs (q);
        return copySign (sinQuarterCycle (min (a, half - a)), q);
    }

    inline Float4 hannCycles (Float4 f) noexcept
    {
        const auto& t = constants;
        const Float4 u = f - row (t.half);
        const Float4 u2 = u * u;
        Float4 c = row (t.hannC[0]);
        c = c * u2 + row (t.hannC[1]);
        c = c * u2 + row (t.hannC[2]);
        c = c * u2 + row (t.hannC[3]);
        c = c * u2 + row (t.hannC[4]);
        c = c * u2 + row (t.hannC[5]);
        c = c * u2 + row (t.hannC[6]);
        return c * c;
    }

    template <std::size_t N, typename Op>
    inline void overLanes (const float* in, float* out, Op op) noexcept
    {
        std::size_t k = 0;
        for (; k + 4 <= N; k += 4)
            op (Float4::loadUnaligned (in + k)).storeUnaligned (out + k);
        if constexpr (N % 4 == 2)
        {
            op (Float4::loadPair (in + k)).storePair (out + k);
        }
        else if constexpr (N % 4 != 0)
        {
            // the last few lanes ride with zeros
            alignas (16) float rest[4] {};
            for (std::size_t j = 0; j < N % 4; ++j)
                rest[j] = in[k + j];
            op (Float4::load (rest)).store (rest);
            for (std::size_t j = 0; j < N % 4; ++j)
                out[k + j] = rest[j];
        }
    }
} // namespace lanes

template <std::size_t N>
inline void fastTanhLanes (const float* in, float* out) noexcept
{
    lanes::overLanes<N> (in, out, [] (Float4 x) { return lanes::fastTanh (x); });
}

template <std::size_t N>
inline void sinCyclesLanes (const float* in, float* out) noexcept
{
    lanes::overLanes<N> (in, out, [] (Float4 x) { return lanes::sinCycles (x); });
}

// sinCycles of phases in [0, 1).
template <std::size_t N>
inline void sinPhaseLanes (const float* in, float* out) noexcept
{
    lanes::overLanes<N> (in, out, [] (Float4 x) { return lanes::sinPhase (x); });
}

template <std::size_t N>
inline void hannCyclesLanes (const float* in, float* out) noexcept
{
    lanes::overLanes<N> (in, out, [] (Float4 x) { return lanes::hannCycles (x); });
}
} // namespace morvane
