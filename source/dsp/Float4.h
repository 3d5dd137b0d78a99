// Four floats side by side: the one SIMD type of the wet-path stages.
//
// Float4 is SSE2 on x86-64 (every x86-64 CPU has it, so the shipped build needs no -march) and
// PlainFloat4 everywhere else, or wherever MORVANE_PLAIN_FLOAT4 is defined; both give the same bits
// for every operation, lane by lane, as the scalar float expression written in each comment.
// No state, no allocation, any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if (defined(__SSE2__) || defined(_M_X64)) && ! defined(MORVANE_PLAIN_FLOAT4)
 #include <emmintrin.h>
 #define MORVANE_FLOAT4_SSE2 1
#else
 #define MORVANE_FLOAT4_SSE2 0
#endif

namespace morvane
{
// The reference backend: four plain floats.
struct PlainFloat4
{
    float v[4] {};

    struct Mask
    {
        bool m[4] {};
    };

    static PlainFloat4 expand (float s) noexcept { return { { s, s, s, s } }; }
    static PlainFloat4 load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static PlainFloat4 loadUnaligned (const float* p) noexcept { return load (p); }
    // p[0], p[1] in the first two lanes, zeros in the others
    static PlainFloat4 loadPair (const float* p) noexcept { return { { p[0], p[1], 0.0f, 0.0f } }; }
    // a, b in the first two lanes, zeros in the others
    static PlainFloat4 pair (float a, float b) noexcept { return { { a, b, 0.0f, 0.0f } }; }
    void store (float* p) const noexcept { std::memcpy (p, v, sizeof v); }
    void storeUnaligned (float* p) const noexcept { store (p); }
    void storePair (float* p) const noexcept { std::memcpy (p, v, 2 * sizeof (float)); }
    float get (int k) const noexcept { return v[k]; }

    friend PlainFloat4 operator+ (PlainFloat4 a, PlainFloat4 b) noexcept { return each (a, b, [] (float x, float y) { return x + y; }); }
    friend PlainFloat4 operator- (PlainFloat4 a, PlainFloat4 b) noexcept { return each (a, b, [] (float x, float y) { return x - y; }); }
    friend PlainFloat4 operator* (PlainFloat4 a, PlainFloat4 b) noexcept { return each (a, b, [] (float x, float y) { return x * y; }); }
    friend PlainFloat4 operator/ (PlainFloat4 a, PlainFloat4 b) noexcept { return each (a, b, [] (float x, float y) { return x / y; }); }
    friend PlainFloat4 operator* (PlainFloat4 a, float s) noexcept { return a * expand (s); }
    // -x
    friend PlainFloat4 operator- (PlainFloat4 a) noexcept { return each (a, a, [] (float x, float) { return -x; }); }
    // std::abs (x): the sign bit cleared, so minus infinity stays an infinity and NaN stays NaN
    friend PlainFloat4 abs (PlainFloat4 a) noexcept { return each (a, a, [] (float x, float) { return std::abs (x); }); }
    // std::min (a, b): b < a ? b : a
    friend PlainFloat4 min (PlainFloat4 a, PlainFloat4 b) noexcept { return each (a, b, [] (float x, float y) { return y < x ? y : x; }); }
    // x < lo ? lo : x, NaN passing through
    friend PlainFloat4 raiseTo (PlainFloat4 a, PlainFloat4 lo) noexcept { return each (a, lo, [] (float x, float y) { return x < y ? y : x; }); }
    // x > hi ? hi : x, NaN passing through
    friend PlainFloat4 lowerTo (PlainFloat4 a, PlainFloat4 hi) noexcept { return each (a, hi, [] (float x, float y) { return x > y ? y : x; }); }
    // (float) (int) x for |x| < 2^31
    friend PlainFloat4 truncate (PlainFloat4 a) noexcept { return each (a, a, [] (float x, float) { return (float) (int) x; }); }
    // std::copysign (magnitude, sign)
    friend PlainFloat4 copySign (PlainFloat4 a, PlainFloat4 b) noexcept { return each (a, b, [] (float x, float y) { return std::copysign (x, y); }); }

    friend Mask operator< (PlainFloat4 a, PlainFloat4 b) noexcept { return { { a.v[0] < b.v[0], a.v[1] < b.v[1], a.v[2] < b.v[2], a.v[3] < b.v[3] } }; }
    friend Mask operator> (PlainFloat4 a, PlainFloat4 b) noexcept { return b < a; }
    // mask ? a : b
    friend PlainFloat4 select (Mask mask, PlainFloat4 a, PlainFloat4 b) noexcept
    {
        for (int k = 0; k < 4; ++k)
            b.v[k] = mask.m[k] ? a.v[k] : b.v[k];
        return b;
    }
    // mask ? a : +0
    friend PlainFloat4 onlyWhere (Mask mask, PlainFloat4 a) noexcept { return select (mask, a, expand (0.0f)); }
    // mask ? -x : x
    friend PlainFloat4 negateWhere (Mask mask, PlainFloat4 a) noexcept { return select (mask, -a, a); }

    // Rows a, b, c, d become columns: afterwards a holds the first lane of each, b the second, ...
    friend void transpose (PlainFloat4& a, PlainFloat4& b, PlainFloat4& c, PlainFloat4& d) noexcept
    {
        const PlainFloat4 r[4] { a, b, c, d };
        PlainFloat4* out[4] { &a, &b, &c, &d };
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                out[i]->v[k] = r[k].v[i];
    }

private:
    template <typename Op>
    static PlainFloat4 each (PlainFloat4 a, PlainFloat4 b, Op op) noexcept
    {
        for (int k = 0; k < 4; ++k)
            a.v[k] = op (a.v[k], b.v[k]);
        return a;
    }
};

#if MORVANE_FLOAT4_SSE2
struct SseFloat4
{
    __m128 v;

    struct Mask
    {
        __m128 m;
    };

    static SseFloat4 expand (float s) noexcept { return { _mm_set1_ps (s) }; }
    static SseFloat4 load (const float* p) noexcept { return { _mm_load_ps (p) }; }
    static SseFloat4 loadUnaligned (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    static SseFloat4 loadPair (const float* p) noexcept
    {
        double pair;
        std::memcpy (&pair, p, sizeof pair);
        return { _mm_castpd_ps (_mm_set_sd (pair)) };
    }
    static SseFloat4 pair (float a, float b) noexcept { return { _mm_unpacklo_ps (_mm_set_ss (a), _mm_set_ss (b)) }; }
    void store (float* p) const noexcept { _mm_store_ps (p, v); }
    void storeUnaligned (float* p) const noexcept { _mm_storeu_ps (p, v); }
    void storePair (float* p) const noexcept
    {
        const double pair = _mm_cvtsd_f64 (_mm_castps_pd (v));
        std::memcpy (p, &pair, sizeof pair);
    }
    // With k known where it is inlined, one shuffle at most.
    float get (int k) const noexcept
    {
        switch (k)
        {
            case 0: return _mm_cvtss_f32 (v);
            case 1: return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
            case 2: return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 2, 2)));
            default: return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 3, 3)));
        }
    }

    friend SseFloat4 operator+ (SseFloat4 a, SseFloat4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend SseFloat4 operator- (SseFloat4 a, SseFloat4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend SseFloat4 operator* (SseFloat4 a, SseFloat4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend SseFloat4 operator/ (SseFloat4 a, SseFloat4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
    friend SseFloat4 operator* (SseFloat4 a, float s) noexcept { return a * expand (s); }
    friend SseFloat4 operator- (SseFloat4 a) noexcept { return { _mm_xor_ps (a.v, _mm_set1_ps (-0.0f)) }; }
    friend SseFloat4 abs (SseFloat4 a) noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), a.v) }; }
    // minps (x, y) is x < y ? x : y, so std::min (a, b) = b < a ? b : a is minps (b, a)
    friend SseFloat4 min (SseFloat4 a, SseFloat4 b) noexcept { return { _mm_min_ps (b.v, a.v) }; }
    // maxps (x, y) is x > y ? x : y, so x < lo ? lo : x is maxps (lo, x), and x > hi ? hi : x is minps (hi, x)
    friend SseFloat4 raiseTo (SseFloat4 a, SseFloat4 lo) noexcept { return { _mm_max_ps (lo.v, a.v) }; }
    friend SseFloat4 lowerTo (SseFloat4 a, SseFloat4 hi) noexcept { return { _mm_min_ps (hi.v, a.v) }; }
    friend SseFloat4 truncate (SseFloat4 a) noexcept { return { _mm_cvtepi32_ps (_mm_cvttps_epi32 (a.v)) }; }
    friend SseFloat4 copySign (SseFloat4 a, SseFloat4 b) noexcept
    {
        const __m128 sign = _mm_set1_ps (-0.0f);
        return { _mm_or_ps (_mm_andnot_ps (sign, a.v), _mm_and_ps (sign, b.v)) };
    }

    friend Mask operator< (SseFloat4 a, SseFloat4 b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
    friend Mask operator> (SseFloat4 a, SseFloat4 b) noexcept { return { _mm_cmplt_ps (b.v, a.v) }; }
    friend SseFloat4 select (Mask mask, SseFloat4 a, SseFloat4 b) noexcept
    {
        return { _mm_or_ps (_mm_and_ps (mask.m, a.v), _mm_andnot_ps (mask.m, b.v)) };
    }
    friend SseFloat4 onlyWhere (Mask mask, SseFloat4 a) noexcept { return { _mm_and_ps (mask.m, a.v) }; }
    friend SseFloat4 negateWhere (Mask mask, SseFloat4 a) noexcept
    {
        return { _mm_xor_ps (a.v, _mm_and_ps (mask.m, _mm_set1_ps (-0.0f))) };
    }

    friend void transpose (SseFloat4& a, SseFloat4& b, SseFloat4& c, SseFloat4& d) noexcept
    {
        _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v);
    }
};
using Float4 = SseFloat4;
#else
using Float4 = PlainFloat4;
#endif
} // namespace morvane
