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
alignas (16) constexpr float lineSign[HallVerb::numLines] = { 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f };
alignas (16) constexpr float inputSign[HallVerb::numLines] = { 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 1.0f };
// The sign each line enters the left and the right output with.
alignas (16) constexpr float outSignL[HallVerb::numLines] = { 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f };
alignas (16) constexpr float outSignR[HallVerb::numLines] = { 1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f };
// The output sums' and the Householder sum's scales, and the lanes the output split runs in.
alignas (16) constexpr float sumScale[4] = { 0.3f, 0.3f, 0.25f, 0.0f };
alignas (16) constexpr float splitScale[4] = { 1.0f, 1.0f, 0.0f, 0.0f };

// Four-point cubic reads at four positions: at[k] is the sample before position k, f how far past
// the next one it lies. The four neighbours of each are fetched together, then turned into lanes.
inline Float4 cubic (const float* store, const int* at, Float4 f) noexcept
{
    auto a = Float4::loadUnaligned (store + at[0]);
    auto b = Float4::loadUnaligned (store + at[1]);
    auto c = Float4::loadUnaligned (store + at[2]);
    auto d = Float4::loadUnaligned (store + at[3]);
    transpose (a, b, c, d);
    // c2 = a - 2.5 b + 2 c - 0.5 d, written as (a - b) + c1 - c3
    const Float4 half = Float4::expand (0.5f);
    const Float4 c1 = half * (c - a);
    const Float4 c3 = half * (d - a) + Float4::expand (1.5f) * (b - c);
    const Float4 c2 = (a - b) + c1 - c3;
    return b + f * (c1 + f * (c2 + f * c3));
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

    int total = 0;
    frameMask = 0;
    for (int i = 0; i < numLines; ++i)
    {
        baseLength[(size_t) i] = (float) (baseMs[i] * sr / 1000.0);
        const int needed = (int) std::floor (1.45 * baseLength[(size_t) i] + sr / 1000.0) + 16;
        const int length = std::max (1024, nextPowerOfTwo (needed));
        ringOffset[(size_t) i] = total;
        ringOffsetF[(size_t) i] = (float) total;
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
    writeAt.fill (0.0f);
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

    const float lengthScale = 0.9f * size + 0.55f;
    for (int i = 0; i < numLines; ++i)
    {
        target[(size_t) i] = lengthScale * baseLength[(size_t) i];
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
    stretch = safeStretch();
}

int HallVerb::safeStretch() const noexcept
{
    // The four taps of a read at delay D in frame j of a piece reach D - 2 frames back and more,
    // so D must exceed the piece by two; the oscillators swing each delay by up to its depth,
    // and a glide moves it only from where it is towards its target.
    float reach = (float) kShortBlock;
    for (size_t i = 0; i < numLines; ++i)
        reach = std::min (reach, std::min (delay[i], target[i]) - 1.01f * std::abs (depth[i]) - 3.0f);
    return reach >= 1.0f ? (int) reach : 1;
}

void HallVerb::setInputLowCut (float hz) noexcept
{
    inputLowCutHz = hold (hz, 40.0f, 1000.0f);
    if (sampleRate > 0.0)
    {
        inputHighCoef = onePoleHz (std::min (0.45 * sampleRate, (double) inputLowCutHz), sampleRate);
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

int HallVerb::lead() const noexcept { return preDelay >= 2 ? std::min (preDelay, kShortBlock) : 0; }

[[gnu::always_inline]] inline void HallVerb::storeInput (const float* in, int n) noexcept
{
    const int preLength = (int) preRing.size();
    const int first = std::min (n, preLength - preWritePos);
    std::copy_n (in, first, preRing.data() + preWritePos);
    std::copy_n (in + first, n - first, preRing.data());
    preWritePos = first < n ? n - first : (preWritePos + n == preLength ? 0 : preWritePos + n);
}

void HallVerb::process (const float* in, float* outL, float* outR, int n) noexcept
{
    // With the input known up front it is written first, and a piece may then be as long as a
    // short block: its reads reach the frames just written only where the pre-delay says they
    // should, as long as the ring outlasts the pre-delay by a piece. Where it does not (rates of a
    // few kHz at the longest pre-delay), pieces of lead() are heard before they are written.
    const bool writeFirst = preDelay + kShortBlock <= (int) preRing.size();
    const int piece = writeFirst ? kShortBlock : std::max (1, lead());
    for (int done = 0; done < n;)
    {
        const int m = std::min (piece, n - done);
        const int writtenFrom = preWritePos;
        if (writeFirst)
            storeInput (in + done, m);
        renderPiece (writtenFrom, outL + done, outR + done, m);
        if (! writeFirst)
            storeInput (in + done, m);
        done += m;
    }
}

void HallVerb::write (const float* in, int n) noexcept { storeInput (in, n); }

void HallVerb::render (float* outL, float* outR, int n) noexcept { renderPiece (preWritePos, outL, outR, n); }

void HallVerb::renderPiece (int writtenFrom, float* outL, float* outR, int n) noexcept
{
    renderInput (writtenFrom, n);
    for (int done = 0; done < n;)
    {
        const int m = std::min (stretch, n - done);
        readLines (m);
        feedLines (diffused + done, outL + done, outR + done, m);
        storeLines (m);
        done += m;
    }
}

[[gnu::always_inline]] inline void HallVerb::renderInput (int writtenFrom, int n) noexcept
{
    // The piece's first frame is (or will be) written at writtenFrom.
    const int preLength = (int) preRing.size();
    int readPos = writtenFrom - preDelay;
    if (readPos < 0)
        readPos += preLength;
    const float* pre = preRing.data();
    const float highCoef = inputHighCoef, lowCoef = inputLowCoef;
    float high1 = inputHigh1, high2 = inputHigh2, low = inputLow;
    for (int j = 0; j < n; ++j)
    {
        diffused[j] = inputBand (pre[readPos], highCoef, lowCoef, high1, high2, low);
        readPos = readPos + 1 == preLength ? 0 : readPos + 1;
    }
    inputHigh1 = high1;
    inputHigh2 = high2;
    inputLow = low;
    diffuse (n);
}

[[gnu::always_inline]] inline void HallVerb::diffuse (int n) noexcept
{
    // Allpasses that store the sum: b = ring; ring = g b + x; y = b - g (g b + x). The hall moves
    // their gain with the size, and then what the rings hold decides how the change sounds.
    // Each runs over the whole piece in turn, in runs that end where its ring wraps.
    const float g = diffusion;
    float* __restrict buffer = diffused;
    if (n < 4)
    {
        // A few frames take the four in turn, as a frame at a time would.
        float* rings = diffuserStore.data();
        for (int j = 0; j < n; ++j)
        {
            float x = buffer[j];
            for (size_t k = 0; k < 4; ++k)
            {
                const int pos = diffuserPos[k];
                float& at = rings[diffuserOffset[k] + pos];
                const float b = at;
                const float sum = g * b + x;
                at = sum;
                x = b - g * sum;
                diffuserPos[k] = pos + 1 == diffuserLength[k] ? 0 : pos + 1;
            }
            buffer[j] = x;
        }
        return;
    }
    for (int k = 0; k < 4; ++k)
    {
        float* __restrict ring = diffuserStore.data() + diffuserOffset[(size_t) k];
        const int length = diffuserLength[(size_t) k];
        int pos = diffuserPos[(size_t) k];
        for (int j = 0; j < n;)
        {
            const int run = std::min (n - j, length - pos);
            float* __restrict at = ring + pos;
            for (int i = 0; i < run; ++i)
            {
                const float b = at[i];
                const float sum = g * b + buffer[j + i];
                at[i] = sum;
                buffer[j + i] = b - g * sum;
            }
            j += run;
            pos = pos + run == length ? 0 : pos + run;
        }
        diffuserPos[(size_t) k] = pos;
    }
}

[[gnu::always_inline]] inline void HallVerb::readLines (int n) noexcept
{
    // The lanes in two halves of four, the oscillators and glides held in registers for the piece.
    // Each ring's write position runs on as a float (whole numbers, exact) beside them.
    const Float4 zero = Float4::expand (0.0f), one = Float4::expand (1.0f), glide = Float4::expand (lineGlide);
    Float4 sine[2], cosine[2], length[2], lastPos[2], writePos[2], lengthNow[2], targetNow[2], depthNow[2], coef[2], offset[2];
    for (int h = 0; h < 2; ++h)
    {
        sine[h] = Float4::load (oscSin.data() + 4 * h);
        cosine[h] = Float4::load (oscCos.data() + 4 * h);
        coef[h] = Float4::load (oscCoef.data() + 4 * h);
        lengthNow[h] = Float4::load (delay.data() + 4 * h);
        targetNow[h] = Float4::load (target.data() + 4 * h);
        depthNow[h] = Float4::load (depth.data() + 4 * h);
        length[h] = Float4::load (ringLengthF.data() + 4 * h);
        lastPos[h] = length[h] - one;
        offset[h] = Float4::load (ringOffsetF.data() + 4 * h);
    }
    writePos[0] = Float4::load (writeAt.data());
    writePos[1] = Float4::load (writeAt.data() + 4);
    alignas (16) Lanes<float> position;

    const float* store = ringStore.data();
    const bool glides = gliding;
    for (int j = 0; j < n; ++j)
    {
        // The read positions per lane, then the reads four lines at a time.
        Float4 frac[2];
        for (int h = 0; h < 2; ++h)
        {
            sine[h] = sine[h] + coef[h] * cosine[h];
            cosine[h] = cosine[h] - coef[h] * sine[h];
            if (glides)
                lengthNow[h] = lengthNow[h] + (targetNow[h] - lengthNow[h]) * glide;
            Float4 pos = writePos[h] - (lengthNow[h] + depthNow[h] * sine[h]);
            pos = pos + onlyWhere (pos < zero, length[h]);
            const Float4 whole = truncate (pos);
            frac[h] = pos - whole;
            // The sample before the read, wrapped into the ring; held inside it should a modulation
            // deeper than the ring's margin (or a NaN) take the read outside.
            Float4 before = whole - one;
            before = raiseTo (min (lastPos[h], before + onlyWhere (before < zero, length[h])), zero);
            (offset[h] + before).store (position.data() + 4 * h);
            writePos[h] = writePos[h] + one;
            writePos[h] = writePos[h] - onlyWhere (writePos[h] > lastPos[h], length[h]);
        }
        alignas (16) Lanes<int> tap;
        for (int i = 0; i < numLines; ++i)
            tap[(size_t) i] = (int) position[(size_t) i];

        for (int h = 0; h < 2; ++h)
            cubic (store, tap.data() + 4 * h, frac[h]).store (reads[j] + 4 * h);
    }
    for (int h = 0; h < 2; ++h)
    {
        sine[h].store (oscSin.data() + 4 * h);
        cosine[h].store (oscCos.data() + 4 * h);
        lengthNow[h].store (delay.data() + 4 * h);
        writePos[h].store (writeAt.data() + 4 * h);
    }
}

[[gnu::always_inline]] inline void HallVerb::feedLines (const float* e, float* outL, float* outR, int n) noexcept
{
    Float4 dampNow[2], loopNow[2], low[2], high[2], signL[2], signR[2], signLine[2], signInput[2];
    for (int h = 0; h < 2; ++h)
    {
        dampNow[h] = Float4::load (damp.data() + 4 * h);
        loopNow[h] = Float4::load (loopLow.data() + 4 * h);
        low[h] = Float4::load (gainLow.data() + 4 * h);
        high[h] = Float4::load (gainHigh.data() + 4 * h);
        signL[h] = Float4::load (outSignL + 4 * h);
        signR[h] = Float4::load (outSignR + 4 * h);
        signLine[h] = Float4::load (lineSign + 4 * h);
        signInput[h] = Float4::load (inputSign + 4 * h);
    }
    const Float4 dampK = Float4::expand (dampCoef), loopK = Float4::expand (loopLowCoef);
    // Left, right and the Householder sum share one transpose; the split runs in the first two lanes.
    const Float4 scale = Float4::load (sumScale), splitK = Float4::load (splitScale) * splitCoef;
    const Float4 air = Float4::expand (airBoost);
    Float4 split = Float4::pair (splitL, splitR);

    for (int j = 0; j < n; ++j)
    {
        const Float4 r0 = Float4::load (reads[j]), r1 = Float4::load (reads[j] + 4);
        Float4 u[2];
        for (int h = 0; h < 2; ++h)
        {
            const Float4 r = h == 0 ? r0 : r1;
            dampNow[h] = dampNow[h] + dampK * (r - dampNow[h]);
            const Float4 y = low[h] * dampNow[h] + high[h] * (r - dampNow[h]);
            loopNow[h] = loopNow[h] + loopK * (y - loopNow[h]);
            u[h] = y - loopNow[h];
        }
        Float4 a = signL[0] * r0 + signL[1] * r1, b = signR[0] * r0 + signR[1] * r1, c = u[0] + u[1], d = Float4::expand (0.0f);
        transpose (a, b, c, d);
        const Float4 sums = scale * ((a + c) + (b + d)); // L, R, S, 0
        split = split + splitK * (sums - split);
        const Float4 out = sums + air * (sums - split);
        outL[j] = out.get (0);
        outR[j] = out.get (1);

        const Float4 S = Float4::expand (sums.get (2)), e2 = Float4::expand (0.5f * e[j]);
        for (int h = 0; h < 2; ++h)
            (signLine[h] * ((u[h] - S) + signInput[h] * e2)).store (writes[j] + 4 * h);
    }
    for (int h = 0; h < 2; ++h)
    {
        dampNow[h].store (damp.data() + 4 * h);
        loopNow[h].store (loopLow.data() + 4 * h);
    }
    splitL = split.get (0);
    splitR = split.get (1);
}

[[gnu::always_inline]] inline void HallVerb::storeLines (int n) noexcept
{
    float* store = ringStore.data();
    if (n < 4)
    {
        // A few frames go straight into the rings, and the guards are refreshed when a ring's
        // first samples were among them. Every ring is at least 1024 long, so that is only ever
        // when the frame's position in 1024 is.
        for (size_t i = 0; i < numLines; ++i)
        {
            float* ring = store + ringOffset[i];
            for (int j = 0; j < n; ++j)
                ring[(frame + j) & ringMask[i]] = writes[j][i];
        }
        const int low = frame & 1023;
        if (low < guardLength || low + n > 1024)
            for (size_t i = 0; i < numLines; ++i)
                std::copy_n (store + ringOffset[i], guardLength, store + ringOffset[i] + ringMask[i] + 1);
        frame = (frame + n) & frameMask;
        return;
    }
    // The writes turned a ring at a time, four frames by four lines per turn; the columns past n
    // carry leftovers that are never stored.
    for (int j = 0; j < n; j += 4)
        for (int half = 0; half < numLines; half += 4)
        {
            auto a = Float4::load (writes[j] + half), b = Float4::load (writes[j + 1] + half);
            auto c = Float4::load (writes[j + 2] + half), d = Float4::load (writes[j + 3] + half);
            transpose (a, b, c, d);
            a.store (pending[half] + j);
            b.store (pending[half + 1] + j);
            c.store (pending[half + 2] + j);
            d.store (pending[half + 3] + j);
        }
    for (size_t i = 0; i < numLines; ++i)
        storeIntoRing (store + ringOffset[i], ringMask[i] + 1, guardLength, frame & ringMask[i], pending[i], n);
    frame = (frame + n) & frameMask;
}

void HallVerb::idle (int n) noexcept
{
    preWritePos = ringAdvance (preWritePos, n, (int) preRing.size());
    for (int k = 0; k < 4; ++k)
        diffuserPos[(size_t) k] = ringAdvance (diffuserPos[(size_t) k], n, diffuserLength[(size_t) k]);
    frame = (frame + n) & frameMask;
    for (int i = 0; i < numLines; ++i)
        writeAt[(size_t) i] = (float) (frame & ringMask[(size_t) i]);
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
