#pragma once

#include "delay/DelayMachine.h"
#include "delay/SampleHold.h"
#include "delay/VaultWobble.h"
#include "dsp/DspHelpers.h"

#include <cstdint>
#include <vector>

namespace morvane
{
// "Vault Delay": a dirty sampler delay. The loop is sample-held (down to 6 kHz), mu-law crushed
// (16 bits even at Character 0), wobbled in pitch and slowly drifted, with a little hiss; the
// output is driven into tanh.
// Vector: 0 Time (ms), 1 Feedback (0..0.95), 2 Tone, 3 Character, 4 Movement, 5 Width, 6 Duck,
// 7 Mix (all others 0..1). Time below two samples plays at two samples; the ring holds 3 s.
class VaultDelay : public DelayMachine
{
public:
    static constexpr float kDefaults[8] = { 500.0f, 0.3f, 0.45f, 0.35f, 0.2f, 0.45f, 0.2f, 0.25f };
    static constexpr uint32_t kNoiseSeed = 1821285621u;

    // Prepared at 44.1 kHz with the defaults, so it is usable straight away.
    VaultDelay();

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const float* values) override;
    void processFrame (float inL, float inR, float& outL, float& outR) override;

    int getRingLength() const noexcept { return ringLength; }
    float getDelaySamples() const noexcept { return delaySamples; }
    float getLevels() const noexcept { return levels; }
    float getHoldPeriod() const noexcept { return holdL.getPeriod(); }

private:
    double sampleRate = 44100.0;
    int ringLength = 8;
    float delaySamples = 2.0f, feedback = 0.0f, tone = 0.0f, character = 0.0f;
    float movement = 0.0f, width = 0.0f, duck = 0.0f, mix = 0.0f;
    float drive = 0.0f, noiseLevel = 0.0f, loopLowPassCoef = 0.0f, loopLowCutCoef = 0.0f, outputCoef = 0.0f;
    float driftDepth = 0.0f, spread = 0.0f, crossFeed = 0.0f;
    float driftValue = 0.0f, driftTarget = 0.0f, follower = 0.0f;
    int driftCountdown = 1000;
    Lcg32 noise { kNoiseSeed };
    std::vector<float> ringL, ringR;
    int writePosL = 0, writePosR = 0;
    float loopLpL = 0.0f, loopLpR = 0.0f, loopLcL = 0.0f, loopLcR = 0.0f, outLpL = 0.0f, outLpR = 0.0f;
    SampleHold holdL, holdR;
    float levels = 32768.0f, levelsInv = 1.0f / 32768.0f;
    VaultWobble wobble;

    float values[8] {};
    int driftInterval = 1;

    float loop (int channel, float tap, float& lp, float& lc) noexcept;
    float output (float tap, float& lp) const noexcept;
};
} // namespace morvane
