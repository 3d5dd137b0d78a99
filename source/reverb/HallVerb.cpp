#include "reverb/HallVerb.h"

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

    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.baseLength = (float) (baseMs[i] * sr / 1000.0);
        const int needed = (int) std::floor (1.45 * line.baseLength + sr / 1000.0) + 16;
        const int length = std::max (1024, nextPowerOfTwo (needed));
        line.ring.assign ((size_t) length, 0.0f);
        line.mask = length - 1;
        line.oscCoef = (float) (2.0 * std::sin (3.14159265358979323846 * lfoHz[i] / sr));
    }

    for (int i = 0; i < 4; ++i)
        diffusers[(size_t) i].prepare (std::max (4, (int) std::floor (diffuserMs[i] * sr / 1000.0)));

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
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        std::fill (line.ring.begin(), line.ring.end(), 0.0f);
        line.writePos = 0;
        line.settle();
        line.damp = 0.0f;
        line.loopLow = 0.0f;
        line.oscSin = std::sin (oscStart[i]);
        line.oscCos = std::cos (oscStart[i]);
    }
    for (auto& d : diffusers)
        d.reset();
    std::fill (preRing.begin(), preRing.end(), 0.0f);
    preWritePos = 0;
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
        auto& line = lines[(size_t) i];
        line.setLength (stretch * line.baseLength);
        line.gainLow = std::clamp (std::pow (10.0f, -3.0f * line.target / (sr * lowSeconds)), 0.0f, 0.995f);
        line.gainHigh = std::clamp (std::pow (10.0f, -3.0f * line.target / (highSeconds * sr)), 0.0f, 0.995f);
        line.depth = (0.45f + 0.03f * (float) i) * modScale * 0.001f * sr;
    }

    const float diffusion = 0.55f + 0.15f * size;
    for (auto& d : diffusers)
        d.gain = diffusion;

    preDelay = std::max (1, (int) std::floor (preDelayMs * 0.001f * sr));
}

void HallVerb::setInputLowCut (float hz) noexcept
{
    inputLowCutHz = hold (hz, 40.0f, 1000.0f);
    if (sampleRate > 0.0)
        inputHighCoef = onePoleHz (std::min (0.45 * sampleRate, (double) inputLowCutHz), sampleRate);
}

void HallVerb::setLoopLowCut (float hz) noexcept
{
    loopLowCutHz = hold (hz, 20.0f, 300.0f);
    if (sampleRate > 0.0)
        loopLowCoef = onePoleHz (std::min (0.45 * sampleRate, (double) loopLowCutHz), sampleRate);
}

void HallVerb::processFrame (float x, float& outL, float& outR) noexcept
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

    float e = inputLow;
    for (auto& d : diffusers)
        e = d.processStoringSum (e);

    float r[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.oscSin += line.oscCoef * line.oscCos;
        line.oscCos -= line.oscCoef * line.oscSin;

        line.glide (lineGlide);
        float pos = (float) line.writePos - (line.delay + line.depth * line.oscSin);
        if (pos < 0.0f)
            pos += (float) line.ring.size();
        const int n = (int) pos;
        const float t = pos - (float) n;
        const float* ring = line.ring.data();
        const float xm1 = ring[(n - 1) & line.mask];
        const float x0 = ring[n & line.mask];
        const float x1 = ring[(n + 1) & line.mask];
        const float x2 = ring[(n + 2) & line.mask];
        r[i] = x0 + t * (0.5f * (x1 - xm1) + t * ((xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2) + t * (0.5f * (x2 - xm1) + 1.5f * (x0 - x1))));
    }

    const float L = 0.3f * (r[0] + r[1] - r[2] - r[3] + r[4] - r[5] + r[6] - r[7]);
    const float R = 0.3f * (r[0] - r[1] + r[2] - r[3] - r[4] + r[5] + r[6] - r[7]);
    splitL += splitCoef * (L - splitL);
    splitR += splitCoef * (R - splitR);
    outL = L + airBoost * (L - splitL);
    outR = R + airBoost * (R - splitR);

    float u[numLines];
    float sum = 0.0f;
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.damp += dampCoef * (r[i] - line.damp);
        const float y = line.gainLow * line.damp + line.gainHigh * (r[i] - line.damp);
        line.loopLow += loopLowCoef * (y - line.loopLow);
        u[i] = y - line.loopLow;
        sum += u[i];
    }

    const float S = 0.25f * sum;
    const float e2 = 0.5f * e;
    const float w[numLines] = { (u[0] - S) + e2,  -(u[1] - S) - e2, (u[2] - S) + e2,  (u[3] - S) - e2,
                                -(u[4] - S) + e2, (u[5] - S) - e2,  -(u[6] - S) + e2, -(u[7] - S) - e2 };

    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.ring[(size_t) line.writePos] = w[i];
        line.writePos = (line.writePos + 1) & line.mask;
    }
}

void HallVerb::idle (int n) noexcept
{
    preWritePos = ringAdvance (preWritePos, n, (int) preRing.size());
    for (auto& d : diffusers)
        d.skip (n);
    for (auto& line : lines)
        line.writePos = (line.writePos + n) & line.mask;
    for (int i = 0; i < n; ++i)
    {
        for (auto& line : lines)
        {
            line.glide (lineGlide);
            line.oscSin += line.oscCoef * line.oscCos;
            line.oscCos -= line.oscCoef * line.oscSin;
        }
    }
}

} // namespace morvane
