#pragma once

#include "delay/DelayMachine.h"
#include "dsp/DspHelpers.h"

#include <vector>

namespace morvane
{
// "Cold Rack": a studio rack digital delay. Spread stereo taps with a chorus-like modulation,
// allpass diffusion and mu-law word-length reduction in the loop (16 bits even at Character 0),
// a bright-but-cold output filter and a tanh output stage.
// Vector: 0 Time (ms), 1 Feedback (0..0.95), 2 Tone, 3 Character, 4 Movement, 5 Width, 6 Duck,
// 7 Mix (all others 0..1). Time below two samples plays at two samples; the ring holds 3 s.
class ColdRack : public DelayMachine
{
public:
    static constexpr float kDefaults[8] = { 500.0f, 0.3f, 0.6f, 0.3f, 0.2f, 0.6f, 0.2f, 0.25f };

    // Prepared at 44.1 kHz with the defaults, so it is usable straight away.
    ColdRack();

    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const float* values) override;
    void processFrame (float inL, float inR, float& outL, float& outR) override;

    int getRingLength() const noexcept { return ringLength; }
    float getDelaySamples() const noexcept { return delaySamples; }
    float getLevels() const noexcept { return levels; }

private:
    double sampleRate = 44100.0;
    int ringLength = 8;
    float delaySamples = 2.0f, feedback = 0.0f, tone = 0.0f, character = 0.0f;
    float movement = 0.0f, width = 0.0f, duck = 0.0f, mix = 0.0f;
    float diffusion = 0.0f, loopLowPassCoef = 0.0f, loopLowCutCoef = 0.0f, outputCoef = 0.0f;
    float oscRate = 0.0f, oscDepth = 0.0f, rightPhaseOffset = 0.0f, spread = 0.0f, crossFeed = 0.0f;
    std::vector<float> ringL, ringR;
    int writePosL = 0, writePosR = 0;
    float loopLpL = 0.0f, loopLpR = 0.0f, loopLcL = 0.0f, loopLcR = 0.0f, outLpL = 0.0f, outLpR = 0.0f;
    float phase = 0.0f;
    float follower = 0.0f;
    Allpass firstL, firstR, secondL, secondR;
    float levels = 32768.0f, levelsInv = 1.0f / 32768.0f;

    float values[8] {};
    float phaseIncrement = 0.0f;

    float loop (float tap, float& lp, float& lc) noexcept;
};
} // namespace morvane
