// Pieces the reverb engines and the shimmer layer share: the input band, the plate and shimmer
// pre-delay, their parameter decoding and output stage, and the lines of the four-line networks.
// Header-only; nothing here allocates except the prepare calls.
#pragma once

#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/LaneMath.h"
#include "dsp/Smoothing.h"
#include "dsp/Rings.h"
#include "dsp/ShortBlock.h"
#include "reverb/ReverbSpace.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvane
{
// readInterpolated for the positions the engines read at, within one ring length either side of
// the ring: the same taps and weights, with one wrap instead of a loop.
inline float readNear (const float* ring, int length, float position) noexcept
{
    const auto len = (float) length;
    if (position < 0.0f)
        position += len;
    else if (position >= len)
        position -= len;
    auto i = (int) position;
    if (i >= length) // float rounding right below len
        i = length - 1;
    const float f = position - (float) i;
    const int j = (i + 1 == length) ? 0 : i + 1;
    return (1.0f - f) * ring[i] + f * ring[j];
}

// Samples repeated after the end of a guarded ring: its first two, so that a two-tap read never
// wraps, even where float rounding puts the position right on the end.
constexpr int kRingGuard = 2;

// readNear for a ring followed by kRingGuard samples, at a position from minus one ring length up
// to the ring's end: the same taps and weights, with the wrap left to the guard.
inline float readGuarded (const float* ring, float length, float position) noexcept
{
    position += (float) (position < 0.0f) * length;
    const auto i = (int) position;
    const float f = position - (float) i;
    return (1.0f - f) * ring[i] + f * ring[i + 1];
}

// A write to a guarded ring: the first samples are stored again after the end.
inline void writeGuarded (float* ring, int length, int position, float x) noexcept
{
    ring[position] = x;
    if (position < kRingGuard)
        ring[position + length] = x;
}

// True while a glide step of `delay` towards `target` would still change it: a glide that has come
// to rest stays put, so an engine can stop running it until the next length change.
inline bool stillGliding (const GlidingLength& g, float coef) noexcept
{
    return g.delay + (g.target - g.delay) * coef != g.delay;
}

// A one-pole high-pass followed by a one-pole low-pass.
struct InputBand
{
    float highState = 0.0f, lowState = 0.0f;

    float process (float x, float highCoef, float lowCoef) noexcept
    {
        highState += (x - highState) * highCoef;
        x -= highState;
        lowState += (x - lowState) * lowCoef;
        return lowState;
    }
};

// The pre-delay of the plate and shimmer engines. The sample is written before the read so that a
// pre-delay under one sample stays a short delay instead of reaching round to the oldest sample.
struct PreDelayLine
{
    std::vector<float> ring; // followed by kRingGuard samples
    int size = 0;
    int writePos = 0;

    void prepare (int length)
    {
        size = length;
        ring.assign ((size_t) (length + kRingGuard), 0.0f);
        writePos = 0;
    }

    void clear() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        writePos = 0;
    }

    int length() const noexcept { return size; }

    void skip (int n) noexcept { writePos = ringAdvance (writePos, n, size); }

    // Milliseconds to samples, held between 0 and four samples short of the ring.
    float delayFor (float ms, float sampleRate) const noexcept
    {
        return std::clamp (ms * 0.001f * sampleRate, 0.0f, (float) size - 4.0f);
    }

    float process (float x, float delay) noexcept
    {
        float* r = ring.data();
        const int len = size;
        const int w = writePos;
        writeGuarded (r, len, w, x);
        const float y = readGuarded (r, (float) len, (float) w - delay);
        writePos = w + 1 == len ? 0 : w + 1;
        return y;
    }

    // process() for a frame whose write position is clear of both ends: no guard sample to
    // store and no wrap on the way on.
    float processAwayFromEnds (float x, float delay) noexcept
    {
        float* r = ring.data();
        const int w = writePos;
        r[w] = x;
        const float y = readGuarded (r, (float) size, (float) w - delay);
        writePos = w + 1;
        return y;
    }

    // What process() will read at `delay` for the next n frames (n <= kShortBlock), each at the write
    // position it will have, before their inputs are written: the delay must reach back past them.
    // In three passes: the positions and weights, the taps, the interpolation.
    void readAhead (float* out, int n, float delay) const noexcept
    {
        const float* r = ring.data();
        const auto length = (float) size;
        alignas (16) int at[kShortBlock];
        alignas (16) float fraction[kShortBlock], before[kShortBlock], after[kShortBlock];
        for (int j = 0; j < n; ++j)
        {
            int w = writePos + j;
            w -= std::isless (w, size) ? 0 : size;
            float position = (float) w - delay;
            position += std::isless (position, 0.0f) ? length : 0.0f;
            const auto i = (int) position;
            fraction[j] = position - (float) i;
            at[j] = i;
        }
        for (int j = 0; j < n; ++j)
        {
            before[j] = r[at[j]];
            after[j] = r[at[j] + 1];
        }
        for (int j = 0; j < n; ++j)
            out[j] = (1.0f - fraction[j]) * before[j] + fraction[j] * after[j];
    }

    // Writes n frames (n <= kShortBlock) from the write position on, as n calls of process() would.
    void store (const float* x, int n) noexcept
    {
        storeIntoRing (ring.data(), size, kRingGuard, writePos, x, n);
        const int next = writePos + n;
        writePos = next >= size ? next - size : next;
    }
};

// An engine's input band, then its pre-delay, over n frames (n <= kShortBlock).
// storeInput: the frames whose output was read ahead (write() after render()).
inline void storeInput (InputBand& band, PreDelayLine& pre, const float* in, int n, float highCoef,
                        float lowCoef) noexcept
{
    alignas (16) float x[kShortBlock];
    for (int j = 0; j < n; ++j)
        x[j] = band.process (in[j], highCoef, lowCoef);
    pre.store (x, n);
}

// inputThroughPreDelay: frames whose input is known. Read ahead, then stored, where the delay reaches
// back past the piece (n <= lead); else a frame at a time, as each read then hears its own write.
inline void inputThroughPreDelay (InputBand& band, PreDelayLine& pre, const float* in, float* out, int n, int lead,
                                  float delay, float highCoef, float lowCoef) noexcept
{
    if (n <= lead)
    {
        pre.readAhead (out, n, delay);
        storeInput (band, pre, in, n, highCoef, lowCoef);
        return;
    }
    for (int j = 0; j < n; ++j)
        out[j] = pre.process (band.process (in[j], highCoef, lowCoef), delay);
}

// The VerbParams fields a ReverbSpace engine holds to 0..1, and its output drive as a gain.
struct SpaceControls
{
    float size, decay, damping, diffusion, modDepth, width, mix, aux, drive;

    explicit SpaceControls (const VerbParams& p) noexcept
        : size (std::clamp (p.size, 0.0f, 1.0f)),
          decay (std::clamp (p.decay, 0.0f, 1.0f)),
          damping (std::clamp (p.damping, 0.0f, 1.0f)),
          diffusion (std::clamp (p.diffusion, 0.0f, 1.0f)),
          modDepth (std::clamp (p.modDepth, 0.0f, 1.0f)),
          width (std::clamp (p.width, 0.0f, 1.0f)),
          mix (std::clamp (p.mix, 0.0f, 1.0f)),
          aux (std::clamp (p.engineAux, 0.0f, 1.0f)),
          drive (dbToGain (std::clamp (p.driveDb, -24.0f, 12.0f)))
    {
    }
};

// The output of the plate and shimmer engines: the lows common to both channels taken out, the
// side scaled by 2 x width, a low-pass per channel, then the drive into tanh.
struct SpaceOutput
{
    float commonLow = 0.0f, stateL = 0.0f, stateR = 0.0f;

    void process (float l, float r, float lowCutCoef, float width, float lowPassCoef, float drive,
                  float& outL, float& outR) noexcept
    {
        commonLow += (0.5f * (l + r) - commonLow) * lowCutCoef;
        l -= commonLow;
        r -= commonLow;
        const float mid = 0.5f * (l + r);
        const float side = (l - r) * width; // (l - r) / 2 * 2 width
        stateL += (mid + side - stateL) * lowPassCoef;
        stateR += (mid - side - stateR) * lowPassCoef;
        alignas (16) float driven[4] = { drive * stateL, drive * stateR, 0.0f, 0.0f };
        alignas (16) float bounded[4];
        fastTanhLanes<4> (driven, bounded);
        outL = bounded[0];
        outR = bounded[1];
    }
};

// One line of the four-line networks: a ring read at a slowly swept delay through a damping
// low-pass, written once per frame. All lines of a network share one ring length, passed in so
// that the per-sample loop reads it once.
struct NetworkLine : GlidingLength
{
    std::vector<float> ring;
    int writePos = 0;
    float damp = 0.0f;
    float phase = 0.0f;

    void prepare (int length) { ring.assign ((size_t) length, 0.0f); }

    void clear (float startPhase) noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        writePos = 0;
        damp = 0.0f;
        phase = startPhase;
        settle();
    }

    // The glide runs only while `gliding`; a glide at rest changes nothing.
    float read (int length, float increment, float excursion, float dampCoef, float glideCoef, bool gliding) noexcept
    {
        if (gliding)
            glide (glideCoef);
        advancePhase (phase, increment);
        const float position = (float) writePos - (sinCycles (phase) * excursion + delay);
        const float v = readNear (ring.data(), length, position);
        damp += (v - damp) * dampCoef;
        return damp;
    }

    void write (int length, float x) noexcept
    {
        ring[(size_t) writePos] = x;
        if (++writePos >= length)
            writePos = 0;
    }
};

// The four-line feedback matrix: halfGain times the 4 x 4 Hadamard mix of r, plus the input on every line.
inline void hadamardFeedback (const float* r, float halfGain, float in, float* w) noexcept
{
    w[0] = halfGain * (r[0] + r[1] + r[2] + r[3]) + in;
    w[1] = halfGain * (r[0] - r[1] + r[2] - r[3]) + in;
    w[2] = halfGain * (r[0] + r[1] - r[2] - r[3]) + in;
    w[3] = halfGain * (r[0] - r[1] - r[2] + r[3]) + in;
}
} // namespace morvane
