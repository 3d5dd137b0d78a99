#pragma once

#include "delay/DelayMachine.h"
#include "delay/MachineCommon.h"
#include "dsp/Noise.h"

#include <cstdint>

namespace morvane
{
// "Reel Echo": a tape echo with a main and a half-time head, asymmetric tape saturation,
// wow, flutter and drift, hiss and occasional dropouts.
// Vector: 0 Time (ms), 1 Feedback, 2 Tone, 3 Character, 4 Movement, 5 Width, 6 Duck, 7 Mix.
class TapeEcho : public DelayMachine, private MachineControls
{
public:
    // The machine's description list: name, range and default of each vector entry, in order.
    static constexpr MachineParamInfo kDescription[8] = {
        { "Time", 1.0f, 2000.0f, 500.0f }, { "Feedback", 0.0f, 0.95f, 0.28f }, { "Tone", 0.0f, 1.0f, 0.55f },
        { "Character", 0.0f, 1.0f, 0.35f }, { "Movement", 0.0f, 1.0f, 0.2f }, { "Width", 0.0f, 1.0f, 0.45f },
        { "Duck", 0.0f, 1.0f, 0.15f }, { "Mix", 0.0f, 1.0f, 0.25f },
    };

    TapeEcho();

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const float* values) override;
    void processFrame (float inL, float inR, float& outL, float& outR) override;
    void idle (int n) noexcept override;

    int getRingLength() const noexcept { return rings.length; }
    float getDelaySamples() const noexcept { return delayTarget; }

private:
    static constexpr MachineFormat kFormat {};

    void stepDropout() noexcept;

    double sampleRate = 44100.0;
    AsymSaturator inputSaturator, feedbackSaturator;
    float noiseLevel = 0.0f, dropoutChance = 0.0f;
    float dropoutRecovery = 0.0009f, dropoutGlide = 0.01f;
    float loopLowPassCoef = 0.0f, loopLowCutCoef = 0.0f, outputCoef = 0.0f;
    float wowDepth = 0.0f, flutterDepth = 0.0f, driftDepth = 0.0f, spread = 0.0f, crossFeed = 0.0f;
    MachineRings rings;
    LoopFilter loop;
    float outLpL = 0.0f, outLpR = 0.0f;
    float lastMainL = 0.0f, lastMainR = 0.0f;
    float phaseWow = 0.0f, phaseWowSlow = 0.0f, phaseFlutter = 0.0f, phaseDrift = 0.0f;
    InputDucker ducker;
    float dropoutGain = 1.0f;
    float dropoutTarget = 1.0f;
    Lcg32 noise;

    float incWow = 0.0f, incWowSlow = 0.0f, incFlutter = 0.0f, incDrift = 0.0f;
};
} // namespace morvane
