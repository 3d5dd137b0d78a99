#pragma once

#include "dsp/Rings.h"
#include "reverb/ReverbCommon.h"
#include "reverb/ReverbSpace.h"

#include <array>
#include <vector>

namespace morvane
{
// Four-line feedback delay network with an octave-up grain shifter inside its loop (the
// "Shimmer" type). engineAux sets the octave share: how much of the shifted loop signal is fed
// back into the lines (each pass re-shifts it, so octaves stack) and added to the output.
class ShimmerVerb final : public ReverbSpace
{
public:
    static constexpr int numLines = 4;
    static constexpr int numDiffusers = 6;
    static constexpr float pitchRatio = 2.0f;

    void prepare (double sampleRate) override;
    void reset() noexcept override;
    void setParameters (const VerbParams& p) noexcept override;
    void processFrame (float inL, float inR, float& outL, float& outR) noexcept override;
    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    void idle (int n) noexcept;

    // Read-outs for the owner and for tests.
    double getSampleRate() const noexcept { return sampleRate; }
    int lineRingLength() const noexcept { return lineLength; }
    float lineDelaySamples (int line) const noexcept { return lines[(size_t) line].target; }
    int diffuserLength (int index) const noexcept { return diffusers[(size_t) index].length; }
    int preDelayRingLength() const noexcept { return pre.length(); }
    float preDelaySamples() const noexcept { return preDelay; }
    int shifterRingLength() const noexcept { return (int) shiftRing.size(); }
    float grainLength() const noexcept { return grain; }
    // Gain per pass before the octave share lowers it.
    float loopGain() const noexcept { return gain; }
    // Time for the network to lose 60 dB with the octave share at 0, seconds.
    float decaySeconds() const noexcept { return decayTime; }

private:
    double sampleRate = 44100.0;
    VerbParams params; // re-derived when prepare changes the rate

    PreDelayLine pre;
    float preDelay = 0.0f;

    std::array<Allpass, numDiffusers> diffusers;
    std::array<NetworkLine, numLines> lines;
    int lineLength = 0;
    std::array<float, numLines> lfoIncrement {};
    float excursion = 0.0f;
    float lineGlide = 1.0f;
    bool gliding = false; // some line length still on its way to the size's

    std::vector<float> shiftRing;
    int shiftWritePos = 0;
    float shiftPhase = 0.0f;
    float grain = 512.0f;

    float gain = 0.0f, decayTime = 0.5f;
    float shiftedLoopGain = 0.0f;   // (1 - 0.12 e) g
    float octaveInjection = 0.0f;   // e^0.75 * 0.42
    float octaveOutput = 0.12f;     // 0.12 + 0.24 e
    float width = 0.5f, mix = 1.0f, drive = 1.0f;

    float dampCoef = 0.0f, shiftLowCoef = 0.0f, outLowCoef = 0.0f;
    float inHighCoef = 0.0f, inLowCoef = 0.0f, shiftHighCoef = 0.0f, outHighCoef = 0.0f;

    InputBand input;
    float shiftHighState = 0.0f, shiftLow1 = 0.0f, shiftLow2 = 0.0f;
    SpaceOutput output;
};
} // namespace morvane
