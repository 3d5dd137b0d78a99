#pragma once

#include "delay/DelayMachine.h"
#include "delay/MachineCommon.h"
#include "delay/MuLaw.h"
#include "delay/SampleHold.h"
#include "delay/VaultWobble.h"
#include "dsp/Noise.h"

#include <cstdint>

namespace morvane
{
// "Vault Delay": a dirty sampler delay. The loop is sample-held (down to 6 kHz), mu-law crushed
// (16 bits even at Character 0), wobbled in pitch and slowly drifted, with a little hiss; the
// output is driven into tanh.
// Vector: 0 Time (ms), 1 Feedback (0..0.95), 2 Tone, 3 Character, 4 Movement, 5 Width, 6 Duck,
// 7 Mix (all others 0..1). Time below two samples plays at two samples; the ring holds 3 s.
class VaultDelay : public DelayMachine, private MachineControls
{
public:
    // The machine's description list: name, range and default of each vector entry, in order.
    static constexpr MachineParamInfo kDescription[8] = {
        { "Time", 1.0f, 2000.0f, 500.0f }, { "Feedback", 0.0f, 0.95f, 0.3f }, { "Tone", 0.0f, 1.0f, 0.45f },
        { "Character", 0.0f, 1.0f, 0.35f }, { "Movement", 0.0f, 1.0f, 0.2f }, { "Width", 0.0f, 1.0f, 0.45f },
        { "Duck", 0.0f, 1.0f, 0.2f }, { "Mix", 0.0f, 1.0f, 0.25f },
    };
    static constexpr uint32_t kNoiseSeed = 1821285621u;

    // Prepared at 44.1 kHz with the defaults, so it is usable straight away.
    VaultDelay();

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const float* values) override;
    void processFrame (float inL, float inR, float& outL, float& outR) override;
    void idle (int n) noexcept override;

    int getRingLength() const noexcept { return rings.length; }
    float getDelaySamples() const noexcept { return delayTarget; }
    float getLevels() const noexcept { return levels; }
    float getHoldPeriod() const noexcept { return holdL.getPeriod(); }
    int getWobblePeriod() const noexcept { return wobble.getPeriod(); }

private:
    static constexpr MachineFormat kFormat { .timeInDouble = true, .combinedWetGain = true };

    double sampleRate = 44100.0;
    float drive = 0.0f, noiseLevel = 0.0f, loopLowPassCoef = 0.0f, loopLowCutCoef = 0.0f, outputCoef = 0.0f;
    float driftDepth = 0.0f, spread = 0.0f, crossFeed = 0.0f, driftGlide = 0.0009f;
    float driftValue = 0.0f, driftTarget = 0.0f;
    InputDucker ducker;
    int driftCountdown = 1000;
    Lcg32 noise { kNoiseSeed };
    MachineRings rings;
    LoopFilter loop;
    float outLpL = 0.0f, outLpR = 0.0f;
    SampleHold holdL, holdR;
    float levels = 32768.0f, levelsInv = 1.0f / 32768.0f;
    VaultWobble wobble;

    int driftInterval = 1;
};
} // namespace morvane
