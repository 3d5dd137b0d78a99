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
    inline Float4 tanhRational (Float4 c) noexcept
    {
        // the same additions as fastTanhRational: a - b where it subtracts, which is a + (-b) exactly
        const Float4 c2 = c * c;
        Float4 p = Float4::expand (-2.76076847742355e-16f);
        p = p * c2 + Float4::expand (2.00018790482477e-13f);
        p = p * c2 + Float4::expand (-8.60467152213735e-11f);
        p = p * c2 + Float4::expand (5.12229709037114e-08f);
        p = p * c2 + Float4::expand (1.48572235717979e-05f);
        p = p * c2 + Float4::expand (6.37261928875436e-04f);
        p = p * c2 + Float4::expand (4.89352455891786e-03f);
        Float4 q = Float4::expand (1.19825839466702e-06f);
        q = q * c2 + Float4::expand (1.18534705686654e-04f);
        q = q * c2 + Float4::expand (2.26843463243900e-03f);
        q = q * c2 + Float4::expand (4.89352518554385e-03f);
        return (c * p) / q;
    }

    inline Float4 sinQuarterCycle (Float4 m) noexcept
    {
        const Float4 m2 = m * m;
        Float4 p = Float4::expand (3.8199525848482803f);
        p = p * m2 + Float4::expand (-15.094642576822984f);
        p = p * m2 + Float4::expand (42.058693944897634f);
        p = p * m2 + Float4::expand (-76.70585975306136f);
        p = p * m2 + Float4::expand (81.60524927607504f);
        p = p * m2 + Float4::expand (-41.341702240399755f);
        p = p * m2 + Float4::expand (6.283185307179586f);
        return m * p;
    }

    inline Float4 fastTanh (Float4 x) noexcept
    {
        const Float4 limit = Float4::expand (fastTanhLimit), lower = Float4::expand (-fastTanhLimit);
        // x < -limit ? -limit : (x > limit ? limit : x), NaN passing through
        Float4 c = select (x < lower, lower, x);
        c = select (c > limit, limit, c);
        return tanhRational (c);
    }

    inline Float4 sinCycles (Float4 x) noexcept
    {
        const Float4 half = Float4::expand (0.5f), zero = Float4::expand (0.0f);
        const Float4 shifted = x + half;
        const Float4 whole = truncate (shifted);
        const Float4 step = select (whole > shifted, Float4::expand (1.0f), zero);
        const Float4 q = x - (whole - step); // -0.5 .. 0.5
        const auto negative = q < zero;
        const Float4 a = select (negative, -q, q);
        const Float4 m = select (a < Float4::expand (0.25f), a, half - a);
        const Float4 s = sinQuarterCycle (m);
        return select (negative, -s, s);
    }

    // For phases in [0, 1): the shifted phase is positive, so its whole part needs no correction,
    // the rest is never -0 and the series is never negative, so the sign comes back with one copysign.
    inline Float4 sinPhase (Float4 x) noexcept
    {
        const Float4 half = Float4::expand (0.5f);
        const Float4 q = x - truncate (x + half); // -0.5 .. 0.5
        const Float4 a = abs (q);
        return copySign (sinQuarterCycle (min (a, half - a)), q);
    }

    inline Float4 hannCycles (Float4 f) noexcept
    {
        const Float4 u = f - Float4::expand (0.5f);
        const Float4 u2 = u * u;
        Float4 c = Float4::expand (0.001929574309403922f);
        c = c * u2 + Float4::expand (-0.02580689139001405f);
        c = c * u2 + Float4::expand (0.23533063035889312f);
        c = c * u2 + Float4::expand (-1.3352627688545893f);
        c = c * u2 + Float4::expand (4.058712126416768f);
        c = c * u2 + Float4::expand (-4.934802200544679f);
        c = c * u2 + Float4::expand (1.0f);
        return c * c;
    }

    template <std::size_t N, typename Op>
    inline void overLanes (const float* in, float* out, Op op) noexcept
    {
        std::size_t k = 0;
        for (; k + 4 <= N; k += 4)
            op (Float4::loadUnaligned (in + k)).storeUnaligned (out + k);
        if constexpr (N % 4 != 0)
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
