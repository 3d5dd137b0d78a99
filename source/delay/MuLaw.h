// The mu-law word-length reduction of the digital machines' loops without the library's log1p,
// expm1 and round, which cost more than the rest of a machine's frame.
#pragma once



#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace morvane
{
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

namespace mulaw
{
// log2 (1 + 255 a) / 8 for a in [0, 1]: the position on the companded axis, within 5e-8 of the
// exact value.
inline float companded (float a) noexcept
{
    const float u = 1.0f + 255.0f * a;
    uint32_t bits;
    std::memcpy (&bits, &u, sizeof (bits));
    // u = 2^k x m with m in [sqrt 0.5, sqrt 2).
    const uint32_t offset = bits - 0x3f3504f3u;
    const auto k = (int32_t) (offset >> 23);
    const uint32_t mantissaBits = bits - (offset & 0xff800000u);
    float m;
    std::memcpy (&m, &mantissaBits, sizeof (m));
    // ln m = 2 atanh (s), s = (m - 1) / (m + 1), |s| <= 0.1716: the series to s^9 leaves 2e-9.
    const float r = m - 1.0f;
    const float s = r / (2.0f + r);
    const float s2 = s * s;
    float p = 1.0f / 9.0f;
    p = p * s2 + 1.0f / 7.0f;
    p = p * s2 + 1.0f / 5.0f;
    p = p * s2 + 1.0f / 3.0f;
    p = p * s2 + 1.0f;
    constexpr float twoOverEightLn2 = 0.36067376022224085f; // 2 / (8 ln 2)
    return (float) k * 0.125f + s * p * twoOverEightLn2;
}

// (256^q - 1) / 255 for q in [0, 8]: split 8q into a whole power of two and a fraction within
// +-0.5, so that a small q keeps its relative precision (no 1 + tiny - 1). Relative error below
// 2e-7.
inline float expanded (float q) noexcept
{
    const float t = 8.0f * q;
    const auto k = (int32_t) (t + 0.5f);
    const float f = (t - (float) k) * 0.69314718055994531f; // |f| <= 0.347
    // e^f - 1 to f^8 / 8!: the next term is below 6e-10 of the result.
    float p = 1.0f / 40320.0f;
    p = p * f + 1.0f / 5040.0f;
    p = p * f + 1.0f / 720.0f;
    p = p * f + 1.0f / 120.0f;
    p = p * f + 1.0f / 24.0f;
    p = p * f + 1.0f / 6.0f;
    p = p * f + 0.5f;
    p = p * f + 1.0f;
    const float em1 = p * f;
    const auto scaleBits = (uint32_t) (k + 127) << 23;
    float scale;
    std::memcpy (&scale, &scaleBits, sizeof (scale));
    return (scale * em1 + (scale - 1.0f)) / 255.0f;
}
} // namespace mulaw

// muLawCrush with the same grid decisions (halves away from zero) and output within 5e-7
// relative of it. Whenever the position on the grid lies so close to a half step that the
// approximation could round the other way, and for levels outside 1..65536 or NaN, the library
// path decides: the grid step taken is always the one muLawCrush takes.
inline float fastMuLawCrush (float x, float levels) noexcept
{
    x = std::clamp (x, -1.0f, 1.0f);
    const float a = x < 0.0f ? -x : x;
    if (! (a <= 1.0f && levels >= 1.0f && levels <= 65536.0f))
        return muLawCrush (x, levels);

    const float position = mulaw::companded (a) * levels;
    const auto whole = (int32_t) position;
    const float fraction = position - (float) whole;
    // The library's own path rounds within a few ulps of 1; 2^-20 of the grid leaves a wide margin.
    const float margin = levels * 9.5367431640625e-7f;
    const float fromHalf = fraction - 0.5f;
    if ((fromHalf < 0.0f ? -fromHalf : fromHalf) <= margin)
        return muLawCrush (x, levels);

    const auto n = (float) (whole + (fraction > 0.5f ? 1 : 0));
    const float q = n * (1.0f / levels);
    const float mag = mulaw::expanded (q);
    return n != 0.0f && x < 0.0f ? -mag : mag;
}
} // namespace morvane
