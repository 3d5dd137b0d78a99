// Pieces the six delay machines share: the decoding of their 8-entry vector, the paired rings
// (the house delay uses them too), the loop filter, the input ducker and the mid/side output stage.
// Header-only; nothing here allocates except MachineRings::prepare.
#pragma once

#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/LaneMath.h"
#include "dsp/Rings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvane
{
// tanh saturation that pushes positive swings harder than negative ones.
inline float asymSaturate (float x, float drive, float amount) noexcept
{
    float y = fastTanh (x * drive);
    if (amount > 0.001f)
    {
        const float k = y > 0.0f ? 1.0f + 0.45f * amount : 1.0f + 0.45f * amount * 0.35f;
        y = fastTanh (k * y) / fastTanh (k);
    }
    return y;
}

// fastTanh of four values side by side, in place.
inline void fastTanh4 (float (&x)[4]) noexcept
{
    fastTanhLanes<4> (x, x);
}

// Where the machines part ways in the shared stages. The tape machines work the time out in
// float and scale the wet by Mix and then by the duck gain; the digital ones work the time out in
// double and scale the wet by Mix x duck gain. Each keeps its own rounding, so each keeps its sound.
struct MachineFormat
{
    float shortestDelay = 2.0f;   // samples
    bool timeInDouble = false;    // ms to samples in double precision
    bool mixBeforeDuck = false;   // the vector ends Mix, Duck instead of Duck, Mix
    float sideGain = 2.0f;        // side = (L - R) / 2 x sideGain x Width
    bool saturate = true;         // tanh on the wet pair before Mix
    bool combinedWetGain = false; // wet x (Mix x duck gain) instead of wet x Mix x duck gain
};

// The controls every machine vector carries (entry 0 Time in ms, 1 Feedback, 2 Tone,
// 3 Character, 4 Movement, 5 Width, then Duck and Mix), held to their ranges, and the vector
// itself so that prepare can decode it again for the new rate.
struct MachineControls
{
    float values[8] {};
    // delaySamples is the time heard this sample; it glides to delayTarget over about 80 ms, as the
    // house delay does, so a TIME move bends the repeats instead of splicing them once per block.
    float delaySamples = 2.0f, delayTarget = 2.0f, delayGlide = 1.0f;
    bool delaySettled = false;
    float feedback = 0.0f, tone = 0.0f, character = 0.0f;
    float movement = 0.0f, width = 0.0f, duck = 0.0f, mix = 0.0f;

    // The time never drops below the format's shortest delay and stays four samples inside the ring.
    void decode (const float* v, double sampleRate, int ringLength, const MachineFormat& format) noexcept
    {
        if (v != values)
            std::copy (v, v + 8, values);
        const float d = format.timeInDouble ? (float) (v[0] * 0.001 * sampleRate) : v[0] * 0.001f * (float) sampleRate;
        delayTarget = d < format.shortestDelay ? format.shortestDelay : std::min (d, (float) (ringLength - 4));
        delayGlide = onePoleTime (kDelayGlideSeconds, sampleRate);
        if (! delaySettled)
        {
            delaySamples = delayTarget;
            delaySettled = true;
        }
        feedback = std::clamp (v[1], 0.0f, 0.95f);
        tone = std::clamp (v[2], 0.0f, 1.0f);
        character = std::clamp (v[3], 0.0f, 1.0f);
        movement = std::clamp (v[4], 0.0f, 1.0f);
        width = std::clamp (v[5], 0.0f, 1.0f);
        duck = std::clamp (v[format.mixBeforeDuck ? 7 : 6], 0.0f, 1.0f);
        mix = std::clamp (v[format.mixBeforeDuck ? 6 : 7], 0.0f, 1.0f);
    }

    static constexpr double kDelayGlideSeconds = 0.08;

    // Once per frame, before the taps are read.
    void glideDelay() noexcept { delaySamples += (delayTarget - delaySamples) * delayGlide; }

    // On reset: the time stands at its setting and the next setting after the reset is taken at once.
    void settleDelay() noexcept
    {
        delaySamples = delayTarget;
        delaySettled = false;
    }

    // Folds the wet pair to mid and side, widens, saturates and lays it over the dry share.
    void outputStage (float wetL, float wetR, float inL, float inR, float duckGain, const MachineFormat& format,
                      float& outL, float& outR) const noexcept
    {
        float l, r;
        widen (wetL, wetR, format, l, r);
        if (format.saturate)
        {
            l = fastTanh (l);
            r = fastTanh (r);
        }
        mixOutput (l, r, inL, inR, duckGain, format, outL, outR);
    }

    // The output stage in two halves, for a machine that runs the saturation with other tanh.
    void widen (float wetL, float wetR, const MachineFormat& format, float& l, float& r) const noexcept
    {
        const float mid = 0.5f * (wetL + wetR);
        const float side = 0.5f * (wetL - wetR) * format.sideGain * width;
        l = mid + side;
        r = mid - side;
    }

    void mixOutput (float l, float r, float inL, float inR, float duckGain, const MachineFormat& format,
                    float& outL, float& outR) const noexcept
    {
        if (format.combinedWetGain)
        {
            const float wet = mix * duckGain;
            outL = l * wet + (1.0f - mix) * inL;
            outR = r * wet + (1.0f - mix) * inR;
        }
        else
        {
            outL = l * mix * duckGain + (1.0f - mix) * inL;
            outR = r * mix * duckGain + (1.0f - mix) * inR;
        }
    }
};

// Pulls a machine's wet output down while the singer is loud: the follower holds the louder
// channel's peak and lets go by `release` per sample; `depth` sets how hard full Duck presses.
struct InputDucker
{
    float follower = 0.0f;

    float gain (float inL, float inR, float release, float depth, float duck) noexcept
    {
        follower = std::max (follower * release, std::max (std::abs (inL), std::abs (inR)));
        return std::clamp (1.0f - depth * follower * duck, 0.0f, 1.0f);
    }
};

// A machine's left and right rings, written together once per frame. Each ring is followed by a
// copy of its first sample, so the second tap of an interpolated read never wraps.
struct MachineRings
{
    std::vector<float> left, right;
    int length = 8;
    int writePos = 0;

    void prepare (int newLength)
    {
        length = newLength;
        left.assign ((size_t) length + 1, 0.0f);
        right.assign ((size_t) length + 1, 0.0f);
        writePos = 0;
    }

    void clear() noexcept
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        writePos = 0;
    }

    void skip (int n) noexcept { writePos = ringAdvance (writePos, n, length); }

    float readLeft (float delay) const noexcept { return read (left.data(), delay); }
    float readRight (float delay) const noexcept { return read (right.data(), delay); }

    void write (float l, float r) noexcept
    {
        left[(size_t) writePos] = l;
        right[(size_t) writePos] = r;
        if (writePos == 0)
        {
            left[(size_t) length] = l;
            right[(size_t) length] = r;
        }
        if (++writePos >= length)
            writePos = 0;
    }

private:
    // readInterpolated's taps and weights; a read that lands within one wrap of the ring needs no
    // wrap test for its second tap, anything else takes the general path.
    float read (const float* ring, float delay) const noexcept
    {
        float position = (float) writePos - delay;
        if (position < 0.0f)
            position += (float) length;
        if (! (position >= 0.0f && position < (float) length))
            return readInterpolated (ring, length, (float) writePos - delay);
        const auto i = (int) position;
        const float f = position - (float) i;
        return (1.0f - f) * ring[i] + f * ring[i + 1];
    }
};

// The regeneration of both channels: a low-pass, a one-pole low cut after it, then tanh. Both
// channels are filtered before either tanh, which lets the two calls overlap.
struct LoopFilter
{
    float lowPassL = 0.0f, lowPassR = 0.0f, lowCutL = 0.0f, lowCutR = 0.0f;

    void process (float xL, float xR, float lowPassCoef, float lowCutCoef, float& outL, float& outR) noexcept
    {
        filter (xL, xR, lowPassCoef, lowCutCoef, outL, outR);
        outL = fastTanh (outL);
        outR = fastTanh (outR);
    }

    // The filters alone: what goes into the tanh.
    void filter (float xL, float xR, float lowPassCoef, float lowCutCoef, float& outL, float& outR) noexcept
    {
        lowPassL += (xL - lowPassL) * lowPassCoef;
        lowPassR += (xR - lowPassR) * lowPassCoef;
        lowCutL += (lowPassL - lowCutL) * lowCutCoef;
        lowCutR += (lowPassR - lowCutR) * lowCutCoef;
        outL = lowPassL - lowCutL;
        outR = lowPassR - lowCutR;
    }
};

// asymSaturate with its drive and amount held for a block: the normalising tanh of each side's
// knee is worked out once, so a frame pays for two tanh instead of three. Gives exactly what
// asymSaturate gives for the same drive and amount.
struct AsymSaturator
{
    float drive = 1.0f;
    bool shaped = false;
    float kneeUp = 1.0f, kneeDown = 1.0f, normUp = 1.0f, normDown = 1.0f;

    void set (float newDrive, float amount) noexcept
    {
        drive = newDrive;
        shaped = amount > 0.001f;
        kneeUp = 1.0f + 0.45f * amount;
        kneeDown = 1.0f + 0.45f * amount * 0.35f;
        normUp = fastTanh (kneeUp);
        normDown = fastTanh (kneeDown);
    }

    float process (float x) const noexcept
    {
        const float y = fastTanh (x * drive);
        if (! shaped)
            return y;
        const bool up = y > 0.0f;
        return fastTanh ((up ? kneeUp : kneeDown) * y) / (up ? normUp : normDown);
    }
};

// Two saturators on two channels each, run as four lanes: lanes 0 and 1 through `a`, 2 and 3
// through `b`. Each lane gives exactly what its saturator's process() gives.
inline void asymSaturate4 (const AsymSaturator& a, const AsymSaturator& b, float (&x)[4]) noexcept
{
    const float drive[4] = { a.drive, a.drive, b.drive, b.drive };
    const float kneeUp[4] = { a.kneeUp, a.kneeUp, b.kneeUp, b.kneeUp };
    const float kneeDown[4] = { a.kneeDown, a.kneeDown, b.kneeDown, b.kneeDown };
    const float normUp[4] = { a.normUp, a.normUp, b.normUp, b.normUp };
    const float normDown[4] = { a.normDown, a.normDown, b.normDown, b.normDown };
    float y[4];
    for (int i = 0; i < 4; ++i)
        y[i] = x[i] * drive[i];
    fastTanh4 (y);
    float z[4];
    for (int i = 0; i < 4; ++i)
        z[i] = (y[i] > 0.0f ? kneeUp[i] : kneeDown[i]) * y[i];
    fastTanh4 (z);
    for (int i = 0; i < 4; ++i)
        z[i] = z[i] / (y[i] > 0.0f ? normUp[i] : normDown[i]);
    x[0] = a.shaped ? z[0] : y[0];
    x[1] = a.shaped ? z[1] : y[1];
    x[2] = b.shaped ? z[2] : y[2];
    x[3] = b.shaped ? z[3] : y[3];
}

// What one channel writes back into its ring: its own loop with crossFeed of the other's.
inline float crossFeedback (float own, float other, float crossFeed, float feedback) noexcept
{
    return ((1.0f - crossFeed) * own + crossFeed * other) * feedback;
}

// The output tone: a one-pole low-pass with the part above it added back by lift x Tone.
inline float outputTone (float x, float& lowPass, float coef, float lift, float tone) noexcept
{
    lowPass += (x - lowPass) * coef;
    return lowPass + (x - lowPass) * lift * tone;
}

// Two allpasses in series that smear one channel of a loop, blended in by the diffusion amount.
struct LoopDiffuser
{
    Allpass first, second;

    void prepare (double sampleRate, double firstSeconds, double secondSeconds)
    {
        first.prepare (length (firstSeconds, sampleRate));
        second.prepare (length (secondSeconds, sampleRate));
    }

    void reset() noexcept
    {
        first.reset();
        second.reset();
    }

    void setGain (float g) noexcept { first.gain = second.gain = g; }

    void skip (int n) noexcept
    {
        first.skip (n);
        second.skip (n);
    }

    float process (float x, float diffusion) noexcept
    {
        return (1.0f - diffusion) * x + diffusion * second.process (first.process (x));
    }

private:
    static int length (double seconds, double sampleRate) noexcept
    {
        const auto n = (int) (seconds * sampleRate);
        return n < 2 ? 1 : n;
    }
};
} // namespace morvane
