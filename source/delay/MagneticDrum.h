#pragma once

#include "delay/DelayMachine.h"
#include "dsp/DspHelpers.h"

#include <vector>

namespace morvane
{
// "Magnetic Drum": a drum echo with three playback heads, a smeared (allpass-diffused)
// regeneration path, slow wow, a stereo wobble and a little mains hum.
// Vector: 0 Time (ms), 1 Feedback, 2 Tone, 3 Character, 4 Movement, 5 Width, 6 Duck, 7 Mix.
class MagneticDrum : public DelayMachine
{
public:
    MagneticDrum();

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const float* values) override;
    void processFrame (float inL, float inR, float& outL, float& outR) override;

    int getRingLength() const noexcept { return ringLength; }
    float getDelaySamples() const noexcept { return delaySamples; }

private:
    double sampleRate = 44100.0;
    float values[8] {};
    int ringLength = 8;
    float delaySamples = 2.0f, feedback = 0.0f, tone = 0.0f, character = 0.0f;
    float movement = 0.0f, width = 0.0f, duck = 0.0f, mix = 0.0f;
    float inputDrive = 0.0f, feedbackDrive = 0.0f, humLevel = 0.0f, diffusion = 0.0f;
    float loopLowPassCoef = 0.0f, loopLowCutCoef = 0.0f, outputCoef = 0.0f;
    float wowDepth = 0.0f, headSpread = 0.0f, wobbleDepth = 0.0f, crossFeed = 0.0f;
    std::vector<float> ringL, ringR;
    int writePosL = 0, writePosR = 0;
    float loopLpL = 0.0f, loopLpR = 0.0f, loopLcL = 0.0f, loopLcR = 0.0f, outLpL = 0.0f, outLpR = 0.0f;
    float lastHeadL = 0.0f, lastHeadR = 0.0f;
    float phaseWow = 0.0f, phaseWowSlow = 0.0f, phaseWobble = 0.0f, phaseHum = 0.0f;
    float follower = 0.0f;
    Allpass firstL, firstR, secondL, secondR;

    float incWow = 0.0f, incWowSlow = 0.0f, incWobble = 0.0f, incHum = 0.0f;
    float feedbackShape = 1.0f, feedbackNorm = 1.0f;
};
} // namespace morvane
