#include "reverb/HallVerb.h"

#include "dsp/Float4.h"
#include "dsp/Rings.h"
#include "dsp/Smoothing.h"
#include "dsp/Units.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
constexpr float baseMs[HallVerb::numLines] = { 31.73f, 41.23f, 47.85f, 59.1f, 67.27f, 79.85f, 89.52f, 103.15f };
constexpr float lfoHz[HallVerb::numLines] = { 0.113f, 0.167f, 0.241f, 0.293f, 0.347f, 0.409f, 0.463f, 0.541f };
constexpr float oscStart[HallVerb::numLines] = { 0.0f,       2.3247786f, 4.4610615f, 0.81681406f,
                                                 3.7070792f, 1.8221238f, 5.215044f,  2.953097f };
constexpr float diffuserMs[4] = { 5.3f, 8.9f, 13.7f, 22.1f };

// The feedback's sign pattern: the sign each line's Householder term takes, and the sign the
// diffused input enters the line with inside it.
constexpr float lineSign[HallVerb::numLines] = { 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f };
constexpr float inputSign[HallVerb::numLines] = { 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 1.0f };
// The sign each line enters the left and the right output with.
constexpr float outSignL[HallVerb::numLines] = { 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f };
constexpr float outSignR[HallVerb::numLines] = { 1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f };

// Four consecutive samples from each of eight positions, handed back as four lanes arrays: the
// first, second, third and fourth sample of every position.
inline void gatherTaps (const float* store, const int* at, float* a, float* b, float* c, float* d) noexcept
{
    for (int half = 0; half < HallVerb::numLines; half += 4)
    {
        auto p0 = Float4::loadUnaligned (store + at[half]);
        auto p1 = Float4::loadUnaligned (store + at[half + 1]);
        auto p2 = Float4::loadUnaligned (store + at[half + 2]);
        auto p3 = Float4::loadUnaligned (store + at[half + 3]);
        transpose (p0, p1, p2, p3);
        p0.store (a + half);
        p1.store (b + half);
        p2.store (c + half);
        p3.store (d + half);
    }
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
} // namespace

void HallVerb::prepare (double sr)
{
    sampleRate = sr;
    aheadNext = aheadCount = 0; // the rings are sized afresh below
    pendingCount = 0;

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
    aheadLimit = std::min (kAhead, *std::min_element (diffuserLength.begin(), diffuserLength.end()));

    preRing.assign ((size_t) (8 + (int) std::floor (0.26 * sr)), 0.0f);

    inputLowCoef = onePoleHz (std::min (0.45 * sr, 14000.0), sr);
    lineGlide = onePoleTime (kLineGlideSeconds, sr);
    splitCoef = onePoleHz (std::min (0.45 * sr, 6000.0), sr);

    setLoopLowCut (loopLowCutHz);
    setInputLowCut (inputLowCutHz);
    setShape (size, decayExponent, damping, preDelayMs);
    reset();
}

void HallVerb::reset() noexcept
{
    std::fill (ringStore.begin(), ringStore.end(), 0.0f);
    frame = 0;
    pendingFrame = pendingCount = 0;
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
    aheadNext = aheadCount = 0;
    inputHigh1 = inputHigh2 = inputLow = 0.0f;
    splitL = splitR = 0.0f;
}

void HallVerb::setShape (float newSize, float newDecayExponent, float newDamping, float newPreDelayMs) noexcept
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

    const float newDiffusion = 0.55f + 0.15f * size;
    const int newPreDelay = std::max (1, (int) std::floor (preDelayMs * 0.001f * sr));
    if (newDiffusion != diffusion || newPreDelay != preDelay)
        takeBackAhead();
    diffusion = newDiffusion;
    preDelay = newPreDelay;
    storePending(); // and a stretch for the new lengths and depths
}

int HallVerb::safeStretch() const noexcept
{
    // The four taps of a read at delay D in frame j of a stretch reach D - 2 frames back and more,
    // so D must exceed the stretch by two; the oscillators swing each delay by up to its depth,
    // and a glide moves it only from where it is towards its target.
    float reach = (float) kStretch;
    for (size_t i = 0; i < numLines; ++i)
        reach = std::min (reach, std::min (delay[i], target[i]) - 1.01f * std::abs (depth[i]) - 3.0f);
    return reach >= 1.0f ? (int) reach : 1;
}

void HallVerb::storePending() noexcept
{
    const int n = pendingCount;
    if (n > 0)
    {
        float* store = ringStore.data();
        for (size_t i = 0; i < numLines; ++i)
            storeIntoRing (store + ringOffset[i], ringMask[i] + 1, guardLength, pendingFrame & ringMask[i], pending[i], n);
    }
    pendingFrame = frame;
    pendingCount = 0;
    stretch = safeStretch();
}

void HallVerb::setInputLowCut (float hz) noexcept
{
    inputLowCutHz = hold (hz, 40.0f, 1000.0f);
    if (sampleRate > 0.0)
    {
        const float coef = onePoleHz (std::min (0.45 * sampleRate, (double) inputLowCutHz), sampleRate);
        if (coef != inputHighCoef)
            takeBackAhead();
        inputHighCoef = coef;
    }
}

void HallVerb::setLoopLowCut (float hz) noexcept
{
    loopLowCutHz = hold (hz, 20.0f, 300.0f);
    if (sampleRate > 0.0)
        loopLowCoef = onePoleHz (std::min (0.45 * sampleRate, (double) loopLowCutHz), sampleRate);
}

namespace
{
// The two input high-passes and the low-pass, one frame.
inline float inputBand (float x, float highCoef, float lowCoef, float& high1, float& high2, float& low) noexcept
{
    high1 += highCoef * (x - high1);
    x -= high1;
    high2 += highCoef * (x - high2);
    x -= high2;
    low += lowCoef * (x - low);
    return low;
}
} // namespace

void HallVerb::runAhead() noexcept
{
    const int count = std::min (aheadLimit, preDelay);
    const int preLength = (int) preRing.size();
    int readPos = preWritePos - preDelay;
    if (readPos < 0)
        readPos += preLength;
    aheadReadStart = readPos;
    aheadHigh1 = inputHigh1;
    aheadHigh2 = inputHigh2;
    aheadLow = inputLow;

    float* __restrict buffer = ahead;
    {
        const float* pre = preRing.data();
        const float highCoef = inputHighCoef, lowCoef = inputLowCoef;
        float high1 = inputHigh1, high2 = inputHigh2, low = inputLow;
        for (int j = 0; j < count; ++j)
        {
            buffer[j] = inputBand (pre[readPos], highCoef, lowCoef, high1, high2, low);
            readPos = readPos + 1 == preLength ? 0 : readPos + 1;
        }
        inputHigh1 = high1;
        inputHigh2 = high2;
        inputLow = low;
    }

    // Allpasses that store the sum: b = ring; ring = g b + x; y = b - g (g b + x). The hall moves
    // their gain with the size, and then what the rings hold decides how the change sounds.
    // A stretch is never longer than a diffuser, so no frame of it reads what another one wrote.
    const float g = diffusion;
    for (int k = 0; k < 4; ++k)
    {
        float* __restrict ring = diffuserStore.data() + diffuserOffset[(size_t) k];
        float* __restrict overwritten = aheadOverwritten[k];
        const int length = diffuserLength[(size_t) k];
        const int start = diffuserPos[(size_t) k];
        aheadDiffuserStart[(size_t) k] = start;
        const int first = std::min (count, length - start);
        float* __restrict at = ring + start;
        for (int j = 0; j < first; ++j)
        {
            const float b = at[j];
            overwritten[j] = b;
            const float sum = g * b + buffer[j];
            at[j] = sum;
            buffer[j] = b - g * sum;
        }
        for (int j = first; j < count; ++j)
        {
            const float b = ring[j - first];
            overwritten[j] = b;
            const float sum = g * b + buffer[j];
            ring[j - first] = sum;
            buffer[j] = b - g * sum;
        }
        diffuserPos[(size_t) k] = first < count ? count - first : (start + count == length ? 0 : start + count);
    }
    aheadNext = 0;
    aheadCount = count;
}

void HallVerb::takeBackAhead() noexcept
{
    if (aheadNext == aheadCount)
    {
        aheadNext = aheadCount = 0;
        return;
    }
    const int heard = aheadNext;
    for (int k = 0; k < 4; ++k)
    {
        float* ring = diffuserStore.data() + diffuserOffset[(size_t) k];
        const int length = diffuserLength[(size_t) k];
        const int start = aheadDiffuserStart[(size_t) k];
        for (int j = heard; j < aheadCount; ++j)
        {
            const int at = start + j;
            ring[at < length ? at : at - length] = aheadOverwritten[k][j];
        }
        const int at = start + heard;
        diffuserPos[(size_t) k] = at < length ? at : at - length;
    }
    const int preLength = (int) preRing.size();
    int readPos = aheadReadStart;
    inputHigh1 = aheadHigh1;
    inputHigh2 = aheadHigh2;
    inputLow = aheadLow;
    for (int j = 0; j < heard; ++j)
    {
        inputBand (preRing[(size_t) readPos], inputHighCoef, inputLowCoef, inputHigh1, inputHigh2, inputLow);
        readPos = readPos + 1 == preLength ? 0 : readPos + 1;
    }
    aheadNext = aheadCount = 0;
}

void HallVerb::processFrame (float x, float& outL, float& outR) noexcept
{
    if (aheadNext == aheadCount)
        runAhead();
    const float e = ahead[aheadNext++];

    const int preAt = preWritePos;
    preRing[(size_t) preAt] = x;
    preWritePos = preAt + 1 == (int) preRing.size() ? 0 : preAt + 1;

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
        // c2 = a - 2.5 b + 2 c - 0.5 d, written as (a - b) + c1 - c3
        const float c1 = 0.5f * (c - a);
        const float c3 = 0.5f * (d - a) + 1.5f * (b - c);
        const float c2 = (a - b) + c1 - c3;
        r[(size_t) i] = b + f * (c1 + f * (c2 + f * c3));
    }

    // The output sums, four partial sums at a time.
    alignas (16) float partL[4], partR[4];
    for (int i = 0; i < 4; ++i)
    {
        partL[i] = outSignL[i] * r[(size_t) i] + outSignL[i + 4] * r[(size_t) i + 4];
        partR[i] = outSignR[i] * r[(size_t) i] + outSignR[i + 4] * r[(size_t) i + 4];
    }
    const float L = 0.3f * ((partL[0] + partL[2]) + (partL[1] + partL[3]));
    const float R = 0.3f * ((partR[0] + partR[2]) + (partR[1] + partR[3]));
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
    alignas (16) float partS[4];
    for (int i = 0; i < 4; ++i)
        partS[i] = u[(size_t) i] + u[(size_t) i + 4];
    const float S = 0.25f * ((partS[0] + partS[2]) + (partS[1] + partS[3]));
    const float e2 = 0.5f * e;

    alignas (16) Lanes<float> w;
    for (int i = 0; i < numLines; ++i)
        w[(size_t) i] = lineSign[i] * ((u[(size_t) i] - S) + inputSign[i] * e2);

    const int j = pendingCount;
    for (int i = 0; i < numLines; ++i)
        pending[i][j] = w[(size_t) i];
    frame = (frame + 1) & frameMask;
    pendingCount = j + 1;
    if (j + 1 == stretch)
        storePending();
}

void HallVerb::idle (int n) noexcept
{
    takeBackAhead();
    storePending();
    preWritePos = ringAdvance (preWritePos, n, (int) preRing.size());
    for (int k = 0; k < 4; ++k)
        diffuserPos[(size_t) k] = ringAdvance (diffuserPos[(size_t) k], n, diffuserLength[(size_t) k]);
    frame = (frame + n) & frameMask;
    pendingFrame = frame;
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

} // namespace morvane
