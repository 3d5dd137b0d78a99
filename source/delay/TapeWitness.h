#pragma once

#include "delay/DelayMachine.h"
#include "delay/MachineCommon.h"
#include "dsp/Noise.h"

#include <cstdint>

namespace morvane
{
// "Tape Witness": a short slap tape with a driven, darkened input, wow and flutter and
// irregular drift kicks of the transport.
// Vector: 0 Time (ms), 1 Feedback, 2 Tone, 3 Character, 4 Movement, 5 Width, 6 Duck, 7 Mix.
class TapeWitness : public DelayMachine, private MachineControls
{
public:
    // The machine's description list: name, range and default of each vector entry, in order.
    static constexpr MachineParamInfo kDescription[8] = {
        { "Time", 1.0f, 2000.0f, 300.0f }, { "Feedback", 0.0f, 0.95f, 0.3f }, { "Tone", 0.0f, 1.0f, 0.5f },
        { "Character", 0.0f, 1.0f, 0.45f }, { "Movement", 0.0f, 1.0f, 0.2f }, { "Width", 0.0f, 1.0f, 0.35f },
        { "Duck", 0.0f, 1.0f, 0.12f }, { "Mix", 0.0f, 1.0f, 0.3f },
    };

    TapeWitness();

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const float* values) override;
    void processFrame (float inL, float inR, float& outL, float& outR) override;
    void idle (int n) noexcept override;

    int getRingLength() const noexcept { return rings.length; }
    float getDelaySamples() const noexcept { return delayTarget; }

private:
    static constexpr MachineFormat kFormat { .sideGain = 1.6f };
    static constexpr double kDriftRiseSeconds = 0.0015;

    void stepDrift() noexcept;

    double sampleRate = 44100.0;
    float preGain = 1.0f, noiseLevel = 0.0f;
    AsymSaturator inputSaturator, feedbackSaturator;
    float inputLowPassCoef = 0.0f, loopLowPassCoef = 0.0f, loopLowCutCoef = 0.0f, outputCoef = 0.0f;
    float wowDepth = 0.0f, flutterDepth = 0.0f, driftDepth = 0.0f, spread = 0.0f, crossFeed = 0.0f;
    MachineRings rings;
    LoopFilter loop;
    float inLpL = 0.0f, inLpR = 0.0f;
    float outLpL = 0.0f, outLpR = 0.0f;
    float phaseWow = 0.0f, phaseFlutter = 0.0f;
    float driftKick = 0.0f, driftRise = 0.0f, driftValue = 0.0f;
    float driftDecay = 0.999f, driftRiseCoef = 1.0f;
    InputDucker ducker;
    int driftCountdown = 2000;
    Lcg32 noise;

    float incWow = 0.0f, incFlutter = 0.0f;
};
} // namespace morvane
