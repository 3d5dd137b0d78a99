#include "delay/ColdRack.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
int allpassLength (double seconds, double sampleRate) noexcept
{
    const int n = (int) (seconds * sampleRate);
    return n < 2 ? 1 : n;
}
} // namespace

ColdRack::ColdRack()
{
    std::copy (kDefaults, kDefaults + 8, values);
    prepare (44100.0);
}

void ColdRack::prepare (double sr)
{
    sampleRate = sr;
    ringLength = 8 + (int) (3.0 * sr);
    ringL.assign ((size_t) ringLength, 0.0f);
    ringR.assign ((size_t) ringLength, 0.0f);
    firstL.prepare (allpassLength (0.0123, sr));
    firstR.prepare (allpassLength (0.0123, sr));
    secondL.prepare (allpassLength (0.019, sr));
    secondR.prepare (allpassLength (0.019, sr));
    setParameters (values);
    reset();
}

void ColdRack::reset()
{
    std::fill (ringL.begin(), ringL.end(), 0.0f);
    std::fill (ringR.begin(), ringR.end(), 0.0f);
    for (auto* ap : { &firstL, &firstR, &secondL, &secondR })
        ap->reset();
    writePosL = writePosR = 0;
    loopLpL = loopLpR = loopLcL = loopLcR = outLpL = outLpR = 0.0f;
    phase = 0.0f;
    follower = 0.0f;
}

void ColdRack::setParameters (const float* v)
{
    if (v != values)
        std::copy (v, v + 8, values);

    const auto d = (float) (v[0] * 0.001 * sampleRate);
    delaySamples = d < 2.0f ? 2.0f : std::min (d, (float) (ringLength - 4));
    feedback = std::clamp (v[1], 0.0f, 0.95f);
    tone = std::clamp (v[2], 0.0f, 1.0f);
    character = std::clamp (v[3], 0.0f, 1.0f);
    movement = std::clamp (v[4], 0.0f, 1.0f);
    width = std::clamp (v[5], 0.0f, 1.0f);
    duck = std::clamp (v[6], 0.0f, 1.0f);
    mix = std::clamp (v[7], 0.0f, 1.0f);

    diffusion = std::clamp (0.9f * character, 0.0f, 0.95f);
    for (auto* ap : { &firstL, &firstR, &secondL, &secondR })
        ap->gain = 0.62f;

    levels = muLawLevels (3.5f, character);
    levelsInv = 1.0f / levels;

    const float darkening = std::clamp ((1.0f - tone) * 0.8f, 0.0f, 1.0f);
    loopLowPassCoef = onePoleHz (14000.0 - 11500.0 * darkening, sampleRate);
    loopLowCutCoef = onePoleHz (120.0, sampleRate);
    outputCoef = onePoleHz (2800.0, sampleRate);

    oscRate = 3.5f * movement + 0.2f;
    phaseIncrement = (float) (oscRate / sampleRate);
    oscDepth = (float) (0.003 * sampleRate * movement);
    rightPhaseOffset = 0.25f * width;
    spread = (float) (0.011 * sampleRate * width);
    crossFeed = 0.45f * width;
}

float ColdRack::loop (float tap, float& lp, float& lc) noexcept
{
    const float x = muLawCrush (tap, levels);
    lp += (x - lp) * loopLowPassCoef;
    lc += (lp - lc) * loopLowCutCoef;
    return std::tanh (lp - lc);
}

void ColdRack::processFrame (float inL, float inR, float& outL, float& outR)
{
    advancePhase (phase, phaseIncrement);
    const float eL = std::sin (kTwoPi * phase);
    const float eR = std::sin (kTwoPi * (phase + rightPhaseOffset));

    follower = std::max (follower * 0.99965f, std::max (std::abs (inL), std::abs (inR)));
    const float duckGain = std::clamp (1.0f - 2.6f * follower * duck, 0.0f, 1.0f);

    // Spread and modulation may not push a tap across the write head or past the oldest sample.
    const float longest = (float) (ringLength - 1);
    const float dL = std::clamp (delaySamples + spread + eL * oscDepth, 1.0f, longest);
    const float dR = std::clamp (delaySamples - spread + eR * oscDepth, 1.0f, longest);
    const float rawL = readInterpolated (ringL.data(), ringLength, (float) writePosL - dL);
    const float rawR = readInterpolated (ringR.data(), ringLength, (float) writePosR - dR);

    const float tapL = (1.0f - diffusion) * rawL + diffusion * secondL.process (firstL.process (rawL));
    const float tapR = (1.0f - diffusion) * rawR + diffusion * secondR.process (firstR.process (rawR));

    const float fL = loop (tapL, loopLpL, loopLcL);
    const float fR = loop (tapR, loopLpR, loopLcR);

    ringL[(size_t) writePosL] = ((1.0f - crossFeed) * fL + crossFeed * fR) * feedback + inL;
    ringR[(size_t) writePosR] = ((1.0f - crossFeed) * fR + crossFeed * fL) * feedback + inR;
    if (++writePosL >= ringLength)
        writePosL = 0;
    if (++writePosR >= ringLength)
        writePosR = 0;

    outLpL += (tapL - outLpL) * outputCoef;
    outLpR += (tapR - outLpR) * outputCoef;
    const float shapedL = outLpL + (tapL - outLpL) * 1.6f * tone;
    const float shapedR = outLpR + (tapR - outLpR) * 1.6f * tone;

    const float mid = (shapedL + shapedR) * 0.5f;
    const float side = (shapedL - shapedR) * 0.5f * 2.0f * width;
    const float wet = mix * duckGain;
    outL = std::tanh (mid + side) * wet + (1.0f - mix) * inL;
    outR = std::tanh (mid - side) * wet + (1.0f - mix) * inR;
}
} // namespace morvane
