#pragma once

#include "delay/DelayMachine.h"
#include "dsp/DspHelpers.h"

#include <cstdint>
#include <vector>

namespace morvane
{
// "Tape Witness": a short slap tape with a driven, darkened input, wow and flutter and
// irregular drift kicks of the transport.
// Vector: 0 Time (ms), 1 Feedback, 2 Tone, 3 Character, 4 Movement, 5 Width, 6 Duck, 7 Mix.
class TapeWitness : public DelayMachine
{
public:
    TapeWitness();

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
    float preGain = 1.0f, inputDrive = 0.0f, feedbackDrive = 0.0f, noiseLevel = 0.0f;
    float inputLowPassCoef = 0.0f, loopLowPassCoef = 0.0f, loopLowCutCoef = 0.0f, outputCoef = 0.0f;
    float wowDepth = 0.0f, flutterDepth = 0.0f, driftDepth = 0.0f, spread = 0.0f, crossFeed = 0.0f;
    std::vector<float> ringL, ringR;
    int writePosL = 0, writePosR = 0;
    float inLpL = 0.0f, inLpR = 0.0f, loopLpL = 0.0f, loopLpR = 0.0f, loopLcL = 0.0f, loopLcR = 0.0f;
    float outLpL = 0.0f, outLpR = 0.0f;
    float phaseWow = 0.0f, phaseFlutter = 0.0f;
    float driftValue = 0.0f;
    float follower = 0.0f;
    int driftCountdown = 2000;
    Lcg32 noise;

    float incWow = 0.0f, incFlutter = 0.0f;
};
} // namespace morvane
