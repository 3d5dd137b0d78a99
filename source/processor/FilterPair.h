#pragma once

#include <juce_dsp/juce_dsp.h>

namespace morvane
{
// A low-pass followed by a high-pass for one channel (12 dB per octave each, resonance 0.65).
// Cutoffs are recomputed only when they change; -1 means "not set yet".
struct FilterPair
{
    juce::dsp::StateVariableTPTFilter<float> lowPass, highPass;
    float lastLowPassHz = -1.0f, lastHighPassHz = -1.0f;
    float nyquistGuard = 21609.0f; // a cutoff at or above Nyquist would blow the filter up at low rates

    void prepare (double sampleRate, int maxBlock, float lowPassHz, float highPassHz)
    {
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, maxBlock), 1 };
        lowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        lowPass.setResonance (0.65f);
        highPass.setResonance (0.65f);
        lowPass.prepare (spec);
        highPass.prepare (spec);
        nyquistGuard = (float) (0.49 * sampleRate);
        reset();
        setCutoffs (lowPassHz, highPassHz);
        lastLowPassHz = lastHighPassHz = -1.0f;
    }

    void reset() noexcept
    {
        lowPass.reset();
        highPass.reset();
        lastLowPassHz = lastHighPassHz = -1.0f;
    }

    void setCutoffs (float lowPassHz, float highPassHz) noexcept
    {
        if (lowPassHz != lastLowPassHz)
        {
            lowPass.setCutoffFrequency (juce::jmin (lowPassHz, nyquistGuard));
            lastLowPassHz = lowPassHz;
        }
        if (highPassHz != lastHighPassHz)
        {
            highPass.setCutoffFrequency (juce::jmin (highPassHz, nyquistGuard));
            lastHighPassHz = highPassHz;
        }
    }

    float process (float x) noexcept { return highPass.processSample (0, lowPass.processSample (0, x)); }
};
} // namespace morvane
