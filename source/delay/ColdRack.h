#pragma once

#include "delay/DelayMachine.h"
#include "delay/MachineCommon.h"
#include "delay/MuLaw.h"


namespace morvane
{
// "Cold Rack": a studio rack digital delay. Spread stereo taps with a chorus-like modulation,
// allpass diffusion and mu-law word-length reduction in the loop (16 bits even at Character 0),
// a bright-but-cold output filter and a tanh output stage.
// Vector: 0 Time (ms), 1 Feedback (0..0.95), 2 Tone, 3 Character, 4 Movement, 5 Width, 6 Duck,
// 7 Mix (all others 0..1). Time below two samples plays at two samples; the ring holds 3 s.
class ColdRack : public DelayMachine, private MachineControls
{
public:
    // The machine's description list: name, range and default of each vector entry, in order.
    static constexpr MachineParamInfo kDescription[8] = {
        { "Time", 1.0f, 2000.0f, 500.0f }, { "Feedback", 0.0f, 0.95f, 0.3f }, { "Tone", 0.0f, 1.0f, 0.6f },
        { "Character", 0.0f, 1.0f, 0.3f }, { "Movement", 0.0f, 1.0f, 0.2f }, { "Width", 0.0f, 1.0f, 0.6f },
        { "Duck", 0.0f, 1.0f, 0.2f }, { "Mix", 0.0f, 1.0f, 0.25f },
    };

    // Prepared at 44.1 kHz with the defaults, so it is usable straight away.
    ColdRack();

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const float* values) override;
    void processFrame (float inL, float inR, float& outL, float& outR) override;
    void idle (int n) noexcept override;

    int getRingLength() const noexcept { return rings.length; }
    float getDelaySamples() const noexcept { return delayTarget; }
    float getLevels() const noexcept { return levels; }

private:
    static constexpr MachineFormat kFormat { .timeInDouble = true, .combinedWetGain = true };

    double sampleRate = 44100.0;
    float diffusion = 0.0f, loopLowPassCoef = 0.0f, loopLowCutCoef = 0.0f, outputCoef = 0.0f;
    float oscRate = 0.0f, oscDepth = 0.0f, rightPhaseOffset = 0.0f, spread = 0.0f, crossFeed = 0.0f;
    MachineRings rings;
    LoopFilter loop;
    float outLpL = 0.0f, outLpR = 0.0f;
    float phase = 0.0f;
    InputDucker ducker;
    LoopDiffuser diffuserL, diffuserR;
    float levels = 32768.0f, levelsInv = 1.0f / 32768.0f;

    float phaseIncrement = 0.0f;
};
} // namespace morvane
