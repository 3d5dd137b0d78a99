// The noise sources of the wet path, each a fixed sequence from its seed. Audio thread only.
#pragma once

#include <cstdint>

namespace morvane
{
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
} // namespace morvane
