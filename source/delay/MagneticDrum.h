#pragma once

#include "delay/DelayMachine.h"
#include "delay/MachineCommon.h"


namespace morvane
{
// "Magnetic Drum": a drum echo with three playback heads, a smeared (allpass-diffused)
// regeneration path, slow wow, a stereo wobble and a little mains hum.
// Vector: 0 Time (ms), 1 Feedback, 2 Tone, 3 Character, 4 Movement, 5 Width, 6 Duck, 7 Mix.
class MagneticDrum : public DelayMachine, private MachineControls
{
public:
    // The machine's description list: name, range and default of each vector entry, in order.
    static constexpr MachineParamInfo kDescription[8] = {
        { "Time", 1.0f, 2000.0f, 500.0f }, { "Feedback", 0.0f, 0.95f, 0.32f }, { "Tone", 0.0f, 1.0f, 0.5f },
        { "Character", 0.0f, 1.0f, 0.4f }, { "Movement", 0.0f, 1.0f, 0.25f }, { "Width", 0.0f, 1.0f, 0.5f },
        { "Duck", 0.0f, 1.0f, 0.15f }, { "Mix", 0.0f, 1.0f, 0.25f },
    };

    MagneticDrum();

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const float* values) override;
    void processFrame (float inL, float inR, float& outL, float& outR) override;
    void idle (int n) noexcept override;

    int getRingLength() const noexcept { return rings.length; }
    float getDelaySamples() const noexcept { return delayTarget; }

private:
    static constexpr MachineFormat kFormat {};

    double sampleRate = 44100.0;
    AsymSaturator inputSaturator;
    float feedbackDrive = 0.0f, humLevel = 0.0f, diffusion = 0.0f;
    float loopLowPassCoef = 0.0f, loopLowCutCoef = 0.0f, outputCoef = 0.0f;
    float wowDepth = 0.0f, headSpread = 0.0f, wobbleDepth = 0.0f, crossFeed = 0.0f;
    float head2Offset = 7.0f, head3Offset = 13.0f; // the heads' fixed stagger, 7 and 13 samples at 48 kHz
    MachineRings rings;
    LoopFilter loop;
    float outLpL = 0.0f, outLpR = 0.0f;
    float lastHeadL = 0.0f, lastHeadR = 0.0f;
    float phaseWow = 0.0f, phaseWowSlow = 0.0f, phaseWobble = 0.0f, phaseHum = 0.0f;
    InputDucker ducker;
    LoopDiffuser diffuserL, diffuserR;

    float incWow = 0.0f, incWowSlow = 0.0f, incWobble = 0.0f, incHum = 0.0f;
    float feedbackShape = 1.0f, feedbackNorm = 1.0f;
};
} // namespace morvane
