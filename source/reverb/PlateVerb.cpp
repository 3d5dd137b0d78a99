#include "reverb/PlateVerb.h"
#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"
#include "dsp/Rings.h"

namespace morvane
{
namespace
{
constexpr float referenceRate = 29761.0f;
constexpr float tankLengths[PlateVerb::numTankElements] = { 672.0f, 4453.0f, 1800.0f, 3720.0f,
                                                            908.0f, 4217.0f, 2656.0f, 3163.0f };
constexpr float tankLengthSum = 21589.0f;
// Rings hold 1.8 times the reference length, so the largest size (1.5 times) fits.
constexpr float tankRingLengths[PlateVerb::numTankElements] = { 1209.6f, 8015.4f, 3240.0f, 6696.0f,
                                                                1634.4f, 7590.6f, 4780.8f, 5693.4f };
constexpr float diffuserLengths[4] = { 142.0f, 107.0f, 379.0f, 277.0f };

// The frames of a stretch, 0, 1, 2 ..., as floats and as integers. Defined out of line so that the
// lane loops read them as packed operands.
constexpr int kFrames = 32;
struct FrameIndex
{
    alignas (16) float f[kFrames];
    alignas (16) int i[kFrames];
};
constexpr FrameIndex makeFrameIndex() noexcept
{
    FrameIndex x {};
    for (int j = 0; j < kFrames; ++j)
    {
        x.f[j] = (float) j;
        x.i[j] = j;
    }
    return x;
}
const FrameIndex frameIndex = makeFrameIndex();

// readGuarded for kFrames frames of a ring whose write position runs from start on without
// wrapping, each frame reading at its delay (behind[j], or the one delay): the same arithmetic, four
// frames at a time, fetching the two taps of every frame as if the reads stepped on by one sample a
// frame. False if they did not (a read that wraps, or one the LFO moves by other than a sample);
// then the samples given are wrong, and the reads, which stay within kFrames samples of the
// ring's end, are to be done again one by one.
template <bool PerFrame>
inline bool readSteppingOn (const float* __restrict ring, float startF, float lengthF, const float* behind,
                            float delay, float* __restrict out) noexcept
{
    const float zero = 0.0f;
    float p0 = startF - (PerFrame ? behind[0] : delay);
    p0 += std::isless (p0, zero) ? lengthF : zero;
    const auto i0 = (int) p0;
    const float* from = ring + i0;
    int scattered = 0;
    for (int j = 0; j < kFrames; ++j)
    {
        float position = (startF + frameIndex.f[j]) - (PerFrame ? behind[j] : delay);
        const float wrap = std::isless (position, zero) ? lengthF : zero;
        position += wrap;
        const auto i = (int) position;
        const float fraction = position - (float) i;
        scattered |= i ^ (i0 + frameIndex.i[j]);
        out[j] = (1.0f - fraction) * from[j] + fraction * from[j + 1];
    }
    return scattered == 0;
}
} // namespace

void PlateVerb::prepare (double sr)
{
    sampleRate = sr;
    aheadNext = aheadCount = 0; // the rings are sized afresh below
    pendingCount = 0;
    k = (float) (sr / (double) referenceRate);
    lineGlide = onePoleTime (kLineGlideSeconds, sr);

    pre.prepare (4 + (int) std::floor (0.13 * sr));

    for (size_t i = 0; i < diffusers.size(); ++i)
        diffusers[i].prepare (std::max (2, 4 + (int) std::floor (diffuserLengths[i] * k)));
    aheadLimit = kAhead;
    for (const auto& d : diffusers)
        aheadLimit = std::min (aheadLimit, d.length);

    const int modMargin = (int) std::floor (0.003 * sr);
    int total = 0;
    for (int e = 0; e < numTankElements; ++e)
    {
        int len = 4 + (int) std::floor (tankRingLengths[e] * k);
        if (e == leftModAllpass || e == rightModAllpass)
            len += modMargin;
        len = std::max (2, len);
        tankOffset[(size_t) e] = total;
        tankLength[(size_t) e] = len;
        tankLengthF[(size_t) e] = (float) len;
        total += len + kRingGuard;
    }
    tankStore.assign ((size_t) (total + kFrames), 0.0f); // and room for reads one stretch past the end

    for (int e : { leftDelay1, rightDelay1 })
        tapOffsets[(size_t) e] = (int) std::floor (0.55f * (float) tankLength[(size_t) e]);
    for (int e : { leftDelay2, rightDelay2 })
        tapOffsets[(size_t) e] = (int) std::floor (0.2f * (float) tankLength[(size_t) e]);

    setParameters (params);
    reset();
}

void PlateVerb::reset() noexcept
{
    pre.clear();
    for (auto& d : diffusers)
        d.reset();
    aheadNext = aheadCount = 0;
    std::fill (tankStore.begin(), tankStore.end(), 0.0f);
    tankPos.fill (0);
    pendingCount = 0;
    plainFrames = 0;
    tankDelay = tankTarget;
    settled = false;
    gliding = false;
    input = {};
    dampL = dampR = 0.0f;
    output = {};
    feedback = 0.0f;
    lfoPhase = 0.0f;
    duckEnv = 0.0f;
}

void PlateVerb::setParameters (const VerbParams& p) noexcept
{
    params = p;
    if (pre.ring.empty())
        return;
    storePending(); // the frames heard so far move the delays and the LFO on

    const SpaceControls c (p);
    const float sr = (float) sampleRate;

    const float newPreDelay = pre.delayFor (p.preDelayMs, sr);
    const float g1 = 0.55f + 0.2f * c.diffusion;
    if (newPreDelay != preDelay || g1 != diffusers[0].gain || g1 - 0.12f != diffusers[2].gain)
        takeBackAhead();
    preDelay = newPreDelay;

    const float scale = k * (0.8f * c.size + 0.7f);
    for (int e = 0; e < numTankElements; ++e)
    {
        const float d = scale * tankLengths[e];
        tankTarget[(size_t) e] = d < 1.0f ? 1.0f : std::min (d, tankLengthF[(size_t) e] - 2.0f);
        if (! settled)
            tankDelay[(size_t) e] = tankTarget[(size_t) e];
    }
    settled = true;
    gliding = stillGliding();

    decayTime = std::clamp (0.7f * std::exp (2.43f * c.decay), 0.4f, 8.0f);
    const float loopSeconds = scale * tankLengthSum / sr;
    decayGain = std::clamp (std::pow (10.0f, -1.5f * loopSeconds / decayTime), 0.0f, 0.86f);

    diffusers[0].gain = g1;
    diffusers[1].gain = g1;
    diffusers[2].gain = g1 - 0.12f;
    diffusers[3].gain = g1 - 0.12f;

    dampCoef = onePoleHz (3500.0f + 9500.0f * c.damping, sampleRate);
    outCoef = onePoleHz (5500.0f + 8500.0f * c.damping, sampleRate);
    inHighCoef = onePoleHz (120.0, sampleRate);
    inLowCoef = onePoleHz (15000.0, sampleRate);
    midLowCoef = onePoleHz (200.0, sampleRate);

    lfoIncrement = 0.3f * (c.modDepth + 0.3f) / sr;
    lfoExcursion = (0.8f * c.modDepth + 0.4f) * 0.001f * sr;

    width = c.width;
    mix = c.mix;
    duckDepth = c.aux;
    drive = c.drive;
    storePending(); // and a stretch for the new lengths and excursion
}

int PlateVerb::safeStretch() const noexcept
{
    // A read at delay D of frame j of a stretch takes samples D - 1 frames back and more, so D must
    // exceed the stretch; the LFO swings the two modulated ones by up to its excursion. A glide
    // moves each delay only from where it is towards its target.
    float reach = (float) kStretch;
    for (size_t e = 0; e < numTankElements; ++e)
    {
        float d = std::min (tankDelay[e], tankTarget[e]);
        if (e == leftModAllpass || e == rightModAllpass)
            d -= 1.01f * std::abs (lfoExcursion);
        reach = std::min (reach, d - 2.0f);
    }
    // The output taps, read after a frame's write, must not reach into the stretch either.
    for (int e : { leftDelay1, rightDelay1, leftDelay2, rightDelay2 })
        reach = std::min (reach, (float) tapOffsets[(size_t) e]);
    return reach >= 1.0f ? (int) reach : 1;
}

void PlateVerb::storePending() noexcept
{
    const int n = pendingCount;
    if (n > 0)
    {
        float* store = tankStore.data();
        for (size_t e = 0; e < numTankElements; ++e)
        {
            storeIntoRing (store + tankOffset[e], tankLength[e], kRingGuard, tankPos[e], pending[e], n);
            const int next = tankPos[e] + n; // a stretch is shorter than every ring
            tankPos[e] = next >= tankLength[e] ? next - tankLength[e] : next;
        }
        lfoPhase = lfoPhaseAt[n - 1];
        if (stretchGlides)
            for (size_t e = 0; e < numTankElements; ++e)
                tankDelay[e] = delayAt[e][n - 1];
    }
    pendingCount = 0;
    stretch = safeStretch();
}

void PlateVerb::readStretch() noexcept
{
    // Whole stretches are worked out even when this one is shorter: the loops then run four frames
    // at a time from start to end, and the frames past its end are never heard.
    static_assert (kStretch == kFrames);
    const int n = stretch;

    // The LFO phases the frames step to, and the sines four frames at a time.
    alignas (16) float phaseRight[kStretch], sinLeft[kStretch], sinRight[kStretch];
    float p = lfoPhase;
    for (int j = 0; j < kStretch; ++j)
    {
        advancePhase (p, lfoIncrement);
        lfoPhaseAt[j] = p;
    }
    for (int j = 0; j < kStretch; ++j)
        phaseRight[j] = lfoPhaseAt[j] + 0.27f;
    for (int j = 0; j < kStretch; ++j)
        sinLeft[j] = sinCyclesLanes (lfoPhaseAt[j]);
    for (int j = 0; j < kStretch; ++j)
        sinRight[j] = sinCyclesLanes (phaseRight[j]);

    // The delays each frame reads at: each frame first takes a glide step.
    stretchGlides = gliding;
    if (gliding)
    {
        alignas (16) Lanes<float> delay = tankDelay;
        for (int j = 0; j < kStretch; ++j)
            for (size_t e = 0; e < numTankElements; ++e)
            {
                delay[e] += (tankTarget[e] - delay[e]) * lineGlide;
                delayAt[e][j] = delay[e];
            }
    }

    const float* store = tankStore.data();
    for (size_t e = 0; e < numTankElements; ++e)
    {
        const bool modulated = e == leftModAllpass || e == rightModAllpass;
        const bool perFrame = gliding || modulated;
        alignas (16) float behind[kStretch];
        if (perFrame)
        {
            if (gliding)
                std::copy_n (delayAt[e], kStretch, behind);
            else
                std::fill_n (behind, kStretch, tankDelay[e]);
            if (modulated)
            {
                const float* sine = e == leftModAllpass ? sinLeft : sinRight;
                const float excursion = lfoExcursion;
                for (int j = 0; j < kStretch; ++j)
                    behind[j] += sine[j] * excursion;
            }
        }

        const int length = tankLength[e];
        const float lengthF = tankLengthF[e];
        const int start = tankPos[e];
        const float* ring = store + tankOffset[e];
        float* __restrict out = tankRead[e];
        if (start + kStretch <= length
            && (perFrame ? readSteppingOn<true> (ring, (float) start, lengthF, behind, 0.0f, out)
                         : readSteppingOn<false> (ring, (float) start, lengthF, nullptr, tankDelay[e], out)))
            continue;

        for (int j = 0; j < n; ++j)
        {
            int w = start + j;
            w -= w < length ? 0 : length;
            float position = (float) w - (perFrame ? behind[j] : tankDelay[e]);
            position += std::isless (position, 0.0f) ? lengthF : 0.0f;
            const auto i = (int) position;
            const float fraction = position - (float) i;
            out[j] = (1.0f - fraction) * ring[i] + fraction * ring[i + 1];
        }
    }

    // The output taps, n frames before the one each frame writes.
    alignas (16) float tap[numTankElements][kStretch];
    for (int e : { leftDelay1, leftDelay2, rightDelay1, rightDelay2 })
    {
        const int length = tankLength[(size_t) e];
        const float* ring = store + tankOffset[(size_t) e];
        int i = tankPos[(size_t) e] - tapOffsets[(size_t) e];
        i += i < 0 ? length : 0;
        const int first = std::min (n, length - i);
        std::copy_n (ring + i, first, tap[e]);
        std::copy_n (ring, n - first, tap[e] + first);
    }
    for (int j = 0; j < n; ++j)
    {
        tapA[j] = 0.8f * tap[leftDelay1][j] + tap[rightDelay2][j];
        tapB[j] = 0.8f * tap[rightDelay1][j] + tap[leftDelay2][j];
    }
}

bool PlateVerb::stillGliding() const noexcept
{
    bool moving = false;
    for (int e = 0; e < numTankElements; ++e)
        moving = moving || tankDelay[(size_t) e] + (tankTarget[(size_t) e] - tankDelay[(size_t) e]) * lineGlide != tankDelay[(size_t) e];
    return moving;
}

void PlateVerb::runAhead (int count) noexcept
{
    {
        // readGuarded at the write position each frame will have, in three passes: the positions
        // and weights four frames at a time, the taps one by one, the interpolation four at a time.
        const float* ring = pre.ring.data();
        const int size = pre.size;
        const auto length = (float) size;
        const float delay = preDelay;
        const int start = pre.writePos;
        alignas (16) int at[kAhead];
        alignas (16) float fraction[kAhead], before[kAhead], after[kAhead];
        for (int j = 0; j < count; ++j)
        {
            int w = start + j;
            w -= std::isless (w, size) ? 0 : size;
            float position = (float) w - delay;
            position += std::isless (position, 0.0f) ? length : 0.0f;
            const auto i = (int) position;
            fraction[j] = position - (float) i;
            at[j] = i;
        }
        for (int j = 0; j < count; ++j)
        {
            before[j] = ring[at[j]];
            after[j] = ring[at[j] + 1];
        }
        for (int j = 0; j < count; ++j)
            ahead[j] = (1.0f - fraction[j]) * before[j] + fraction[j] * after[j];
    }

    // Allpasses y = z - g x, ring <- g y + x. A stretch is never longer than a diffuser, so no
    // frame of it reads what another one wrote.
    float* __restrict buffer = ahead;
    for (size_t k = 0; k < diffusers.size(); ++k)
    {
        auto& diffuser = diffusers[k];
        float* __restrict ring = diffuser.ring.data();
        float* __restrict overwritten = aheadOverwritten[k];
        const float g = diffuser.gain;
        const int length = diffuser.length;
        const int start = diffuser.position;
        aheadStart[k] = start;
        const int first = std::min (count, length - start);
        float* __restrict at = ring + start;
        for (int j = 0; j < first; ++j)
        {
            const float z = at[j];
            overwritten[j] = z;
            const float y = z - g * buffer[j];
            at[j] = g * y + buffer[j];
            buffer[j] = y;
        }
        for (int j = first; j < count; ++j)
        {
            const float z = ring[j - first];
            overwritten[j] = z;
            const float y = z - g * buffer[j];
            ring[j - first] = g * y + buffer[j];
            buffer[j] = y;
        }
        diffuser.position = first < count ? count - first : (start + count == length ? 0 : start + count);
    }
    aheadNext = 0;
    aheadCount = count;
}

void PlateVerb::takeBackAhead() noexcept
{
    if (aheadNext < aheadCount)
    {
        const int heard = aheadNext;
        for (size_t k = 0; k < diffusers.size(); ++k)
        {
            auto& diffuser = diffusers[k];
            const int length = diffuser.length;
            const int start = aheadStart[k];
            for (int j = heard; j < aheadCount; ++j)
            {
                const int at = start + j;
                diffuser.ring[(size_t) (at < length ? at : at - length)] = aheadOverwritten[k][j];
            }
            const int at = start + heard;
            diffuser.position = at < length ? at : at - length;
        }
    }
    aheadNext = aheadCount = 0;
}

int PlateVerb::countPlainFrames() const noexcept
{
    // A frame is plain while the pre-delay's write position stays from the guard's end up to one
    // short of its ring's end.
    const int frames = pre.writePos < kRingGuard ? 0 : pre.length() - 1 - pre.writePos;
    return std::max (frames, 0);
}

void PlateVerb::processFrame (float inL, float inR, float& outL, float& outR) noexcept
{
    const int j = pendingCount;
    if (j == 0)
        readStretch();

    // Most frames the pre-delay's write neither wraps nor stores a guard sample; those skip the tests.
    const bool plain = plainFrames > 0;

    const float x = input.process (0.5f * (inL + inR), inHighCoef, inLowCoef);
    if (aheadNext == aheadCount)
    {
        // The stretch stops two frames short of the pre-delay, so that no read of it reaches a
        // sample not yet written.
        const int count = std::min (aheadLimit, (int) preDelay - 1);
        if (count > 0)
            runAhead (count);
        else
            aheadNext = aheadCount = 0;
    }
    float d;
    if (aheadNext < aheadCount)
    {
        d = ahead[aheadNext++];
        float* r = pre.ring.data();
        const int w = pre.writePos;
        if (plain)
        {
            r[w] = x;
            pre.writePos = w + 1;
        }
        else
        {
            writeGuarded (r, pre.size, w, x);
            pre.writePos = w + 1 == pre.size ? 0 : w + 1;
        }
    }
    else
    {
        // A pre-delay under two frames reads what this frame has just written.
        d = plain ? pre.processAwayFromEnds (x, preDelay) : pre.process (x, preDelay);
        for (auto& diffuser : diffusers)
            d = diffuser.process (d);
    }
    if (plain)
        --plainFrames;
    else
        plainFrames = countPlainFrames();

    // Left half, fed by the input and the end of the right half: an allpass (y = v - g x,
    // ring <- x + g y), a delay, the damping, a second allpass and a second delay.
    const float* v = &tankRead[0][j]; // one ring's reads kStretch apart
    float* __restrict w = &pending[0][j]; // and its writes
    float in = d + feedback;
    float a = v[leftModAllpass * kStretch] - 0.7f * in;
    w[leftModAllpass * kStretch] = in + 0.7f * a;
    w[leftDelay1 * kStretch] = a;
    dampL += (v[leftDelay1 * kStretch] - dampL) * dampCoef;
    in = dampL * decayGain;
    a = v[leftAllpass * kStretch] - 0.5f * in;
    w[leftAllpass * kStretch] = in + 0.5f * a;
    w[leftDelay2 * kStretch] = a;

    // Right half, fed by half the input and the end of the left half.
    in = 0.5f * d + v[leftDelay2 * kStretch];
    a = v[rightModAllpass * kStretch] - 0.7f * in;
    w[rightModAllpass * kStretch] = in + 0.7f * a;
    w[rightDelay1 * kStretch] = a;
    dampR += (v[rightDelay1 * kStretch] - dampR) * dampCoef;
    in = dampR * decayGain;
    a = v[rightAllpass * kStretch] - 0.5f * in;
    w[rightAllpass * kStretch] = in + 0.5f * a;
    w[rightDelay2 * kStretch] = a;
    feedback = v[rightDelay2 * kStretch];

    const float A = tapA[j];
    const float B = tapB[j];
    pendingCount = j + 1;
    if (j + 1 == stretch)
        storePending();

    // B leads the left output: side = (B - A) x width.
    float L, R;
    output.process (B, A, midLowCoef, width, outCoef, drive, L, R);

    duckEnv = std::max (std::max (0.99965f * duckEnv, std::abs (inL)), std::abs (inR));
    const float duck = std::clamp (1.0f - 2.6f * duckDepth * duckEnv, 0.0f, 1.0f);

    outL = mix * L * duck + (1.0f - mix) * inL;
    outR = mix * R * duck + (1.0f - mix) * inR;
}

void PlateVerb::idle (int n) noexcept
{
    takeBackAhead();
    storePending();
    pre.skip (n);
    for (auto& d : diffusers)
        d.skip (n);
    for (size_t e = 0; e < numTankElements; ++e)
        tankPos[e] = ringAdvance (tankPos[e], n, tankLength[e]);
    plainFrames = 0;
    for (int i = 0; i < n && gliding; ++i)
    {
        gliding = stillGliding();
        for (size_t e = 0; e < numTankElements; ++e)
            tankDelay[e] += (tankTarget[e] - tankDelay[e]) * lineGlide;
    }
    lfoPhase = advancePhaseBy (lfoPhase, lfoIncrement, n);
    // A decay that has reached zero stays there.
    float env = duckEnv;
    int i = 0;
    for (; i + 4 <= n && env != 0.0f; i += 4)
        env = env * 0.99965f * 0.99965f * 0.99965f * 0.99965f;
    for (; i < n && env != 0.0f; ++i)
        env *= 0.99965f;
    duckEnv = env;
}

} // namespace morvane
