// Followers, smoothers, phases, line glides and crossfades: the per-sample motion the stages share.
// Plain values owned by their stage; audio thread only.
#pragma once

#include "dsp/FastMath.h"
#include <cmath>
#include <cstdint>
#include <cstring>

namespace morvane
{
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
