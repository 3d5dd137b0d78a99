#include "reverb/ShimmerVerb.h"
#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/Float4.h"
#include "dsp/LaneMath.h"
#include "dsp/Smoothing.h"
#include "dsp/Rings.h"

#include <cmath>

namespace morvane
{
namespace
{
constexpr float lineMs[ShimmerVerb::numLines] = { 31.7f, 37.9f, 42.3f, 46.1f };
constexpr float lfoRates[ShimmerVerb::numLines] = { 0.07f, 0.11f, 0.17f, 0.23f };
constexpr float shifterReadOffset = 4.0f;
// The float right below 1: a phase above it has reached 1.
constexpr float kBelowOne = 1.0f - 0x1p-24f;

// A piece's frame count rounded up to whole groups of four: the lane loops work out that many.
inline int spanOf (int n) noexcept { return std::min ((n + 3) & ~3, kShortBlock); }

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

// readNear's two taps for four reads, one lane each: the samples at at[k] and the one after it,
// which the guard after every ring holds where at[k] is its last.
inline void tapPairs (const float* store, const float* at, Float4& before, Float4& after) noexcept
{
    Float4 a = Float4::loadPair (store + (int) at[0]);
    Float4 b = Float4::loadPair (store + (int) at[1]);
    Float4 c = Float4::loadPair (store + (int) at[2]);
    Float4 d = Float4::loadPair (store + (int) at[3]);
    transpose (a, b, c, d);
    before = a;
    after = b;
}
} // namespace

void ShimmerVerb::prepare (double sr)
{
    sampleRate = sr;
    lineGlide = onePoleTime (kLineGlideSeconds, sr);

    pre.prepare (4 + (int) std::floor (0.18 * sr));

    lineLength = 8 + (int) std::floor (0.14 * sr);
    lineStore.assign ((size_t) (numLines * (lineLength + kRingGuard)), 0.0f);
    for (int i = 0; i < numLines; ++i)
        lineOffset[(size_t) i] = (float) (i * (lineLength + kRingGuard));

    for (int i = 0; i < numDiffusers; ++i)
        diffusers[(size_t) i].prepare (std::max (1, (int) std::floor ((0.0043 + 0.0015 * i) * sr)));

    grain = std::max (512.0f, (float) (0.05 * sr));
    shiftLength = 16 + (int) std::floor (2.0f * grain);
    shiftRing.assign ((size_t) (shiftLength + kRingGuard), 0.0f);

    setParameters (params);
    reset();
}

void ShimmerVerb::reset() noexcept
{
    pre.clear();
    for (auto& d : diffusers)
        d.reset();
    std::fill (lineStore.begin(), lineStore.end(), 0.0f);
    lineWritePos = 0;
    lineDamp.fill (0.0f);
    for (int i = 0; i < numLines; ++i)
        linePhase[(size_t) i] = 0.25f * (float) i;
    lineDelay = lineTarget;
    settled = false;
    gliding = false;
    longestLinePiece = linePieceLimit();
    std::fill (shiftRing.begin(), shiftRing.end(), 0.0f);
    shiftWritePos = 0;
    shiftPhase = 0.0f;
    input = {};
    shiftHighState = shiftLow1 = shiftLow2 = 0.0f;
    output = {};
}

void ShimmerVerb::setParameters (const VerbParams& p) noexcept
{
    params = p;
    if (pre.ring.empty())
        return;

    const SpaceControls c (p);
    const float octaveShare = c.aux;
    const float sr = (float) sampleRate;

    preDelay = pre.delayFor (p.preDelayMs, sr);
    // A read of frame j reaches back to the sample (int) preDelay - 1 - j frames before it.
    preLead = std::clamp ((int) preDelay - 1, 0, kShortBlock);

    const float scale = 1.2f * c.size + 0.7f;
    float delaySum = 0.0f;
    for (size_t i = 0; i < numLines; ++i)
    {
        lineTarget[i] = std::clamp (scale * lineMs[i] * 0.001f * sr, 4.0f, (float) lineLength - 4.0f);
        if (! settled)
            lineDelay[i] = lineTarget[i];
        delaySum += lineTarget[i];
    }
    settled = true;
    gliding = stillGliding();

    decayTime = std::clamp (0.5f * std::exp (4.094f * c.decay), 0.5f, 30.0f);
    gain = std::clamp (std::pow (10.0f, -3.0f * (0.25f * delaySum) / sr / decayTime), 0.0f, 0.99f);
    shiftedLoopGain = (1.0f - 0.12f * octaveShare) * gain;
    octaveInjection = std::pow (octaveShare, 0.75f) * 0.42f;
    octaveOutput = 0.12f + 0.24f * octaveShare;

    for (auto& d : diffusers)
        d.gain = 0.5f + 0.3f * c.diffusion;

    dampCoef = onePoleHz (4500.0f + 7500.0f * c.damping, sampleRate);
    shiftLowCoef = onePoleHz (4500.0f + 5000.0f * c.damping, sampleRate);
    outLowCoef = onePoleHz (6500.0f + 7500.0f * c.damping, sampleRate);
    inHighCoef = onePoleHz (120.0, sampleRate);
    inLowCoef = onePoleHz (16000.0, sampleRate);
    shiftHighCoef = onePoleHz (320.0, sampleRate);
    outHighCoef = onePoleHz (190.0, sampleRate);

    excursion = 0.0016f * sr * c.modDepth;
    const float rateFactor = 1.5f * c.modDepth + 0.3f;
    for (size_t i = 0; i < numLines; ++i)
        lfoIncrement[i] = rateFactor * lfoRates[i] / sr;

    width = c.width;
    mix = c.mix;
    drive = c.drive;
    dryFree = mix == 1.0f;
    leadFrames = dryFree ? preLead : 0;
    longestLinePiece = linePieceLimit();
}

int ShimmerVerb::linePieceLimit() const noexcept
{
    // A line read at delay D of frame j of a piece takes samples D - 1 frames back and more, so D
    // must exceed the piece; the oscillators swing every delay by up to the excursion. A glide moves
    // each delay only from where it is towards its target, so the bound holds until the next setter.
    float reach = (float) kShortBlock;
    for (size_t i = 0; i < numLines; ++i)
        reach = std::min (reach, std::min (lineDelay[i], lineTarget[i]) - 1.01f * std::abs (excursion) - 2.0f);
    return reach >= 1.0f ? (int) reach : 1;
}

bool ShimmerVerb::stillGliding() const noexcept
{
    bool moving = false;
    for (size_t i = 0; i < numLines; ++i)
        moving = moving || lineDelay[i] + (lineTarget[i] - lineDelay[i]) * lineGlide != lineDelay[i];
    return moving;
}

void ShimmerVerb::render (float* outL, float* outR, int n) noexcept
{
    alignas (16) float d[kShortBlock];
    pre.readAhead (d, n, preDelay);
    renderFrom (d, outL, outR, n);
}

void ShimmerVerb::write (const float* in, int n) noexcept { morvane::storeInput (input, pre, in, n, inHighCoef, inLowCoef); }

void ShimmerVerb::process (const float* in, float* outL, float* outR, int n) noexcept
{
    for (int done = 0; done < n;)
    {
        const int m = std::min (kShortBlock, n - done);
        wetPiece (in + done, outL + done, outR + done, m);
        if (! dryFree)
            mixDry (in + done, outL + done, outR + done, m);
        done += m;
    }
}

void ShimmerVerb::processFrame (float inL, float inR, float& outL, float& outR) noexcept
{
    const float x = 0.5f * (inL + inR);
    float L, R;
    wetPiece (&x, &L, &R, 1);
    outL = mix * L + (1.0f - mix) * inL;
    outR = mix * R + (1.0f - mix) * inR;
}

void ShimmerVerb::wetPiece (const float* in, float* outL, float* outR, int n) noexcept
{
    alignas (16) float d[kShortBlock];
    inputThroughPreDelay (input, pre, in, d, n, preLead, preDelay, inHighCoef, inLowCoef);
    renderFrom (d, outL, outR, n);
}

void ShimmerVerb::renderFrom (float* d, float* outL, float* outR, int n) noexcept
{
    if (n == 1)
    {
        // A caller that hears each frame before it gives the next input pays for no piece.
        float x = d[0];
        for (auto& diffuser : diffusers)
            x = diffuser.process (x);
        float left, right;
        loopFrame (x, left, right);
        output.process (left, right, outHighCoef, width, outLowCoef, drive, outL[0], outR[0]);
        return;
    }
    diffuse (d, n);
    alignas (16) float left[kShortBlock], right[kShortBlock];
    runLoop (d, left, right, n);
    shapeOutput (left, right, outL, outR, n);
}

void ShimmerVerb::diffuse (float* d, int n) noexcept
{
    for (auto& diffuser : diffusers)
        diffuser.processBlock (d, n);
}

void ShimmerVerb::runLoop (const float* d, float* left, float* right, int n) noexcept
{
    // Every line read of a piece reaches back further than the piece, so the piece reads the lines
    // first and stores its line writes when it ends.
    for (int done = 0; done < n;)
    {
        const int m = std::min (n - done, longestLinePiece);
        readLines (m);
        shiftOctave (m);
        feedLines (d + done, left + done, right + done, m);
        done += m;
    }
}

void ShimmerVerb::readLines (int n) noexcept
{
    readLineFrames (n);
    // The reads again a line at a time, four frames by four lines per turn; the frames past n carry
    // leftovers that are never used.
    for (int j = 0; j < spanOf (n); j += 4)
    {
        auto a = Float4::load (piece.lineReads[j]), b = Float4::load (piece.lineReads[j + 1]);
        auto c = Float4::load (piece.lineReads[j + 2]), d = Float4::load (piece.lineReads[j + 3]);
        transpose (a, b, c, d);
        a.store (piece.reads[0] + j);
        b.store (piece.reads[1] + j);
        c.store (piece.reads[2] + j);
        d.store (piece.reads[3] + j);
    }
}

void ShimmerVerb::readLineFrames (int n) noexcept
{
    // Each frame takes a glide step, moves the oscillators on and reads the four rings at once, a
    // lane per line: readNear's wrap, taps and weights, then the damping low-pass.
    const Float4 one = Float4::expand (1.0f), zero = Float4::expand (0.0f), belowOne = Float4::expand (kBelowOne);
    const auto lengthF = (float) lineLength;
    const Float4 length = Float4::expand (lengthF), last = Float4::expand (lengthF - 1.0f);
    const Float4 offset = Float4::load (lineOffset.data()), increment = Float4::load (lfoIncrement.data());
    const Float4 target = Float4::load (lineTarget.data()), glide = Float4::expand (lineGlide);
    const Float4 depth = Float4::expand (excursion), coef = Float4::expand (dampCoef);
    Float4 delay = Float4::load (lineDelay.data()), phase = Float4::load (linePhase.data());
    Float4 damp = Float4::load (lineDamp.data());

    const float* store = lineStore.data();
    const bool glides = gliding;
    int w = lineWritePos;
    for (int j = 0; j < n; ++j)
    {
        if (glides)
            delay = delay + (target - delay) * glide;
        phase = phase + increment;
        phase = phase - onlyWhere (phase > belowOne, one); // phase >= 1
        // Every delay exceeds the excursion, so a read lies behind the write: only the wrap up.
        Float4 position = Float4::expand ((float) w) - (lanes::sinCycles (phase) * depth + delay);
        position = position + onlyWhere (position < zero, length);
        const Float4 whole = min (truncate (position), last);
        const Float4 fraction = position - whole;
        alignas (16) float at[numLines];
        (whole + offset).store (at);
        Float4 before, after;
        tapPairs (store, at, before, after);
        damp = damp + ((one - fraction) * before + fraction * after - damp) * coef;
        damp.store (piece.lineReads[j]);
        w = w + 1 == lineLength ? 0 : w + 1;
    }
    delay.store (lineDelay.data());
    phase.store (linePhase.data());
    damp.store (lineDamp.data());
}

void ShimmerVerb::loopFrame (float d, float& left, float& right) noexcept
{
    // What a piece of one frame does, with the shifter's ring and the lines written in place.
    readLineFrames (1);
    const float* r = piece.lineReads[0];
    float q = 0.25f * (r[0] + r[1] + r[2] + r[3]);
    shiftHighState += (q - shiftHighState) * shiftHighCoef;
    q -= shiftHighState;
    const float shifted = shiftFrame (q);
    shiftLow1 += (shifted - shiftLow1) * shiftLowCoef;
    shiftLow2 += (shiftLow1 - shiftLow2) * shiftLowCoef;
    const float X = fastTanh (shiftLow2);

    float writes[numLines];
    hadamardFeedback (r, 0.5f * shiftedLoopGain, octaveInjection * X + 0.25f * d, writes);
    float* store = lineStore.data();
    for (size_t i = 0; i < numLines; ++i)
        writeGuarded (store + (int) lineOffset[i], lineLength, lineWritePos, writes[i]);
    lineWritePos = lineWritePos + 1 == lineLength ? 0 : lineWritePos + 1;

    const float X2 = octaveOutput * X;
    left = r[0] - r[3] + X2;
    right = r[1] - r[2] + X2;
}

float ShimmerVerb::shiftFrame (float q) noexcept
{
    // shiftedFrames for one frame.
    shiftPhase += (1.0f - pitchRatio) / grain;
    if (shiftPhase < 0.0f)
        shiftPhase += 1.0f;
    float* ring = shiftRing.data();
    const int w = shiftWritePos;
    writeGuarded (ring, shiftLength, w, q);
    float otherPhase = shiftPhase;
    advancePhase (otherPhase, 0.5f);
    const float tapB = readNear (ring, shiftLength, (float) w - (grain * shiftPhase + shifterReadOffset));
    const float tapA = readNear (ring, shiftLength, (float) w - (grain * otherPhase + shifterReadOffset));
    const float window = 0.5f * (1.0f - cosCycles (shiftPhase));
    shiftWritePos = w + 1 == shiftLength ? 0 : w + 1;
    return tapB * window + tapA * (1.0f - window);
}

void ShimmerVerb::shiftOctave (int n) noexcept
{
    // The loop signal, its high-pass, the octave up, two low-passes and the tanh.
    const float* r0 = piece.reads[0];
    const float* r1 = piece.reads[1];
    const float* r2 = piece.reads[2];
    const float* r3 = piece.reads[3];
    float* q = piece.loop;
    alignas (16) float shifted[kShortBlock], low[kShortBlock];
    for (int j = 0; j < n; ++j)
        q[j] = 0.25f * (r0[j] + r1[j] + r2[j] + r3[j]);
    float high = shiftHighState;
    for (int j = 0; j < n; ++j)
    {
        high += (q[j] - high) * shiftHighCoef;
        q[j] -= high;
    }
    shiftHighState = high;

    shiftedFrames (q, shifted, n);

    float low1 = shiftLow1, low2 = shiftLow2;
    for (int j = 0; j < n; ++j)
    {
        low1 += (shifted[j] - low1) * shiftLowCoef;
        low2 += (low1 - low2) * shiftLowCoef;
        low[j] = low2;
    }
    shiftLow1 = low1;
    shiftLow2 = low2;
    tanhOf (low, piece.octave, n);
}

void ShimmerVerb::shiftedFrames (const float* q, float* shifted, int n) noexcept
{
    // Two grains read the ring at a delay that shrinks by one sample per sample (so the read runs
    // at twice the write speed: one octave up), half a grain apart, each faded out by a raised-cosine
    // window where its delay jumps back. Every read reaches at least three samples behind its own
    // frame's write and less than the ring behind the piece's, so the piece is written first.
    storeIntoRing (shiftRing.data(), shiftLength, kRingGuard, shiftWritePos, q, n);

    // The phases and write positions of the frames, on to whole groups of four.
    const int span = spanOf (n);
    const float step = (1.0f - pitchRatio) / grain;
    alignas (16) float phaseAt[kShortBlock], writeAt[kShortBlock];
    float p = shiftPhase;
    int w = shiftWritePos;
    for (int j = 0; j < span; ++j)
    {
        p += step;
        if (p < 0.0f)
            p += 1.0f;
        phaseAt[j] = p;
        writeAt[j] = (float) w;
        w = w + 1 == shiftLength ? 0 : w + 1;
    }
    shiftPhase = phaseAt[n - 1];
    shiftWritePos = ringAdvance (shiftWritePos, n, shiftLength);

    // readNear for both grains, four frames at a time. A read lies at least four samples behind
    // the write, so it can only need the wrap up from below.
    const Float4 one = Float4::expand (1.0f), zero = Float4::expand (0.0f), half = Float4::expand (0.5f);
    const Float4 quarter = Float4::expand (0.25f), belowOne = Float4::expand (kBelowOne);
    const Float4 grainF = Float4::expand (grain), readOffset = Float4::expand (shifterReadOffset);
    const auto lengthF = (float) shiftLength;
    const Float4 length = Float4::expand (lengthF), last = Float4::expand (lengthF - 1.0f);
    const auto tap = [&] (Float4 behind, Float4 writePos, const float* ring)
    {
        Float4 position = writePos - behind;
        position = position + onlyWhere (position < zero, length);
        const Float4 whole = min (truncate (position), last);
        const Float4 fraction = position - whole;
        alignas (16) float at[4];
        whole.store (at);
        Float4 before, after;
        tapPairs (ring, at, before, after);
        return (one - fraction) * before + fraction * after;
    };
    const float* ring = shiftRing.data();
    for (int j = 0; j < span; j += 4)
    {
        const Float4 phase = Float4::load (phaseAt + j), writePos = Float4::load (writeAt + j);
        Float4 other = phase + half;
        other = other - onlyWhere (other > belowOne, one); // other >= 1
        const Float4 tapB = tap (grainF * phase + readOffset, writePos, ring);
        const Float4 tapA = tap (grainF * other + readOffset, writePos, ring);
        const Float4 window = half * (one - lanes::sinCycles (phase + quarter)); // 1 - cos, halved
        (tapB * window + tapA * (one - window)).store (shifted + j);
    }
}

void ShimmerVerb::feedLines (const float* d, float* left, float* right, int n) noexcept
{
    // The Hadamard feedback with the octave and the diffused input on every line, and the output
    // pair; then the writes go into the rings.
    const float halfGain = 0.5f * shiftedLoopGain, injection = octaveInjection, toOutput = octaveOutput;
    const float* r0 = piece.reads[0];
    const float* r1 = piece.reads[1];
    const float* r2 = piece.reads[2];
    const float* r3 = piece.reads[3];
    const float* X = piece.octave;
    float* __restrict w0 = piece.writes[0];
    float* __restrict w1 = piece.writes[1];
    float* __restrict w2 = piece.writes[2];
    float* __restrict w3 = piece.writes[3];
    for (int j = 0; j < n; ++j)
    {
        const float Y = injection * X[j] + 0.25f * d[j];
        w0[j] = halfGain * (r0[j] + r1[j] + r2[j] + r3[j]) + Y;
        w1[j] = halfGain * (r0[j] - r1[j] + r2[j] - r3[j]) + Y;
        w2[j] = halfGain * (r0[j] + r1[j] - r2[j] - r3[j]) + Y;
        w3[j] = halfGain * (r0[j] - r1[j] - r2[j] + r3[j]) + Y;
        const float X2 = toOutput * X[j];
        left[j] = r0[j] - r3[j] + X2;
        right[j] = r1[j] - r2[j] + X2;
    }

    float* store = lineStore.data();
    for (size_t i = 0; i < numLines; ++i)
        storeIntoRing (store + (int) lineOffset[i], lineLength, kRingGuard, lineWritePos, piece.writes[i], n);
    const int next = lineWritePos + n; // a piece is shorter than every line
    lineWritePos = next >= lineLength ? next - lineLength : next;
}

void ShimmerVerb::shapeOutput (const float* left, const float* right, float* outL, float* outR, int n) noexcept
{
    // SpaceOutput::process over the piece, with the tanh four frames at a time.
    float low = output.commonLow, stateL = output.stateL, stateR = output.stateR;
    alignas (16) float drivenL[kShortBlock], drivenR[kShortBlock];
    for (int j = 0; j < n; ++j)
    {
        float l = left[j], r = right[j];
        low += (0.5f * (l + r) - low) * outHighCoef;
        l -= low;
        r -= low;
        const float mid = 0.5f * (l + r);
        const float side = (l - r) * width;
        stateL += (mid + side - stateL) * outLowCoef;
        stateR += (mid - side - stateR) * outLowCoef;
        drivenL[j] = drive * stateL;
        drivenR[j] = drive * stateR;
    }
    output.commonLow = low;
    output.stateL = stateL;
    output.stateR = stateR;
    tanhOf (drivenL, outL, n);
    tanhOf (drivenR, outR, n);
}

void ShimmerVerb::mixDry (const float* in, float* outL, float* outR, int n) const noexcept
{
    for (int j = 0; j < n; ++j)
    {
        outL[j] = mix * outL[j] + (1.0f - mix) * in[j];
        outR[j] = mix * outR[j] + (1.0f - mix) * in[j];
    }
}

void ShimmerVerb::idle (int n) noexcept
{
    for (int i = 0; i < n && gliding; ++i)
    {
        gliding = stillGliding();
        for (size_t l = 0; l < numLines; ++l)
            lineDelay[l] += (lineTarget[l] - lineDelay[l]) * lineGlide;
    }
    pre.skip (n);
    for (auto& d : diffusers)
        d.skip (n);
    lineWritePos = ringAdvance (lineWritePos, n, lineLength);
    shiftWritePos = ringAdvance (shiftWritePos, n, shiftLength);
    for (size_t l = 0; l < numLines; ++l)
        linePhase[l] = advancePhaseBy (linePhase[l], lfoIncrement[l], n);
    const float step = (1.0f - pitchRatio) / grain;
    for (int i = 0; i < n; ++i)
    {
        shiftPhase += step;
        if (shiftPhase < 0.0f)
            shiftPhase += 1.0f;
    }
}

} // namespace morvane
