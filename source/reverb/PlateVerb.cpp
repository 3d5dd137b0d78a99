#include "reverb/PlateVerb.h"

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
    tankStore.assign ((size_t) total, 0.0f);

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
    pendingStart.fill (0);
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
    lfoNext = kLfoBlock;
    duckEnv = 0.0f;
}

void PlateVerb::setParameters (const VerbParams& p) noexcept
{
    params = p;
    if (pre.ring.empty())
        return;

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

    const float increment = 0.3f * (c.modDepth + 0.3f) / sr;
    if (increment != lfoIncrement)
        lfoNext = kLfoBlock;
    lfoIncrement = increment;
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
            storeIntoRing (store + tankOffset[e], tankLength[e], kRingGuard, pendingStart[e], pending[e], n);
    }
    pendingStart = tankPos;
    pendingCount = 0;
    stretch = safeStretch();
}

void PlateVerb::fillLfo() noexcept
{
    // The phases the next frames will step to, this frame's first.
    alignas (16) float phase[kLfoBlock], phaseRight[kLfoBlock];
    float p = lfoPhase;
    phase[0] = p;
    for (int i = 1; i < kLfoBlock; ++i)
    {
        advancePhase (p, lfoIncrement);
        phase[i] = p;
    }
    for (int i = 0; i < kLfoBlock; ++i)
        phaseRight[i] = phase[i] + 0.27f;
    for (int i = 0; i < kLfoBlock; ++i)
        lfoSinLeft[i] = sinCyclesLanes (phase[i]);
    for (int i = 0; i < kLfoBlock; ++i)
        lfoSinRight[i] = sinCyclesLanes (phaseRight[i]);
    lfoNext = 0;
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
    // short of its ring's end and no tank position wraps.
    int frames = pre.writePos < kRingGuard ? 0 : pre.length() - 1 - pre.writePos;
    for (size_t e = 0; e < numTankElements; ++e)
        frames = std::min (frames, tankLength[e] - 1 - tankPos[e]);
    return std::max (frames, 0);
}

void PlateVerb::processFrame (float inL, float inR, float& outL, float& outR) noexcept
{
    if (gliding)
        for (int e = 0; e < numTankElements; ++e)
            tankDelay[(size_t) e] += (tankTarget[(size_t) e] - tankDelay[(size_t) e]) * lineGlide;
    advancePhase (lfoPhase, lfoIncrement);
    if (lfoNext == kLfoBlock)
        fillLfo();
    const float m1 = lfoSinLeft[lfoNext] * lfoExcursion;
    const float m2 = lfoSinRight[lfoNext] * lfoExcursion;
    ++lfoNext;

    // Most frames no ring wraps and none takes a guard sample; those frames skip the tests.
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

    // Every tank read reaches at least one frame back, so all eight come before the writes: the
    // positions per lane, then two neighbours fetched element by element, then the interpolation.
    alignas (16) const Lanes<float> modulation { m1, 0.0f, 0.0f, 0.0f, m2, 0.0f, 0.0f, 0.0f };
    alignas (16) Lanes<float> position, fraction, before, after, v;
    alignas (16) Lanes<int> at;
    for (size_t e = 0; e < numTankElements; ++e)
        position[e] = (float) tankPos[e] - (tankDelay[e] + modulation[e]);
    for (size_t e = 0; e < numTankElements; ++e)
        position[e] += (float) (position[e] < 0.0f) * tankLengthF[e];
    for (size_t e = 0; e < numTankElements; ++e)
    {
        const auto i = (int) position[e];
        fraction[e] = position[e] - (float) i;
        at[e] = tankOffset[e] + i;
    }
    float* store = tankStore.data();
    for (size_t e = 0; e < numTankElements; ++e)
    {
        before[e] = store[at[e]];
        after[e] = store[at[e] + 1];
    }
    for (size_t e = 0; e < numTankElements; ++e)
        v[e] = (1.0f - fraction[e]) * before[e] + fraction[e] * after[e];

    // Left half, fed by the input and the end of the right half: an allpass (y = v - g x,
    // ring <- x + g y), a delay, the damping, a second allpass and a second delay.
    float* __restrict w = &pending[0][pendingCount]; // one ring's samples kStretch apart
    float in = d + feedback;
    float a = v[leftModAllpass] - 0.7f * in;
    w[leftModAllpass * kStretch] = in + 0.7f * a;
    w[leftDelay1 * kStretch] = a;
    dampL += (v[leftDelay1] - dampL) * dampCoef;
    in = dampL * decayGain;
    a = v[leftAllpass] - 0.5f * in;
    w[leftAllpass * kStretch] = in + 0.5f * a;
    w[leftDelay2 * kStretch] = a;

    // Right half, fed by half the input and the end of the left half.
    in = 0.5f * d + v[leftDelay2];
    a = v[rightModAllpass] - 0.7f * in;
    w[rightModAllpass * kStretch] = in + 0.7f * a;
    w[rightDelay1 * kStretch] = a;
    dampR += (v[rightDelay1] - dampR) * dampCoef;
    in = dampR * decayGain;
    a = v[rightAllpass] - 0.5f * in;
    w[rightAllpass * kStretch] = in + 0.5f * a;
    w[rightDelay2 * kStretch] = a;
    feedback = v[rightDelay2];

    const int j = pendingCount;

    // The output taps, read after this frame's writes, n frames before the one just written.
    alignas (16) Lanes<int> tapAt;
    for (size_t e = 0; e < numTankElements; ++e)
    {
        int i = tankPos[e] - tapOffsets[e];
        i += (i >> 31) & tankLength[e]; // taps sit within the ring
        tapAt[e] = tankOffset[e] + i;
    }
    if (plain)
    {
        for (size_t e = 0; e < numTankElements; ++e)
            ++tankPos[e];
        --plainFrames;
    }
    else
    {
        for (size_t e = 0; e < numTankElements; ++e)
        {
            const int next = tankPos[e] + 1;
            tankPos[e] = next == tankLength[e] ? 0 : next;
        }
        plainFrames = countPlainFrames();
    }
    const float A = 0.8f * store[tapAt[leftDelay1]] + store[tapAt[rightDelay2]];
    const float B = 0.8f * store[tapAt[rightDelay1]] + store[tapAt[leftDelay2]];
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
    pendingStart = tankPos;
    plainFrames = 0;
    for (int i = 0; i < n && gliding; ++i)
    {
        gliding = stillGliding();
        for (size_t e = 0; e < numTankElements; ++e)
            tankDelay[e] += (tankTarget[e] - tankDelay[e]) * lineGlide;
    }
    lfoPhase = advancePhaseBy (lfoPhase, lfoIncrement, n);
    if (n > 0)
        lfoNext = kLfoBlock;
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
