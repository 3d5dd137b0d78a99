#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace morvane
{
// Four plain floats with the few register operations the stereo stages use, for CPUs on which the
// framework has no SIMD register (it has one for SSE, AVX and NEON). Same arithmetic, lane by lane.
struct FloatLanes
{
    static constexpr std::size_t SIMDNumElements = 4;
    float v[SIMDNumElements] {};

    static FloatLanes expand (float s) noexcept { return { { s, s, s, s } }; }
    static FloatLanes fromRawArray (const float* a) noexcept { return { { a[0], a[1], a[2], a[3] } }; }
    void copyToRawArray (float* a) const noexcept
    {
        for (std::size_t k = 0; k < SIMDNumElements; ++k)
            a[k] = v[k];
    }
    float get (std::size_t k) const noexcept { return v[k]; }

    friend FloatLanes operator+ (FloatLanes a, FloatLanes b) noexcept { return apply (a, b, [] (float x, float y) { return x + y; }); }
    friend FloatLanes operator- (FloatLanes a, FloatLanes b) noexcept { return apply (a, b, [] (float x, float y) { return x - y; }); }
    friend FloatLanes operator* (FloatLanes a, FloatLanes b) noexcept { return apply (a, b, [] (float x, float y) { return x * y; }); }
    friend FloatLanes operator* (FloatLanes a, float s) noexcept { return a * expand (s); }

private:
    template <typename Op>
    static FloatLanes apply (FloatLanes a, FloatLanes b, Op op) noexcept
    {
        for (std::size_t k = 0; k < SIMDNumElements; ++k)
            a.v[k] = op (a.v[k], b.v[k]);
        return a;
    }
};

// |x| per lane by clearing the sign bit, as std::abs does. (The register's own abs subtracts twice the
// negative lanes, which turns minus infinity into NaN.)
inline FloatLanes magnitude (FloatLanes a) noexcept
{
    for (auto& x : a.v)
        x = std::abs (x);
    return a;
}

#if JUCE_USE_SIMD
using StereoLanes = juce::dsp::SIMDRegister<float>;

inline StereoLanes magnitude (StereoLanes a) noexcept
{
    return a & juce::dsp::SIMDRegister<std::uint32_t>::expand (0x7fffffffu);
}
#else
using StereoLanes = FloatLanes;
#endif
} // namespace morvane
