// The hall as it ran one sample at a time, every ring position stepped and wrapped on its own: the
// hall that runs its input a stretch ahead and skips the wrap tests must give the same samples.
#pragma once

#include "dsp/Units.h"
#include "dsp/Smoothing.h"
#include "dsp/Rings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace morvane::test
{
namespace reference_hall_detail
{
constexpr int numLines = 8;
}
class ReferenceHall
{
public:
    static constexpr int numLines = 8;

    // Modulation depth multiplier; takes effect at the next setShape.
    float modScale = 1.0f;
    // Amount of the output's content above 6 kHz added back on top (0 = flat).
    float airBoost = 0.26f;

    // Sizes the rings (powers of two) for the rate, computes the fixed coefficients,
    // re-applies the stored low cuts and shape, then resets.
    void prepare (double sampleRate);

    // Clears every ring, position and filter state; oscillators back to their start phases.
    void reset() noexcept;

    // size 0..1 (line delays 0.55 to 1.45 times their base lengths, input diffusion);
    // decayExponent 0..1.3 (low-band decay time 1.2 * 12.5^decayExponent seconds);
    // damping 0..1 (damping corner 2500 to 9000 Hz; high band decays in
    // (0.65 * damping + 0.5) times the low-band time); preDelayMs 0..250 (at least 1 sample).
    void setShape (float size, float decayExponent, float damping, float preDelayMs) noexcept;

    // Corner of the two input high-passes, Hz, held to 40..1000 (default 260).
    void setInputLowCut (float hz) noexcept;

    // Corner of the in-loop high-pass, Hz, held to 20..300 (default 120).
    void setLoopLowCut (float hz) noexcept;

    void processFrame (float x, float& outL, float& outR) noexcept;

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    void idle (int n) noexcept;

    // Read-outs for the owner and for tests.
    double getSampleRate() const noexcept { return sampleRate; }
    int lineRingLength (int line) const noexcept { return ringMask[(size_t) line] + 1; }
    float lineBaseLength (int line) const noexcept { return baseLength[(size_t) line]; }
    float lineDelaySamples (int line) const noexcept { return target[(size_t) line]; }
    int preDelaySamples() const noexcept { return preDelay; }
    int preDelayRingLength() const noexcept { return (int) preRing.size(); }
    float getInputLowCut() const noexcept { return inputLowCutHz; }
    float getLoopLowCut() const noexcept { return loopLowCutHz; }
    float getSize() const noexcept { return size; }
    float getDecayExponent() const noexcept { return decayExponent; }
    float getDamping() const noexcept { return damping; }
    float getPreDelayMs() const noexcept { return preDelayMs; }

private:
    template <typename T>
    using Lanes = std::array<T, numLines>;

    double sampleRate = 0.0;
    float lineGlide = 1.0f;

    float size = 0.45f, decayExponent = 0.46f, damping = 0.55f, preDelayMs = 15.0f;
    float inputLowCutHz = 260.0f, loopLowCutHz = 120.0f;

    // The eight lines run the same arithmetic, so their state is kept side by side, one lane per
    // line, and each step is a loop over the lanes that the compiler turns into vector code. The
    // rings lie back to back in one block; every ring is a power of two long, and all of them are
    // written at the same frame, so one frame counter masked per ring gives every write position.
    // Each ring is followed by a copy of its first samples, so that its four interpolation taps
    // are four neighbours in memory.
    std::vector<float> ringStore;
    alignas (16) Lanes<int> ringOffset {};
    alignas (16) Lanes<int> ringMask {};
    alignas (16) Lanes<float> ringLengthF {};
    // Samples repeated after the end of every ring, so that a read of four neighbours never wraps.
    static constexpr int guardLength = 3;
    int frameMask = 0, minMask = 0;
    int frame = 0;

    alignas (16) Lanes<float> baseLength {};
    alignas (16) Lanes<float> delay {};
    alignas (16) Lanes<float> target {};
    alignas (16) Lanes<float> depth {};
    alignas (16) Lanes<float> gainLow {};
    alignas (16) Lanes<float> gainHigh {};
    alignas (16) Lanes<float> damp {};
    alignas (16) Lanes<float> loopLow {};
    alignas (16) Lanes<float> oscCoef {};
    alignas (16) Lanes<float> oscSin {};
    alignas (16) Lanes<float> oscCos {};
    // Straight after a reset the next shape is taken at once instead of glided to.
    bool settled = false;
    // True while some delay is still on its way to its target; a glide that has come to rest
    // changes nothing more, so the sleep stops running it.
    bool gliding = false;

    // The four input diffusers, their rings back to back.
    std::vector<float> diffuserStore;
    std::array<int, 4> diffuserOffset {}, diffuserLength {}, diffuserPos {};
    float diffusion = 0.5f;

    std::vector<float> preRing;
    int preWritePos = 0;
    int preDelay = 1;

    float inputHighCoef = 0.0f, inputLowCoef = 0.0f, dampCoef = 0.0f, loopLowCoef = 0.0f, splitCoef = 0.0f;
    float inputHigh1 = 0.0f, inputHigh2 = 0.0f, inputLow = 0.0f;
    float splitL = 0.0f, splitR = 0.0f;
};

namespace reference_hall_detail
{
constexpr float baseMs[numLines] = { 31.73f, 41.23f, 47.85f, 59.1f, 67.27f, 79.85f, 89.52f, 103.15f };
constexpr float lfoHz[numLines] = { 0.113f, 0.167f, 0.241f, 0.293f, 0.347f, 0.409f, 0.463f, 0.541f };
constexpr float oscStart[numLines] = { 0.0f,       2.3247786f, 4.4610615f, 0.81681406f,
                                                 3.7070792f, 1.8221238f, 5.215044f,  2.953097f };
constexpr float diffuserMs[4] = { 5.3f, 8.9f, 13.7f, 22.1f };

// The feedback's sign pattern: the sign each line's Householder term takes, and the sign the
// diffused input enters the line with inside it.
constexpr float lineSign[numLines] = { 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f };
constexpr float inputSign[numLines] = { 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 1.0f };

// Four consecutive samples from each of eight positions, handed back as four lanes arrays: the
// first, second, third and fourth sample of every position.
inline void gatherTaps (const float* store, const int* at, float* a, float* b, float* c, float* d) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    for (int half = 0; half < numLines; half += 4)
    {
        __m128 p0 = _mm_loadu_ps (store + at[half]);
        __m128 p1 = _mm_loadu_ps (store + at[half + 1]);
        __m128 p2 = _mm_loadu_ps (store + at[half + 2]);
        __m128 p3 = _mm_loadu_ps (store + at[half + 3]);
        _MM_TRANSPOSE4_PS (p0, p1, p2, p3);
        _mm_store_ps (a + half, p0);
        _mm_store_ps (b + half, p1);
        _mm_store_ps (c + half, p2);
        _mm_store_ps (d + half, p3);
    }
#else
    for (int i = 0; i < numLines; ++i)
    {
        const float* p = store + at[i];
        a[i] = p[0];
        b[i] = p[1];
        c[i] = p[2];
        d[i] = p[3];
    }
#endif
}

// NaN-tolerant clamp: a NaN lands on the lower bound instead of reaching an index.
inline float hold (float v, float lo, float hi) noexcept { return std::min (std::max (lo, v), hi); }

inline int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace reference_hall_detail
using namespace reference_hall_detail;

inline void ReferenceHall::prepare (double sr)
{
    sampleRate = sr;

    int total = 0;
    frameMask = 0;
    for (int i = 0; i < numLines; ++i)
    {
        baseLength[(size_t) i] = (float) (baseMs[i] * sr / 1000.0);
        const int needed = (int) std::floor (1.45 * baseLength[(size_t) i] + sr / 1000.0) + 16;
        const int length = std::max (1024, nextPowerOfTwo (needed));
        ringOffset[(size_t) i] = total;
        ringMask[(size_t) i] = length - 1;
        ringLengthF[(size_t) i] = (float) length;
        frameMask = std::max (frameMask, length - 1);
        minMask = i == 0 ? length - 1 : std::min (minMask, length - 1);
        total += length + guardLength;
        oscCoef[(size_t) i] = (float) (2.0 * std::sin (3.14159265358979323846 * lfoHz[i] / sr));
    }
    ringStore.assign ((size_t) total, 0.0f);

    int diffuserTotal = 0;
    for (int i = 0; i < 4; ++i)
    {
        diffuserLength[(size_t) i] = std::max (4, (int) std::floor (diffuserMs[i] * sr / 1000.0));
        diffuserOffset[(size_t) i] = diffuserTotal;
        diffuserTotal += diffuserLength[(size_t) i];
    }
    diffuserStore.assign ((size_t) diffuserTotal, 0.0f);

    preRing.assign ((size_t) (8 + (int) std::floor (0.26 * sr)), 0.0f);

    inputLowCoef = onePoleHz (std::min (0.45 * sr, 14000.0), sr);
    lineGlide = onePoleTime (kLineGlideSeconds, sr);
    splitCoef = onePoleHz (std::min (0.45 * sr, 6000.0), sr);

    setLoopLowCut (loopLowCutHz);
    setInputLowCut (inputLowCutHz);
    setShape (size, decayExponent, damping, preDelayMs);
    reset();
}

inline void ReferenceHall::reset() noexcept
{
    std::fill (ringStore.begin(), ringStore.end(), 0.0f);
    frame = 0;
    delay = target;
    settled = false;
    gliding = false;
    damp.fill (0.0f);
    loopLow.fill (0.0f);
    for (int i = 0; i < numLines; ++i)
    {
        oscSin[(size_t) i] = std::sin (oscStart[i]);
        oscCos[(size_t) i] = std::cos (oscStart[i]);
    }
    std::fill (diffuserStore.begin(), diffuserStore.end(), 0.0f);
    diffuserPos.fill (0);
    std::fill (preRing.begin(), preRing.end(), 0.0f);
    preWritePos = 0;
    inputHigh1 = inputHigh2 = inputLow = 0.0f;
    splitL = splitR = 0.0f;
}

inline void ReferenceHall::setShape (float newSize, float newDecayExponent, float newDamping, float newPreDelayMs) noexcept
{
    size = hold (newSize, 0.0f, 1.0f);
    decayExponent = hold (newDecayExponent, 0.0f, 1.3f);
    damping = hold (newDamping, 0.0f, 1.0f);
    preDelayMs = hold (newPreDelayMs, 0.0f, 250.0f);

    if (sampleRate <= 0.0)
        return; // stored for prepare

    const float sr = (float) sampleRate;
    const float lowSeconds = 1.2f * std::pow (12.5f, decayExponent);
    const float highSeconds = (0.65f * damping + 0.5f) * lowSeconds;
    dampCoef = onePoleHz (std::min (0.45f * sr, 2500.0f * std::pow (3.6f, damping)), sampleRate);

    const float stretch = 0.9f * size + 0.55f;
    for (int i = 0; i < numLines; ++i)
    {
        target[(size_t) i] = stretch * baseLength[(size_t) i];
        if (! settled)
            delay[(size_t) i] = target[(size_t) i];
        gainLow[(size_t) i] = std::clamp (std::pow (10.0f, -3.0f * target[(size_t) i] / (sr * lowSeconds)), 0.0f, 0.995f);
        gainHigh[(size_t) i] = std::clamp (std::pow (10.0f, -3.0f * target[(size_t) i] / (highSeconds * sr)), 0.0f, 0.995f);
        depth[(size_t) i] = (0.45f + 0.03f * (float) i) * modScale * 0.001f * sr;
    }
    settled = true;

    // The glide keeps running until a step of it changes no delay any more.
    gliding = false;
    for (int i = 0; i < numLines; ++i)
        gliding = gliding || delay[(size_t) i] + (target[(size_t) i] - delay[(size_t) i]) * lineGlide != delay[(size_t) i];

    diffusion = 0.55f + 0.15f * size;

    preDelay = std::max (1, (int) std::floor (preDelayMs * 0.001f * sr));
}

inline void ReferenceHall::setInputLowCut (float hz) noexcept
{
    inputLowCutHz = hold (hz, 40.0f, 1000.0f);
    if (sampleRate > 0.0)
        inputHighCoef = onePoleHz (std::min (0.45 * sampleRate, (double) inputLowCutHz), sampleRate);
}

inline void ReferenceHall::setLoopLowCut (float hz) noexcept
{
    loopLowCutHz = hold (hz, 20.0f, 300.0f);
    if (sampleRate > 0.0)
        loopLowCoef = onePoleHz (std::min (0.45 * sampleRate, (double) loopLowCutHz), sampleRate);
}

inline void ReferenceHall::processFrame (float x, float& outL, float& outR) noexcept
{
    const int preLength = (int) preRing.size();
    preRing[(size_t) preWritePos] = x;
    int readPos = preWritePos - preDelay;
    if (readPos < 0)
        readPos += preLength;
    x = preRing[(size_t) readPos];
    if (++preWritePos >= preLength)
        preWritePos = 0;

    inputHigh1 += inputHighCoef * (x - inputHigh1);
    x -= inputHigh1;
    inputHigh2 += inputHighCoef * (x - inputHigh2);
    x -= inputHigh2;
    inputLow += inputLowCoef * (x - inputLow);

    // Allpasses that store the sum: b = ring; ring = g b + x; y = b - g (g b + x). The hall moves
    // their gain with the size, and then what the rings hold decides how the change sounds.
    float e = inputLow;
    const float g = diffusion;
    float* diffuserRings = diffuserStore.data();
    for (int k = 0; k < 4; ++k)
    {
        float* ring = diffuserRings + diffuserOffset[(size_t) k];
        const int p = diffuserPos[(size_t) k];
        const float b = ring[p];
        const float sum = g * b + e;
        ring[p] = sum;
        e = b - g * sum;
        diffuserPos[(size_t) k] = p + 1 == diffuserLength[(size_t) k] ? 0 : p + 1;
    }

    for (int i = 0; i < numLines; ++i)
    {
        oscSin[(size_t) i] += oscCoef[(size_t) i] * oscCos[(size_t) i];
        oscCos[(size_t) i] -= oscCoef[(size_t) i] * oscSin[(size_t) i];
    }
    if (gliding)
        for (int i = 0; i < numLines; ++i)
            delay[(size_t) i] += (target[(size_t) i] - delay[(size_t) i]) * lineGlide;

    // Four-point cubic reads: positions per lane, then the taps fetched line by line, then the
    // interpolation per lane.
    alignas (16) Lanes<int> tap;
    alignas (16) Lanes<float> t;
    for (int i = 0; i < numLines; ++i)
    {
        float pos = (float) (frame & ringMask[(size_t) i]) - (delay[(size_t) i] + depth[(size_t) i] * oscSin[(size_t) i]);
        pos += (float) (pos < 0.0f) * ringLengthF[(size_t) i];
        const int n = (int) pos;
        t[(size_t) i] = pos - (float) n;
        tap[(size_t) i] = ringOffset[(size_t) i] + ((n - 1) & ringMask[(size_t) i]);
    }

    alignas (16) Lanes<float> xm1, x0, x1, x2;
    gatherTaps (ringStore.data(), tap.data(), xm1.data(), x0.data(), x1.data(), x2.data());

    alignas (16) Lanes<float> r;
    for (int i = 0; i < numLines; ++i)
    {
        const float a = xm1[(size_t) i], b = x0[(size_t) i], c = x1[(size_t) i], d = x2[(size_t) i], f = t[(size_t) i];
        r[(size_t) i] = b + f * (0.5f * (c - a) + f * ((a - 2.5f * b + 2.0f * c - 0.5f * d) + f * (0.5f * (d - a) + 1.5f * (b - c))));
    }

    const float L = 0.3f * (r[0] + r[1] - r[2] - r[3] + r[4] - r[5] + r[6] - r[7]);
    const float R = 0.3f * (r[0] - r[1] + r[2] - r[3] - r[4] + r[5] + r[6] - r[7]);
    splitL += splitCoef * (L - splitL);
    splitR += splitCoef * (R - splitR);
    outL = L + airBoost * (L - splitL);
    outR = R + airBoost * (R - splitR);

    alignas (16) Lanes<float> u;
    for (int i = 0; i < numLines; ++i)
    {
        damp[(size_t) i] += dampCoef * (r[(size_t) i] - damp[(size_t) i]);
        const float y = gainLow[(size_t) i] * damp[(size_t) i] + gainHigh[(size_t) i] * (r[(size_t) i] - damp[(size_t) i]);
        loopLow[(size_t) i] += loopLowCoef * (y - loopLow[(size_t) i]);
        u[(size_t) i] = y - loopLow[(size_t) i];
    }
    const float S = 0.25f * (u[0] + u[1] + u[2] + u[3] + u[4] + u[5] + u[6] + u[7]);
    const float e2 = 0.5f * e;

    alignas (16) Lanes<float> w;
    for (int i = 0; i < numLines; ++i)
        w[(size_t) i] = lineSign[i] * ((u[(size_t) i] - S) + inputSign[i] * e2);

    alignas (16) Lanes<int> writeAt;
    for (int i = 0; i < numLines; ++i)
        writeAt[(size_t) i] = ringOffset[(size_t) i] + (frame & ringMask[(size_t) i]);
    float* out = ringStore.data();
    for (int i = 0; i < numLines; ++i)
        out[writeAt[(size_t) i]] = w[(size_t) i];
    // The first samples of every ring are repeated after its end, where reads that wrap find them.
    if ((frame & minMask) < guardLength)
        for (int i = 0; i < numLines; ++i)
            if ((frame & ringMask[(size_t) i]) < guardLength)
                out[writeAt[(size_t) i] + ringMask[(size_t) i] + 1] = w[(size_t) i];
    frame = (frame + 1) & frameMask;
}

inline void ReferenceHall::idle (int n) noexcept
{
    preWritePos = ringAdvance (preWritePos, n, (int) preRing.size());
    for (int k = 0; k < 4; ++k)
        diffuserPos[(size_t) k] = ringAdvance (diffuserPos[(size_t) k], n, diffuserLength[(size_t) k]);
    frame = (frame + n) & frameMask;
    for (int k = 0; k < n; ++k)
    {
        for (int i = 0; i < numLines; ++i)
        {
            oscSin[(size_t) i] += oscCoef[(size_t) i] * oscCos[(size_t) i];
            oscCos[(size_t) i] -= oscCoef[(size_t) i] * oscSin[(size_t) i];
        }
    }
    for (int k = 0; k < n && gliding; ++k)
    {
        bool moved = false;
        for (int i = 0; i < numLines; ++i)
        {
            const float next = delay[(size_t) i] + (target[(size_t) i] - delay[(size_t) i]) * lineGlide;
            moved = moved || next != delay[(size_t) i];
            delay[(size_t) i] = next;
        }
        gliding = moved;
    }
}

} // namespace morvane::test
