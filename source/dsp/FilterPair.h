#pragma once

#include "dsp/Float4.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
// The coefficients of one topology-preserving state-variable section (resonance 0.65), as the
// framework's filter derives them.
struct SvfCoefficients
{
    float g = 0.0f, h = 1.0f, gPlusR2 = 0.0f;

    static SvfCoefficients forCutoff (double hz, double sampleRate) noexcept
    {
        constexpr float r2 = (float) (1.0 / 0.65f);
        SvfCoefficients c;
        c.g = (float) std::tan (3.14159265358979323846 * hz / sampleRate);
        c.h = (float) (1.0 / (1.0 + r2 * c.g + c.g * c.g));
        c.gPlusR2 = c.g + r2;
        return c;
    }
};

// A low-pass followed by a high-pass (12 dB per octave each) for a stereo signal: both channels share
// the cutoffs and run the same arithmetic side by side. Cutoffs are recomputed only when they change. The two channels ride in the first two lanes
// of a Float4 (the other two carry silence), so every step is one packed instruction.
// setCutoffs on the control grid, process on the audio thread; nothing allocates.
struct StereoFilterPair
{
    struct Section
    {
        Float4 g = Float4::expand (0.0f), h = Float4::expand (1.0f), gPlusR2 = Float4::expand (0.0f);
        Float4 s1 = Float4::expand (0.0f), s2 = Float4::expand (0.0f);

        void setCutoff (double hz, double sampleRate) noexcept
        {
            const auto c = SvfCoefficients::forCutoff (hz, sampleRate);
            g = Float4::expand (c.g);
            h = Float4::expand (c.h);
            gPlusR2 = Float4::expand (c.gPlusR2);
        }

        // x in, the low-pass (lowPass true) or high-pass output out.
        template <bool lowPass>
        Float4 step (Float4 x) noexcept
        {
            const Float4 yHP = h * (x - s1 * gPlusR2 - s2);
            const Float4 yBP = yHP * g + s1;
            s1 = yHP * g + yBP;
            const Float4 yLP = yBP * g + s2;
            s2 = yBP * g + yLP;
            return lowPass ? yLP : yHP;
        }
    };

    Section lowPass, highPass;
    float lastLowPassHz = -1.0f, lastHighPassHz = -1.0f;
    double sampleRate = 44100.0;
    float nyquistGuard = 21609.0f;

    void prepare (double newSampleRate, float lowPassHz, float highPassHz)
    {
        sampleRate = newSampleRate;
        lowPass = {};
        highPass = {};
        lowPass.setCutoff (1000.0, sampleRate);
        highPass.setCutoff (1000.0, sampleRate);
        nyquistGuard = (float) (0.49 * sampleRate);
        reset();
        setCutoffs (lowPassHz, highPassHz);
        lastLowPassHz = lastHighPassHz = -1.0f;
    }

    void reset() noexcept
    {
        lowPass.s1 = lowPass.s2 = highPass.s1 = highPass.s2 = Float4::expand (0.0f);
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

    void process (float& left, float& right) noexcept
    {
        alignas (16) float x[4] { left, right };
        const Float4 y = highPass.step<false> (lowPass.step<true> (Float4::load (x)));
        y.store (x);
        left = x[0];
        right = x[1];
    }
};
} // namespace morvane
