#include "reverb/PlateVerb.h"
#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/Float4.h"
#include "dsp/LaneMath.h"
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

// The frames of a piece, 0, 1, 2 ..., as floats and as integers. Defined out of line so that the
// lane loops read them as packed operands.
constexpr int kFrames = kShortBlock;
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

// A piece's frame count rounded up to whole groups of four: the lane loops work out that many.
inline int spanOf (int n) noexcept { return (n + 3) & ~3; }

// readGuarded for `span` frames (a multiple of four) of a ring whose write position runs from start
// on without wrapping, each frame reading at its delay (behind[j], or the one delay): the same
// arithmetic, fetching the two taps of every frame as if the reads stepped on by one sample a
// frame. False if they did not (a read that wraps, or one the LFO moves by other than a sample);
// then the samples given are wrong, and the reads, which stay within kFrames samples of the
// ring's end, are to be done again one by one.
template <bool PerFrame>
inline bool readSteppingOn (const float* __restrict ring, float startF, float lengthF, const float* behind,
                            float delay, float* __restrict out, int span) noexcept
{
    const float zero = 0.0f;
    float p0 = startF - (PerFrame ? behind[0] : delay);
    p0 += std::isless (p0, zero) ? lengthF : zero;
    const auto i0 = (int) p0;
    const float* from = ring + i0;
    int scattered = 0;
    for (int j = 0; j < span; ++j)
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

// fastTanh of n values, four at a time.
inline void tanhOf (const float* in, float* out, int n) noexcept
{
    int j = 0;
    for (; j + 4 <= n; j += 4)
        lanes::fastTanh (Float4::loadUnaligned (in + j)).storeUnaligned (out + j);
    if (j < n)
    {
        alignas (16) float rest[4] {};
        std::copy (in + j, in + n, rest);
        lanes::fastTanh (Float4::load (rest)).store (rest);
        std::copy (rest, rest + (n - j), out + j);
    }
}

// The state a tank frame carries to the next, and the gains it runs with.
struct TankState
{
    float feedback, dampL, dampR;
    const float gain, dampCoef;
};

// One frame of the tank from the reads of its eight elements (`stride` apart) to their writes. The
// loop runs through both halves every frame, so it stays one kernel.
template <int Stride>
inline void tankKernel (const float* v, float* __restrict w, float d, TankState& s) noexcept
{
    using P = PlateVerb;
    // Left half, fed by the input and the end of the right half: an allpass (y = v - g x,
    // ring <- x + g y), a delay, the damping, a second allpass and a second delay.
    float in = d + s.feedback;
    float a = v[P::leftModAllpass * Stride] - 0.7f * in;
    w[P::leftModAllpass * Stride] = in + 0.7f * a;
    w[P::leftDelay1 * Stride] = a;
    s.dampL += (v[P::leftDelay1 * Stride] - s.dampL) * s.dampCoef;
    in = s.dampL * s.gain;
    a = v[P::leftAllpass * Stride] - 0.5f * in;
    w[P::leftAllpass * Stride] = in + 0.5f * a;
    w[P::leftDelay2 * Stride] = a;

    // Right half, fed by half the input and the end of the left half.
    in = 0.5f * d + v[P::leftDelay2 * Stride];
    a = v[P::rightModAllpass * Stride] - 0.7f * in;
    w[P::rightModAllpass * Stride] = in + 0.7f * a;
    w[P::rightDelay1 * Stride] = a;
    s.dampR += (v[P::rightDelay1 * Stride] - s.dampR) * s.dampCoef;
    in = s.dampR * s.gain;
    a = v[P::rightAllpass * Stride] - 0.5f * in;
    w[P::rightAllpass * Stride] = in + 0.5f * a;
    w[P::rightDelay2 * Stride] = a;
    s.feedback = v[P::rightDelay2 * Stride];
}
} // namespace

// The tank's work for a piece: all its reads and output taps are worked out when it starts, a ring
// at a time over the frames, with the LFO and the glide of the delays. A piece is shorter than every
// read's and every tap's reach back, so no read of it asks for a sample it writes: the writes are
// gathered, a ring's samples side by side, and stored when it ends.
struct PlateVerb::TankPiece
{
    alignas (16) float read[numTankElements][kFrames];
    alignas (16) float write[numTankElements][kFrames];
    alignas (16) float phaseAt[kFrames];
    alignas (16) float sine[2][kFrames]; // of the left and right LFO phases
    alignas (16) float delayAt[numTankElements][kFrames];
    bool glides;
};

void PlateVerb::prepare (double sr)
{
    sampleRate = sr;
    k = (float) (sr / (double) referenceRate);
    lineGlide = onePoleTime (kLineGlideSeconds, sr);

    pre.prepare (4 + (int) std::floor (0.13 * sr));

    for (size_t i = 0; i < diffusers.size(); ++i)
        diffusers[i].prepare (std::max (2, 4 + (int) std::floor (diffuserLengths[i] * k)));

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
    tankStore.assign ((size_t) (total + kFrames), 0.0f); // and room for reads one piece past the end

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
    std::fill (tankStore.begin(), tankStore.end(), 0.0f);
    tankPos.fill (0);
    tankDelay = tankTarget;
    longestTankPiece = tankPieceLimit();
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

    const SpaceControls c (p);
    const float sr = (float) sampleRate;

    preDelay = pre.delayFor (p.preDelayMs, sr);
    // A read of frame j reaches back to the sample (int) preDelay - 1 - j frames before it.
    preLead = std::clamp ((int) preDelay - 1, 0, kShortBlock);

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

    const float g1 = 0.55f + 0.2f * c.diffusion;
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
    dryFree = mix == 1.0f && duckDepth == 0.0f;
    leadFrames = dryFree ? preLead : 0;
    longestTankPiece = tankPieceLimit();
}

int PlateVerb::tankPieceLimit() const noexcept
{
    // A read at delay D of frame j of a piece takes samples D - 1 frames back and more, so D must
    // exceed the piece; the LFO swings the two modulated ones by up to its excursion. A glide moves
    // each delay only from where it is towards its target, so the bound holds until the next setter.
    float reach = (float) kFrames;
    for (size_t e = 0; e < numTankElements; ++e)
    {
        float d = std::min (tankDelay[e], tankTarget[e]);
        if (e == leftModAllpass || e == rightModAllpass)
            d -= 1.01f * std::abs (lfoExcursion);
        reach = std::min (reach, d - 2.0f);
    }
    // The output taps, read after a frame's write, must not reach into the piece either.
    for (int e : { leftDelay1, rightDelay1, leftDelay2, rightDelay2 })
        reach = std::min (reach, (float) tapOffsets[(size_t) e]);
    return reach >= 1.0f ? (int) reach : 1;
}

bool PlateVerb::stillGliding() const noexcept
{
    bool moving = false;
    for (int e = 0; e < numTankElements; ++e)
        moving = moving || tankDelay[(size_t) e] + (tankTarget[(size_t) e] - tankDelay[(size_t) e]) * lineGlide != tankDelay[(size_t) e];
    return moving;
}

void PlateVerb::render (float* outL, float* outR, int n) noexcept
{
    alignas (16) float d[kShortBlock];
    pre.readAhead (d, n, preDelay);
    renderFrom (d, outL, outR, n);
}

void PlateVerb::write (const float* in, int n) noexcept
{
    morvane::storeInput (input, pre, in, n, inHighCoef, inLowCoef);
    followInput (in, n);
}

void PlateVerb::process (const float* in, float* outL, float* outR, int n) noexcept
{
    for (int done = 0; done < n;)
    {
        const int m = std::min (kShortBlock, n - done);
        wetPiece (in + done, outL + done, outR + done, m);
        duckAndMix (in + done, outL + done, outR + done, m);
        done += m;
    }
}

void PlateVerb::processFrame (float inL, float inR, float& outL, float& outR) noexcept
{
    const float x = 0.5f * (inL + inR);
    float L, R;
    wetPiece (&x, &L, &R, 1);
    duckEnv = std::max (std::max (0.99965f * duckEnv, std::abs (inL)), std::abs (inR));
    const float duck = std::clamp (1.0f - 2.6f * duckDepth * duckEnv, 0.0f, 1.0f);
    outL = mix * L * duck + (1.0f - mix) * inL;
    outR = mix * R * duck + (1.0f - mix) * inR;
}

void PlateVerb::wetPiece (const float* in, float* outL, float* outR, int n) noexcept
{
    alignas (16) float d[kShortBlock];
    inputThroughPreDelay (input, pre, in, d, n, preLead, preDelay, inHighCoef, inLowCoef);
    renderFrom (d, outL, outR, n);
}

void PlateVerb::renderFrom (float* d, float* outL, float* outR, int n) noexcept
{
    if (n == 1)
    {
        // A caller that hears each frame before it gives the next input pays for no piece.
        float x = d[0];
        for (auto& diffuser : diffusers)
            x = diffuser.process (x);
        float tapA, tapB;
        tankStep (x, tapA, tapB);
        output.process (tapB, tapA, midLowCoef, width, outCoef, drive, outL[0], outR[0]);
        return;
    }
    diffuse (d, n);
    alignas (16) float tapA[kShortBlock], tapB[kShortBlock];
    runTank (d, tapA, tapB, n);
    shapeOutput (tapB, tapA, outL, outR, n); // B leads the left output: side = (B - A) x width
}

void PlateVerb::diffuse (float* d, int n) noexcept
{
    for (auto& diffuser : diffusers)
        diffuser.processBlock (d, n);
}

void PlateVerb::runTank (const float* d, float* tapA, float* tapB, int n) noexcept
{
    TankPiece piece;
    for (int done = 0; done < n;)
    {
        const int m = std::min (n - done, longestTankPiece);
        readTank (piece, m, tapA + done, tapB + done);
        tankFrames (piece, d + done, m);
        storeTank (piece, m);
        done += m;
    }
}

void PlateVerb::readTank (TankPiece& piece, int n, float* tapA, float* tapB) const noexcept
{
    stepModulation (piece, n);
    readRings (piece, n);
    readTaps (n, tapA, tapB);
}

void PlateVerb::stepModulation (TankPiece& piece, int n) const noexcept
{
    const int span = spanOf (n);

    // The LFO phases the frames step to, and the sines four frames at a time.
    float p = lfoPhase;
    for (int j = 0; j < span; ++j)
    {
        advancePhase (p, lfoIncrement);
        piece.phaseAt[j] = p;
    }
    const Float4 rightOffset = Float4::expand (0.27f);
    for (int j = 0; j < span && j < kFrames; j += 4) // the second test tells the compiler the stores fit
    {
        const Float4 phase = Float4::load (piece.phaseAt + j);
        lanes::sinCycles (phase).store (piece.sine[0] + j);
        lanes::sinCycles (phase + rightOffset).store (piece.sine[1] + j);
    }

    // The delays each frame reads at: each frame first takes a glide step.
    piece.glides = gliding;
    if (gliding)
    {
        alignas (16) Lanes<float> delay = tankDelay;
        for (int j = 0; j < span; ++j)
            for (size_t e = 0; e < numTankElements; ++e)
            {
                delay[e] += (tankTarget[e] - delay[e]) * lineGlide;
                piece.delayAt[e][j] = delay[e];
            }
    }
}

void PlateVerb::readRings (TankPiece& piece, int n) const noexcept
{
    const int span = spanOf (n);
    const float* store = tankStore.data();
    for (size_t e = 0; e < numTankElements; ++e)
    {
        const bool modulated = e == leftModAllpass || e == rightModAllpass;
        const bool perFrame = piece.glides || modulated;
        alignas (16) float behind[kFrames];
        if (perFrame)
        {
            if (piece.glides)
                std::copy_n (piece.delayAt[e], span, behind);
            else
                std::fill_n (behind, span, tankDelay[e]);
            if (modulated)
            {
                const float* sine = piece.sine[e == leftModAllpass ? 0 : 1];
                const float excursion = lfoExcursion;
                for (int j = 0; j < span; ++j)
                    behind[j] += sine[j] * excursion;
            }
        }

        const int length = tankLength[e];
        const float lengthF = tankLengthF[e];
        const int start = tankPos[e];
        const float* ring = store + tankOffset[e];
        float* __restrict out = piece.read[e];
        if (start + span <= length
            && (perFrame ? readSteppingOn<true> (ring, (float) start, lengthF, behind, 0.0f, out, span)
                         : readSteppingOn<false> (ring, (float) start, lengthF, nullptr, tankDelay[e], out, span)))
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
}

void PlateVerb::readTaps (int n, float* tapA, float* tapB) const noexcept
{
    // Each tap is the sample tapOffsets frames before the one its frame writes.
    const float* store = tankStore.data();
    alignas (16) float tap[numTankElements][kFrames];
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

void PlateVerb::tankFrames (TankPiece& piece, const float* d, int n) noexcept
{
    TankState state { feedback, dampL, dampR, decayGain, dampCoef };
    for (int j = 0; j < n; ++j)
        tankKernel<kFrames> (&piece.read[0][j], &piece.write[0][j], d[j], state); // one ring's reads kFrames apart
    feedback = state.feedback;
    dampL = state.dampL;
    dampR = state.dampR;
}

void PlateVerb::tankStep (float d, float& tapA, float& tapB) noexcept
{
    // What a piece of one frame does, reading and writing the rings in place.
    advancePhase (lfoPhase, lfoIncrement);
    if (gliding)
        for (size_t e = 0; e < numTankElements; ++e)
            tankDelay[e] += (tankTarget[e] - tankDelay[e]) * lineGlide;
    const float sine[2] = { sinCyclesLanes (lfoPhase), sinCyclesLanes (lfoPhase + 0.27f) };

    float* store = tankStore.data();
    alignas (16) Lanes<float> read, write;
    for (size_t e = 0; e < numTankElements; ++e)
    {
        float behind = tankDelay[e];
        if (e == leftModAllpass || e == rightModAllpass)
            behind += sine[e == leftModAllpass ? 0 : 1] * lfoExcursion;
        float position = (float) tankPos[e] - behind;
        position += std::isless (position, 0.0f) ? tankLengthF[e] : 0.0f;
        const auto i = (int) position;
        const float fraction = position - (float) i;
        const float* ring = store + tankOffset[e];
        read[e] = (1.0f - fraction) * ring[i] + fraction * ring[i + 1];
    }
    const auto tap = [&] (size_t e)
    {
        const int i = tankPos[e] - tapOffsets[e];
        return store[tankOffset[e] + (i < 0 ? i + tankLength[e] : i)];
    };
    tapA = 0.8f * tap (leftDelay1) + tap (rightDelay2);
    tapB = 0.8f * tap (rightDelay1) + tap (leftDelay2);

    TankState state { feedback, dampL, dampR, decayGain, dampCoef };
    tankKernel<1> (read.data(), write.data(), d, state);
    feedback = state.feedback;
    dampL = state.dampL;
    dampR = state.dampR;

    for (size_t e = 0; e < numTankElements; ++e)
    {
        const int position = tankPos[e];
        writeGuarded (store + tankOffset[e], tankLength[e], position, write[e]);
        tankPos[e] = position + 1 == tankLength[e] ? 0 : position + 1;
    }
}

void PlateVerb::storeTank (const TankPiece& piece, int n) noexcept
{
    float* store = tankStore.data();
    for (size_t e = 0; e < numTankElements; ++e)
    {
        storeIntoRing (store + tankOffset[e], tankLength[e], kRingGuard, tankPos[e], piece.write[e], n);
        const int next = tankPos[e] + n; // a piece is shorter than every ring
        tankPos[e] = next >= tankLength[e] ? next - tankLength[e] : next;
    }
    lfoPhase = piece.phaseAt[n - 1];
    if (piece.glides)
        for (size_t e = 0; e < numTankElements; ++e)
            tankDelay[e] = piece.delayAt[e][n - 1];
}

void PlateVerb::shapeOutput (const float* left, const float* right, float* outL, float* outR, int n) noexcept
{
    // SpaceOutput::process over the piece, with the tanh four frames at a time.
    float low = output.commonLow, stateL = output.stateL, stateR = output.stateR;
    alignas (16) float drivenL[kShortBlock], drivenR[kShortBlock];
    for (int j = 0; j < n; ++j)
    {
        float l = left[j], r = right[j];
        low += (0.5f * (l + r) - low) * midLowCoef;
        l -= low;
        r -= low;
        const float mid = 0.5f * (l + r);
        const float side = (l - r) * width;
        stateL += (mid + side - stateL) * outCoef;
        stateR += (mid - side - stateR) * outCoef;
        drivenL[j] = drive * stateL;
        drivenR[j] = drive * stateR;
    }
    output.commonLow = low;
    output.stateL = stateL;
    output.stateR = stateR;
    tanhOf (drivenL, outL, n);
    tanhOf (drivenR, outR, n);
}

void PlateVerb::followInput (const float* in, int n) noexcept
{
    float env = duckEnv;
    for (int j = 0; j < n; ++j)
        env = std::max (0.99965f * env, std::abs (in[j]));
    duckEnv = env;
}

void PlateVerb::duckAndMix (const float* in, float* outL, float* outR, int n) noexcept
{
    if (dryFree)
    {
        followInput (in, n);
        return;
    }
    float env = duckEnv;
    for (int j = 0; j < n; ++j)
    {
        env = std::max (0.99965f * env, std::abs (in[j]));
        const float duck = std::clamp (1.0f - 2.6f * duckDepth * env, 0.0f, 1.0f);
        outL[j] = mix * outL[j] * duck + (1.0f - mix) * in[j];
        outR[j] = mix * outR[j] * duck + (1.0f - mix) * in[j];
    }
    duckEnv = env;
}

void PlateVerb::idle (int n) noexcept
{
    pre.skip (n);
    for (auto& d : diffusers)
        d.skip (n);
    for (size_t e = 0; e < numTankElements; ++e)
        tankPos[e] = ringAdvance (tankPos[e], n, tankLength[e]);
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
