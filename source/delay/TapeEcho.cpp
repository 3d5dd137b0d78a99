#include "delay/TapeEcho.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
constexpr float kTapeEchoDefaults[8] = { 500.0f, 0.28f, 0.55f, 0.35f, 0.2f, 0.45f, 0.15f, 0.25f };
} // namespace

TapeEcho::TapeEcho()
{
    setParameters (kTapeEchoDefaults);
}

void TapeEcho::prepare (double sr)
{
    sampleRate = sr;
    ringLength = 8 + (int) (3.0 * sr);
    ringL.assign ((size_t) ringLength, 0.0f);
    ringR.assign ((size_t) ringLength, 0.0f);
    setParameters (values);
    reset();
}

void TapeEcho::reset()
{
    std::fill (ringL.begin(), ringL.end(), 0.0f);
    std::fill (ringR.begin(), ringR.end(), 0.0f);
    writePosL = writePosR = 0;
    loopLpL = loopLpR = loopLcL = loopLcR = outLpL = outLpR = 0.0f;
    lastMainL = lastMainR = 0.0f;
    phaseWow = phaseWowSlow = phaseFlutter = phaseDrift = 0.0f;
    follower = 0.0f;
    dropoutGain = 1.0f;
    noise.state = 625341585u;
}

void TapeEcho::setParameters (const float* v)
{
    if (v != values)
        std::copy (v, v + 8, values);
    const auto sr = (float) sampleRate;
    const float d = v[0] * 0.001f * sr;
    delaySamples = d < 2.0f ? 2.0f : std::min (d, (float) (ringLength - 4));
    feedback = std::clamp (v[1], 0.0f, 0.95f);
    tone = std::clamp (v[2], 0.0f, 1.0f);
    character = std::clamp (v[3], 0.0f, 1.0f);
    movement = std::clamp (v[4], 0.0f, 1.0f);
    width = std::clamp (v[5], 0.0f, 1.0f);
    duck = std::clamp (v[6], 0.0f, 1.0f);
    mix = std::clamp (v[7], 0.0f, 1.0f);

    const float c = character;
    inputDrive = 0.55f * c + 0.15f;
    feedbackDrive = 0.6f * c + 0.25f;
    noiseLevel = 0.0012f * c;
    dropoutChance = 4.0e-5f * c * c;

    const float darkening = std::clamp ((1.0f - tone) * 0.7f + 0.45f * c, 0.0f, 1.0f);
    loopLowPassCoef = onePoleHz (11000.0 - 9400.0 * darkening, sampleRate);
    loopLowCutCoef = onePoleHz (95.0, sampleRate);
    outputCoef = onePoleHz (3200.0, sampleRate);

    wowDepth = 0.0035f * sr * movement;
    flutterDepth = 0.0006f * sr * movement;
    driftDepth = 0.005f * sr * movement;
    spread = 0.01f * sr * width;
    crossFeed = 0.3f * width;

    incWow = (float) (0.7 / sampleRate);
    incWowSlow = (float) (0.13 / sampleRate);
    incFlutter = (float) (7.0 / sampleRate);
    incDrift = (float) (0.07 / sampleRate);
}

void TapeEcho::processFrame (float inL, float inR, float& outL, float& outR)
{
    advancePhase (phaseWow, incWow);
    advancePhase (phaseWowSlow, incWowSlow);
    advancePhase (phaseFlutter, incFlutter);
    advancePhase (phaseDrift, incDrift);

    const float mod = (0.7f * std::sin (kTwoPi * phaseWow) + 0.3f * std::sin (kTwoPi * phaseWowSlow)) * wowDepth
                      + std::sin (kTwoPi * phaseFlutter) * flutterDepth
                      + std::sin (kTwoPi * phaseDrift) * driftDepth;

    follower = std::max (follower * 0.9995f, std::max (std::abs (inL), std::abs (inR)));
    const float duckGain = std::clamp (1.0f - 3.0f * follower * duck, 0.0f, 1.0f);

    const float r = noise.next() * 0.5f + 0.5f;
    if (dropoutChance > r)
        dropoutTarget = 0.35f;
    dropoutTarget += (1.0f - dropoutTarget) * 0.0009f;
    dropoutGain += (dropoutTarget - dropoutGain) * 0.01f;

    const float d = delaySamples;
    const float s = 0.5f * spread;
    const float* rl = ringL.data();
    const float* rr = ringR.data();
    const float mainL = readInterpolated (rl, ringLength, (float) writePosL - (d + mod + s));
    const float secondL = readInterpolated (rl, ringLength, (float) writePosL - (0.5f * d + 0.7f * mod + s));
    const float mainR = readInterpolated (rr, ringLength, (float) writePosR - (d + mod - s));
    const float secondR = readInterpolated (rr, ringLength, (float) writePosR - (0.5f * d + 0.7f * mod - s));
    lastMainL = mainL;
    lastMainR = mainR;

    const float xL = asymSaturate (mainL, feedbackDrive, character);
    const float xR = asymSaturate (mainR, feedbackDrive, character);
    loopLpL += (xL - loopLpL) * loopLowPassCoef;
    loopLpR += (xR - loopLpR) * loopLowPassCoef;
    loopLcL += (loopLpL - loopLcL) * loopLowCutCoef;
    loopLcR += (loopLpR - loopLcR) * loopLowCutCoef;
    const float fL = std::tanh (loopLpL - loopLcL);
    const float fR = std::tanh (loopLpR - loopLcR);

    ringL[(size_t) writePosL] = asymSaturate (inL, inputDrive, character)
                                + ((1.0f - crossFeed) * fL + crossFeed * fR) * feedback;
    ringR[(size_t) writePosR] = asymSaturate (inR, inputDrive, character)
                                + ((1.0f - crossFeed) * fR + crossFeed * fL) * feedback;
    if (++writePosL >= ringLength)
        writePosL = 0;
    if (++writePosR >= ringLength)
        writePosR = 0;

    const float oL = mainL + 0.55f * secondL;
    const float oR = mainR + 0.55f * secondR;
    outLpL += (oL - outLpL) * outputCoef;
    outLpR += (oR - outLpR) * outputCoef;
    const float shapedL = outLpL + (oL - outLpL) * 1.8f * tone;
    const float shapedR = outLpR + (oR - outLpR) * 1.8f * tone;

    const float nL = noise.next();
    const float nR = noise.next();
    const float wL = dropoutGain * (shapedL + nL * noiseLevel);
    const float wR = dropoutGain * (shapedR + nR * noiseLevel);

    const float mid = 0.5f * (wL + wR);
    const float side = 0.5f * (wL - wR) * 2.0f * width;
    outL = std::tanh (mid + side) * mix * duckGain + (1.0f - mix) * inL;
    outR = std::tanh (mid - side) * mix * duckGain + (1.0f - mix) * inR;
}
} // namespace morvane
