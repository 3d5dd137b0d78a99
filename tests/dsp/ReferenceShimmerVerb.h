// The shimmer network as plain scalar code, one frame and one line at a time with every ring read
// wrapped on its own: the block network must give the same samples.
#pragma once

#include "dsp/FastMath.h"
#include "dsp/Rings.h"
#include "dsp/Smoothing.h"
#include "dsp/Units.h"
#include "reverb/ReverbCommon.h"
#include "reverb/ReverbSpace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace morvane::test
{
// Reverb with an octave-up shimmer. A mono input runs through a pre-delay and six allpasses into
// four damped, LFO-modulated delay lines. The average of the lines is pitch-shifted up an octave
// and fed back into every line through a sum-difference matrix, and is also added to the stereo
// output.
class ReferenceShimmerVerb
{
public:
    static constexpr int numLines = 4;

    void prepare (double sr)
    {
        sampleRate = sr;
        lineGlide = onePoleTime (kLineGlideSeconds, sr);
        // Pre-delay ring: 4 + floor(0.18 * sr) samples, which is 8644 at 48 kHz. setParameters
        // clamps the pre-delay to size - 4.
        pre.assign ((size_t) (4 + (int) std::floor (0.18 * sr)), 0.0f);
        // Each line's ring holds 0.14 s plus 8 samples. setParameters clamps every line length to
        // between 4 and lineLength - 4.
        lineLength = 8 + (int) std::floor (0.14 * sr);
        for (auto& line : lines)
            line.ring.assign ((size_t) lineLength, 0.0f);
        for (int i = 0; i < 6; ++i)
            diffusers[(size_t) i].prepare (std::max (1, (int) std::floor ((0.0043 + 0.0015 * i) * sr)));
        // The grain is 50 ms but never less than 512 samples (2400 at 48 kHz). The shift ring
        // holds two grains plus 16 samples, so the longest read, grain * phase + 4 with phase
        // below 1, stays inside it.
        grain = std::max (512.0f, (float) (0.05 * sr));
        shiftRing.assign ((size_t) (16 + (int) std::floor (2.0f * grain)), 0.0f);
        // The stored parameters are derived again now that the rings exist, because setParameters
        // returns early while pre is empty.
        setParameters (params);
        reset();
    }

    void reset()
    {
        std::fill (pre.begin(), pre.end(), 0.0f);
        preWrite = 0;
        for (auto& d : diffusers)
            d.reset();
        for (int i = 0; i < numLines; ++i)
        {
            auto& line = lines[(size_t) i];
            std::fill (line.ring.begin(), line.ring.end(), 0.0f);
            line.writePos = 0;
            line.damp = 0.0f;
            // The LFOs of the four lines start a quarter cycle apart: 0, 0.25, 0.5 and 0.75.
            line.phase = 0.25f * (float) i;
            line.settle();
        }
        gliding = false;
        std::fill (shiftRing.begin(), shiftRing.end(), 0.0f);
        shiftWrite = 0;
        shiftPhase = 0.0f;
        input = {};
        shiftHigh = shiftLow1 = shiftLow2 = 0.0f;
        commonLow = stateL = stateR = 0.0f;
    }

    void setParameters (const VerbParams& p)
    {
        params = p;
        if (pre.empty())
            return;
        static constexpr float lineMs[numLines] = { 31.7f, 37.9f, 42.3f, 46.1f };
        static constexpr float lfoRates[numLines] = { 0.07f, 0.11f, 0.17f, 0.23f };
        const SpaceControls c (p);
        const float sr = (float) sampleRate;
        // The pre-delay is given in ms and converted to samples. For example, 20 ms at 48 kHz is
        // 960 samples.
        preDelay = std::clamp (p.preDelayMs * 0.001f * sr, 0.0f, (float) pre.size() - 4.0f);

        const float scale = 1.2f * c.size + 0.7f;
        float delaySum = 0.0f;
        for (int i = 0; i < numLines; ++i)
        {
            auto& line = lines[(size_t) i];
            // All four lines are scaled by the same factor, 1.2 * size + 0.7. Their sum, delaySum,
            // sets the feedback gain below.
            line.setLength (std::clamp (scale * lineMs[i] * 0.001f * sr, 4.0f, (float) lineLength - 4.0f));
            delaySum += line.target;
        }
        gliding = false;
        for (const auto& line : lines)
            gliding = gliding || line.delay + (line.target - line.delay) * lineGlide != line.delay;

        // The decay control maps exponentially onto 0.5..30 s: c.decay of 0 gives 0.5 s and 1
        // gives 0.5 * e^4.094, about 30 s.
        const float decayTime = std::clamp (0.5f * std::exp (4.094f * c.decay), 0.5f, 30.0f);
        // The mean line delay in seconds, divided by the decay time, sets a gain that loses 60 dB
        // over decayTime. The gain is capped at 0.99.
        const float gain = std::clamp (std::pow (10.0f, -3.0f * (0.25f * delaySum) / sr / decayTime), 0.0f, 0.99f);
        shiftedLoopGain = (1.0f - 0.12f * c.aux) * gain;
        octaveInjection = std::pow (c.aux, 0.75f) * 0.42f;
        octaveOutput = 0.12f + 0.24f * c.aux;
        for (auto& d : diffusers)
            d.gain = 0.5f + 0.3f * c.diffusion;

        dampCoef = onePoleHz (4500.0f + 7500.0f * c.damping, sampleRate);
        shiftLowCoef = onePoleHz (4500.0f + 5000.0f * c.damping, sampleRate);
        outLowCoef = onePoleHz (6500.0f + 7500.0f * c.damping, sampleRate);
        inHighCoef = onePoleHz (120.0, sampleRate);
        inLowCoef = onePoleHz (16000.0, sampleRate);
        shiftHighCoef = onePoleHz (320.0, sampleRate);
        outHighCoef = onePoleHz (190.0, sampleRate);

        // The LFO moves each read by up to 1.6 ms times modDepth, which is 76.8 samples at 48 kHz
        // with modDepth 1.
        excursion = 0.0016f * sr * c.modDepth;
        const float rateFactor = 1.5f * c.modDepth + 0.3f;
        for (int i = 0; i < numLines; ++i)
            lfoIncrement[(size_t) i] = rateFactor * lfoRates[i] / sr;
        width = c.width;
        mix = c.mix;
        drive = c.drive;
    }

    void processFrame (float inL, float inR, float& outL, float& outR)
    {
        // Both channels are summed to mono and band-limited with one-pole coefficients at 120 Hz
        // and 16 kHz before the pre-delay.
        const float x = input.process (0.5f * (inL + inR), inHighCoef, inLowCoef);
        pre[(size_t) preWrite] = x;
        // The read happens after the write, so a pre-delay of 0 returns the current sample.
        float n = readInterpolated (pre, (float) preWrite - preDelay);
        if (++preWrite >= (int) pre.size())
            preWrite = 0;
        for (auto& d : diffusers)
            n = d.process (n);

        float r[numLines];
        for (int i = 0; i < numLines; ++i)
        {
            auto& line = lines[(size_t) i];
            if (gliding)
                line.glide (lineGlide);
            advancePhase (line.phase, lfoIncrement[(size_t) i]);
            // Each line is read at its delay plus the LFO offset, then passed through a one-pole
            // lowpass whose corner follows the damping control.
            const float v = readInterpolated (line.ring, (float) line.writePos - (sinCycles (line.phase) * excursion + line.delay));
            line.damp += (v - line.damp) * dampCoef;
            r[i] = line.damp;
        }

        float q = 0.25f * (r[0] + r[1] + r[2] + r[3]);
        // A 320 Hz one-pole lowpass is subtracted from the average, which removes the lows before
        // the pitch shift.
        shiftHigh += (q - shiftHigh) * shiftHighCoef;
        q -= shiftHigh;

        // Two grains half a grain apart, each read at a delay that shrinks by a sample per sample.
        shiftPhase += (1.0f - 2.0f) / grain;
        if (shiftPhase < 0.0f)
            shiftPhase += 1.0f;
        shiftRing[(size_t) shiftWrite] = q;
        float otherPhase = shiftPhase;
        advancePhase (otherPhase, 0.5f);
        const float tapB = readInterpolated (shiftRing, (float) shiftWrite - (grain * shiftPhase + 4.0f));
        const float tapA = readInterpolated (shiftRing, (float) shiftWrite - (grain * otherPhase + 4.0f));
        // w is a Hann window on shiftPhase. At phase 0, where tapB's delay jumps, w is 0, so tapB
        // is silent. At phase 0.5 tapA's phase wraps and its weight 1 - w is 0, so each jump is
        // hidden.
        const float w = 0.5f * (1.0f - cosCycles (shiftPhase));
        const float shifted = tapB * w + tapA * (1.0f - w);
        if (++shiftWrite >= (int) shiftRing.size())
            shiftWrite = 0;

        shiftLow1 += (shifted - shiftLow1) * shiftLowCoef;
        shiftLow2 += (shiftLow1 - shiftLow2) * shiftLowCoef;
        // The shifted signal is lowpassed twice, then fastTanh keeps it bounded before it goes
        // back into the loop.
        const float X = fastTanh (shiftLow2);

        const float Y = octaveInjection * X + 0.25f * n;
        const float h = 0.5f * shiftedLoopGain;
        // These four rows of signs are orthogonal, so scaling them by 0.5 keeps the energy. The
        // loop gain is therefore shiftedLoopGain, and every line receives the same injection Y.
        const float writes[numLines] = { h * (r[0] + r[1] + r[2] + r[3]) + Y, h * (r[0] - r[1] + r[2] - r[3]) + Y,
                                         h * (r[0] + r[1] - r[2] - r[3]) + Y, h * (r[0] - r[1] - r[2] + r[3]) + Y };
        for (int i = 0; i < numLines; ++i)
        {
            auto& line = lines[(size_t) i];
            line.ring[(size_t) line.writePos] = writes[i];
            if (++line.writePos >= lineLength)
                line.writePos = 0;
        }

        const float X2 = octaveOutput * X;
        float l = r[0] - r[3] + X2, rr = r[1] - r[2] + X2;
        // A 190 Hz one-pole lowpass of the mid is subtracted from both sides, which removes low
        // end from the common signal only.
        commonLow += (0.5f * (l + rr) - commonLow) * outHighCoef;
        l -= commonLow;
        rr -= commonLow;
        const float mid = 0.5f * (l + rr);
        const float side = (l - rr) * width;
        stateL += (mid + side - stateL) * outLowCoef;
        stateR += (mid - side - stateR) * outLowCoef;
        const float L = fastTanh (drive * stateL);
        const float R = fastTanh (drive * stateR);

        outL = mix * L + (1.0f - mix) * inL;
        outR = mix * R + (1.0f - mix) * inR;
    }

    // What runs without input moves on by n frames; the rings and filters keep what they hold.
    void idle (int n)
    {
        // Gliding advances one step per frame and stops as soon as no line would move, just as
        // processFrame's test does.
        for (int i = 0; i < n && gliding; ++i)
        {
            gliding = false;
            for (auto& line : lines)
            {
                gliding = gliding || line.delay + (line.target - line.delay) * lineGlide != line.delay;
                line.glide (lineGlide);
            }
        }
        preWrite = ringAdvance (preWrite, n, (int) pre.size());
        for (auto& d : diffusers)
            d.skip (n);
        for (auto& line : lines)
            line.writePos = ringAdvance (line.writePos, n, lineLength);
        shiftWrite = ringAdvance (shiftWrite, n, (int) shiftRing.size());
        // The phases advance frame by frame rather than in one jump, so float rounding matches n
        // calls to processFrame.
        for (int i = 0; i < n; ++i)
        {
            for (int l = 0; l < numLines; ++l)
                advancePhase (lines[(size_t) l].phase, lfoIncrement[(size_t) l]);
            shiftPhase += (1.0f - 2.0f) / grain;
            if (shiftPhase < 0.0f)
                shiftPhase += 1.0f;
        }
    }

private:
    struct Line : GlidingLength
    {
        std::vector<float> ring;
        int writePos = 0;
        float damp = 0.0f, phase = 0.0f;
    };

    double sampleRate = 44100.0;
    float lineGlide = 1.0f;
    VerbParams params;
    std::vector<float> pre;
    int preWrite = 0;
    float preDelay = 0.0f;
    std::array<Allpass, 6> diffusers;
    std::array<Line, numLines> lines;
    int lineLength = 0;
    bool gliding = false;
    std::array<float, numLines> lfoIncrement {};
    float excursion = 0.0f;
    std::vector<float> shiftRing;
    int shiftWrite = 0;
    float shiftPhase = 0.0f, grain = 512.0f;
    float shiftedLoopGain = 0.0f, octaveInjection = 0.0f, octaveOutput = 0.12f;
    float width = 0.5f, mix = 1.0f, drive = 1.0f;
    float dampCoef = 0.0f, shiftLowCoef = 0.0f, outLowCoef = 0.0f;
    float inHighCoef = 0.0f, inLowCoef = 0.0f, shiftHighCoef = 0.0f, outHighCoef = 0.0f;
    InputBand input;
    float shiftHigh = 0.0f, shiftLow1 = 0.0f, shiftLow2 = 0.0f;
    float commonLow = 0.0f, stateL = 0.0f, stateR = 0.0f;
};
} // namespace morvane::test
