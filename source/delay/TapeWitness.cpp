#include "delay/TapeWitness.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
constexpr float kTapeWitnessDefaults[8] = { 300.0f, 0.3f, 0.5f, 0.45f, 0.2f, 0.35f, 0.12f, 0.3f };
} // namespace

TapeWitness::TapeWitness()
{
    setParameters (kTapeWitnessDefaults);
}

void TapeWitness::prepare (double sr)
{
    sampleRate = sr;
    ringLength = 8 + (int) (3.0 * sr);
    ringL.assign ((size_t) ringLength, 0.0f);
    ringR.assign ((size_t) ringLength, 0.0f);
    setParameters (values);
    reset();
}

void TapeWitness::reset()
{
    std::fill (ringL.begin(), ringL.end(), 0.0f);
    std::fill (ringR.begin(), ringR.end(), 0.0f);
    writePosL = writePosR = 0;
    inLpL = inLpR = loopLpL = loopLpR = loopLcL = loopLcR = outLpL = outLpR = 0.0f;
    phaseWow = phaseFlutter = 0.0f;
    driftValue = 0.0f;
    follower = 0.0f;
    driftCountdown = 2000;
    noise.state = 521288629u;
}

void TapeWitness::setParameters (const float* v)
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
    preGain = 1.0f + 1.8f * c;
    inputDrive = 0.55f * c + 0.3f;
    feedbackDrive = 0.65f * c + 0.3f;
    noiseLevel = 0.0009f * c;

    inputLowPassCoef = onePoleHz (5200.0, sampleRate);
    const float darkening = std::clamp ((1.0f - tone) * 0.6f + 0.45f * c, 0.0f, 1.0f);
    loopLowPassCoef = onePoleHz (10000.0 - 8300.0 * darkening, sampleRate);
    loopLowCutCoef = onePoleHz (100.0, sampleRate);
    outputCoef = onePoleHz (3400.0, sampleRate);

    wowDepth = 0.003f * sr * movement;
    flutterDepth = 0.0009f * sr * movement;
    driftDepth = (0.6f * movement + 0.4f + 0.5f * c) * 0.0009f * sr;
    spread = 0.008f * sr * width;
    crossFeed = 0.22f * width;

    incWow = (float) (0.5 / sampleRate);
    incFlutter = (float) (6.0 / sampleRate);
}

void TapeWitness::processFrame (float inL, float inR, float& outL, float& outR)
{
    advancePhase (phaseWow, incWow);
    advancePhase (phaseFlutter, incFlutter);

    if (--driftCountdown <= 0)
    {
        driftValue = std::abs (noise.next()) * 0.4f + 0.6f;
        const float g = 1.2f * movement + 0.6f + 0.8f * character;
        const auto sr = (float) sampleRate;
        driftCountdown = (int) ((1.4f - std::min (g, 1.1f)) * sr + 0.2f * sr);
    }
    driftValue *= 0.999f;

    const float position = delaySamples + std::sin (kTwoPi * phaseFlutter) * flutterDepth
                           + std::sin (kTwoPi * phaseWow) * wowDepth + driftValue * driftDepth;

    follower = std::max (follower * 0.9995f, std::max (std::abs (inL), std::abs (inR)));
    const float duckGain = std::clamp (1.0f - 3.0f * follower * duck, 0.0f, 1.0f);

    inLpL += (asymSaturate (preGain * inL, inputDrive, 0.7f * character) - inLpL) * inputLowPassCoef;
    inLpR += (asymSaturate (preGain * inR, inputDrive, 0.7f * character) - inLpR) * inputLowPassCoef;

    const float s = 0.5f * spread;
    const float tapL = readInterpolated (ringL.data(), ringLength, (float) writePosL - (position + s));
    const float tapR = readInterpolated (ringR.data(), ringLength, (float) writePosR - (position - s));

    loopLpL += (asymSaturate (tapL, feedbackDrive, 0.8f * character) - loopLpL) * loopLowPassCoef;
    loopLpR += (asymSaturate (tapR, feedbackDrive, 0.8f * character) - loopLpR) * loopLowPassCoef;
    loopLcL += (loopLpL - loopLcL) * loopLowCutCoef;
    loopLcR += (loopLpR - loopLcR) * loopLowCutCoef;
    const float fL = std::tanh (loopLpL - loopLcL);
    const float fR = std::tanh (loopLpR - loopLcR);

    ringL[(size_t) writePosL] = ((1.0f - crossFeed) * fL + crossFeed * fR) * feedback + inLpL;
    ringR[(size_t) writePosR] = ((1.0f - crossFeed) * fR + crossFeed * fL) * feedback + inLpR;
    if (++writePosL >= ringLength)
        writePosL = 0;
    if (++writePosR >= ringLength)
        writePosR = 0;

    outLpL += (tapL - outLpL) * outputCoef;
    outLpR += (tapR - outLpR) * outputCoef;
    const float shapedL = outLpL + (tapL - outLpL) * 1.2f * tone;
    const float shapedR = outLpR + (tapR - outLpR) * 1.2f * tone;

    const float nL = noise.next();
    const float nR = noise.next();
    const float level = 1.0f - 0.18f * driftValue;
    const float wL = (shapedL + nL * noiseLevel) * level;
    const float wR = (shapedR + nR * noiseLevel) * level;

    const float mid = 0.5f * (wL + wR);
    const float side = 0.5f * (wL - wR) * 1.6f * width;
    outL = std::tanh (mid + side) * mix * duckGain + (1.0f - mix) * inL;
    outR = std::tanh (mid - side) * mix * duckGain + (1.0f - mix) * inR;
}
} // namespace morvane
