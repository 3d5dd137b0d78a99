// The wet filters as plain scalar code for one channel: the reference the stereo pair is held to.
#pragma once

#include <algorithm>
#include <cmath>

namespace morvane::test
{
// A low-pass followed by a high-pass for one channel (12 dB per octave each, resonance 0.65): two
// topology-preserving state-variable sections with the framework filter's coefficients and
// arithmetic. Cutoffs are recomputed only when they change; -1 means "not set yet".
struct ReferenceFilterPair
{
    struct Section
    {
        float g = 0.0f, h = 1.0f, gPlusR2 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;

        void setCutoff (double hz, double sampleRate) noexcept
        {
            constexpr float r2 = (float) (1.0 / 0.65f);
            g = (float) std::tan (3.14159265358979323846 * hz / sampleRate);
            h = (float) (1.0 / (1.0 + r2 * g + g * g));
            gPlusR2 = g + r2;
        }

        // Returns the high-pass output and leaves the low-pass one in lowOut.
        float step (float x, float& lowOut) noexcept
        {
            const float yHP = h * (x - s1 * gPlusR2 - s2);
            const float yBP = yHP * g + s1;
            s1 = yHP * g + yBP;
            const float yLP = yBP * g + s2;
            s2 = yBP * g + yLP;
            lowOut = yLP;
            return yHP;
        }
    };

    Section lowPass, highPass;
    float lastLowPassHz = -1.0f, lastHighPassHz = -1.0f;
    double sampleRate = 44100.0;
    float nyquistGuard = 21609.0f; // a cutoff at or above Nyquist would blow the filter up at low rates

    void prepare (double newSampleRate, int /*maxBlock*/, float lowPassHz, float highPassHz)
    {
        sampleRate = newSampleRate;
        lowPass = {};
        highPass = {};
        // the sections start at the framework filter's default corner until the first cutoffs arrive
        lowPass.setCutoff (1000.0, sampleRate);
        highPass.setCutoff (1000.0, sampleRate);
        nyquistGuard = (float) (0.49 * sampleRate);
        reset();
        setCutoffs (lowPassHz, highPassHz);
        lastLowPassHz = lastHighPassHz = -1.0f;
    }

    void reset() noexcept
    {
        lowPass.s1 = lowPass.s2 = highPass.s1 = highPass.s2 = 0.0f;
        lastLowPassHz = lastHighPassHz = -1.0f;
    }

    void setCutoffs (float lowPassHz, float highPassHz) noexcept
    {
        if (lowPassHz != lastLowPassHz)
        {
            lowPass.setCutoff (std::min (lowPassHz, nyquistGuard), sampleRate);
            lastLowPassHz = lowPassHz;
        }
        if (highPassHz != lastHighPassHz)
        {
            highPass.setCutoff (std::min (highPassHz, nyquistGuard), sampleRate);
            lastHighPassHz = highPassHz;
        }
    }

    float process (float x) noexcept
    {
        float low = 0.0f, unused = 0.0f;
        lowPass.step (x, low);
        return highPass.step (low, unused);
    }
};

} // namespace morvane::test
