// Ring positions, ring reads and the allpass on a ring. prepare allocates; everything else is
// allocation-free and runs on the audio thread.
#pragma once

#include <algorithm>
#include <vector>

namespace morvane
{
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

    // process() over n samples in place, in runs that end where the ring wraps: within a run each
    // sample reads and writes a slot of its own.
    void processBlock (float* x, int n) noexcept
    {
        float* const r = ring.data();
        const float g = gain;
        int p = position;
        for (int j = 0; j < n;)
        {
            const int run = std::min (n - j, length - p);
            float* __restrict at = r + p;
            float* __restrict v = x + j;
            for (int i = 0; i < run; ++i)
            {
                const float y = at[i] - g * v[i];
                at[i] = g * y + v[i];
                v[i] = y;
            }
            j += run;
            p = p + run == length ? 0 : p + run;
        }
        position = p;
    }

    void skip (int n) noexcept { position = ringAdvance (position, n, length); }
};
} // namespace morvane
