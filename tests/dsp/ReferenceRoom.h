// The room as it ran one frame at a time: input filter, pre-delay read before the frame's write,
// the four diffusers, then each line read, the Hadamard feedback and the line writes. The room that
// works in pieces must give its samples. The line and input pieces are copied in here so that the
// reference stays put while the engines' shared code moves.
#pragma once

#include "dsp/FastMath.h"
#include "dsp/Rings.h"
#include "dsp/Smoothing.h"
#include "dsp/Units.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace morvane::test
{
// Runs a four-line feedback delay network frame by frame. The input is high-passed at 120 Hz and
// low-passed, read from the pre-delay ring before the frame's sample is written, and sent through
// four allpasses of gain 0.6. Each line's modulated, damped read is then mixed through a 4×4
// Hadamard matrix with the diffused input and written back. prepare must run first; it sizes the
// rings and calls setSize and reset. setSize sets the target delays and the loop gain, and line
// delays glide towards new targets only while the shared gliding flag is set.
class ReferenceRoom
{
public:
    static constexpr int numLines = 4;

    void prepare (double sr)
    {
        sampleRate = sr;
        preRing.assign ((size_t) (4 + (int) std::floor (0.26 * sr)), 0.0f);
        // At 48000 Hz this gives 6248 samples; setSize caps every target at lineLength minus 4.
        lineLength = 8 + (int) std::floor (0.13 * sr);
        for (auto& line : lines)
            line.ring.assign ((size_t) lineLength, 0.0f);
        for (int i = 0; i < 4; ++i)
        {
            // Lengths of 4.3, 6.0, 7.7 and 9.4 ms, which is 206, 288, 369 and 451 samples at 48000
            // Hz.
            diffusers[(size_t) i].prepare (std::max (1, (int) std::floor ((0.0043 + 0.0017 * i) * sr)));
            diffusers[(size_t) i].gain = 0.6f;
        }
        for (int i = 0; i < numLines; ++i)
            lfoIncrement[(size_t) i] = (float) (lfoHz[i] / sr);
        // The LFO swing is 0.8 ms in samples, 38.4 at 48000 Hz.
        excursion = (float) (0.0008 * sr);
        loopCoef = onePoleHz (7500.0, sr);
        inputLowCoef = onePoleHz (15000.0, sr);
        inputHighCoef = onePoleHz (inputHighHz, sr);
        // Drops any scale set by setFilters before setSize recomputes the gain.
        decayScale = 1.0f;
        preDelay = (float) (0.012 * sr);
        lineGlide = onePoleTime (kLineGlideSeconds, sr);
        setSize (sizeControl);
        reset();
    }

    void reset() noexcept
    {
        std::fill (preRing.begin(), preRing.end(), 0.0f);
        preWritePos = 0;
        for (auto& d : diffusers)
            d.reset();
        for (int i = 0; i < numLines; ++i)
        {
            auto& line = lines[(size_t) i];
            std::fill (line.ring.begin(), line.ring.end(), 0.0f);
            line.writePos = 0;
            line.damp = 0.0f;
            line.phase = lfoStart[i];
            // Snaps each delay to its target and clears settled, so the next setSize also snaps
            // instead of gliding.
            line.delay = line.target;
            line.settled = false;
        }
        gliding = false;
        highState = lowState = 0.0f;
    }

    // Does not recompute gain; the new decay scale only takes effect at the next setSize.
    void setFilters (float loopHz, float inputHz, float newDecayScale) noexcept
    {
        loopCoef = onePoleHz (loopHz, sampleRate);
        inputLowCoef = onePoleHz (inputHz, sampleRate);
        inputHighCoef = onePoleHz (inputHighHz, sampleRate);
        decayScale = newDecayScale;
    }

    void setPreDelay (float ms) noexcept
    {
        const float samples = ms * 0.001f * (float) sampleRate;
        const float longest = (float) ((int) preRing.size() - 4);
        // Clamped to between 1 sample and the ring size minus 4; for example, 30 ms at 48000 Hz
        // gives 1440.
        preDelay = std::min (std::max (1.0f, samples), std::max (1.0f, longest));
    }

    void setSize (float s) noexcept
    {
        const float a = std::min (std::max (0.0f, s), 1.0f);
        sizeControl = a;
        // m runs from 0.6 to 1.8; at size 0.5 the first line targets 1.2 · 30.5 ms, which is
        // 1756.8 samples at 48000 Hz.
        const float m = 1.2f * a + 0.6f;
        const float longest = (float) std::max (4, lineLength - 4);
        float sum = 0.0f;
        for (int i = 0; i < numLines; ++i)
        {
            auto& line = lines[(size_t) i];
            line.target = std::min (std::max (4.0f, m * lineMs[i] * 0.001f * (float) sampleRate), longest);
            // The first call after reset jumps straight to the target; later calls leave the delay
            // to glide.
            if (! line.settled)
            {
                line.delay = line.target;
                line.settled = true;
            }
            sum += line.target;
        }
        gliding = false;
        // gliding is set when any line's next glide step would still change its delay.
        for (const auto& line : lines)
            gliding = gliding || line.stillGliding (lineGlide);
        // The gain is 10^-3 per mean line delay over the decay time, capped at 0.985. At size 0.5
        // the decay time is 1.54 s and the mean delay is 45.6 ms, which gives about 0.815.
        const float seconds = 0.4f * std::exp (2.7f * a) * decayScale;
        const float g = std::pow (10.0f, -3.0f * (sum / numLines) / (float) sampleRate / seconds);
        gain = std::clamp (g, 0.0f, 0.985f);
    }

    void processFrame (float x, float& outL, float& outR) noexcept
    {
        highState += (x - highState) * inputHighCoef;
        x -= highState;
        lowState += (x - lowState) * inputLowCoef;
        x = lowState;

        const int preLength = (int) preRing.size();
        // Reads before writing, so the delay counts only samples from earlier frames; preDelay is
        // at least 1.
        const float delayed = readInterpolated (preRing.data(), preLength, (float) preWritePos - preDelay);
        preRing[(size_t) preWritePos] = x;
        if (++preWritePos >= preLength)
            preWritePos = 0;

        float o = delayed;
        for (auto& d : diffusers)
            o = d.process (o);

        float r[numLines];
        for (int i = 0; i < numLines; ++i)
            r[i] = lines[(size_t) i].read (lineLength, lfoIncrement[(size_t) i], excursion, loopCoef, lineGlide, gliding);

        const float halfGain = 0.5f * gain, in = 0.3f * o;
        // Rows of ±1 scaled by 0.5 make an orthonormal matrix, so gain alone sets the loop decay;
        // each line also gets 0.3 of the diffused input.
        const float w[numLines] = { halfGain * (r[0] + r[1] + r[2] + r[3]) + in, halfGain * (r[0] - r[1] + r[2] - r[3]) + in,
                                    halfGain * (r[0] + r[1] - r[2] - r[3]) + in, halfGain * (r[0] - r[1] - r[2] + r[3]) + in };
        for (int i = 0; i < numLines; ++i)
            lines[(size_t) i].write (lineLength, w[i]);

        outL = r[0] - r[3];
        outR = r[1] - r[2];
    }

    void idle (int n) noexcept
    {
        preWritePos = ringAdvance (preWritePos, n, (int) preRing.size());
        for (auto& d : diffusers)
            d.skip (n);
        for (auto& line : lines)
            line.writePos = ringAdvance (line.writePos, n, lineLength);
        for (int i = 0; i < n; ++i)
            for (int l = 0; l < numLines; ++l)
                advancePhase (lines[(size_t) l].phase, lfoIncrement[(size_t) l]);
        // Stops early once no line still moves.
        for (int i = 0; i < n && gliding; ++i)
        {
            gliding = false;
            for (auto& line : lines)
            {
                gliding = gliding || line.stillGliding (lineGlide);
                line.delay += (line.target - line.delay) * lineGlide;
            }
        }
    }

    float preDelaySamples() const noexcept { return preDelay; }

private:
    static constexpr float lineMs[numLines] = { 30.5f, 36.3f, 40.9f, 44.3f };
    static constexpr float lfoHz[numLines] = { 0.07f, 0.11f, 0.16f, 0.23f };
    static constexpr float lfoStart[numLines] = { 0.0f, 0.25f, 0.5f, 0.75f };
    static constexpr float inputHighHz = 120.0f;

    struct Line
    {
        std::vector<float> ring;
        int writePos = 0;
        float damp = 0.0f, phase = 0.0f;
        float delay = 4.0f, target = 4.0f;
        bool settled = false;

        // True until the delay has converged in float, where one more step no longer changes it.
        bool stillGliding (float coef) const noexcept { return delay + (target - delay) * coef != delay; }

        float read (int length, float increment, float excursion, float dampCoef, float glideCoef, bool glides) noexcept
        {
            if (glides)
                delay += (target - delay) * glideCoef;
            advancePhase (phase, increment);
            // Reads behind the write position by the delay plus the sine swing.
            const float position = (float) writePos - (sinCycles (phase) * excursion + delay);
            const float v = readInterpolated (ring.data(), length, position);
            // The damping low-pass sits inside the loop, at loopCoef.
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

    double sampleRate = 44100.0;
    int lineLength = 0;
    std::vector<float> preRing;
    int preWritePos = 0;
    float preDelay = 1.0f;
    std::array<Allpass, 4> diffusers;
    std::array<Line, numLines> lines;
    std::array<float, numLines> lfoIncrement {};
    float sizeControl = 0.5f, lineGlide = 1.0f, decayScale = 1.0f, gain = 0.0f, excursion = 0.0f;
    bool gliding = false;
    float loopCoef = 0.0f, inputLowCoef = 0.0f, inputHighCoef = 0.0f;
    float highState = 0.0f, lowState = 0.0f;
};
} // namespace morvane::test
