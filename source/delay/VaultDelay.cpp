#include "delay/VaultDelay.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
VaultDelay::VaultDelay()
{
    std::copy (kDefaults, kDefaults + 8, values);
    prepare (44100.0);
}

void VaultDelay::prepare (double sr)
{
    sampleRate = sr;
    ringLength = 8 + (int) (3.0 * sr);
    ringL.assign ((size_t) ringLength, 0.0f);
    ringR.assign ((size_t) ringLength, 0.0f);
    holdL.prepare (sr);
    holdR.prepare (sr);
    wobble.prepare (sr);
    setParameters (values);
    reset();
}

void VaultDelay::reset()
{
    std::fill (ringL.begin(), ringL.end(), 0.0f);
    std::fill (ringR.begin(), ringR.end(), 0.0f);
    writePosL = writePosR = 0;
    loopLpL = loopLpR = loopLcL = loopLcR = outLpL = outLpR = 0.0f;
    holdL.reset();
    holdR.reset();
    wobble.reset();
    driftValue = driftTarget = follower = 0.0f;
    driftCountdown = 1000;
    noise.state = kNoiseSeed;
}

void VaultDelay::setParameters (const float* v)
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

    const float c = character;
    const float mv = movement;

    const double holdRate = 1.2 * sampleRate + (6000.0 - 1.2 * sampleRate) * c;
    const float jitter = std::clamp (0.6f * mv, 0.0f, 1.0f);
    holdL.setParameters (holdRate, jitter);
    holdR.setParameters (holdRate, jitter);

    levels = muLawLevels (8.0f, c);
    levelsInv = 1.0f / levels;

    drive = 0.85f * c;
    noiseLevel = 0.0015f * c;

    const float wobbleAmount = std::clamp (0.55f * mv, 0.0f, 1.0f);
    const auto wobbleDepth = (float) (0.0007 * sampleRate * wobbleAmount * wobbleAmount);
    const int wobblePeriod = std::max (8, (int) (1600.0f - 1480.0f * std::clamp (0.5f * mv + 0.3f, 0.0f, 1.0f)));
    wobble.setParameters (wobbleDepth, wobblePeriod, mv);

    driftDepth = (float) (0.0025 * sampleRate * mv * mv);
    driftInterval = (int) (sampleRate * 0.05 * (1.6 - std::min (mv, 1.2f)));

    const float darkening = std::clamp ((1.0f - tone) * 0.6f + 0.4f * c, 0.0f, 1.0f);
    loopLowPassCoef = onePoleHz (9000.0 - 7500.0 * darkening, sampleRate);
    loopLowCutCoef = onePoleHz (110.0, sampleRate);
    outputCoef = onePoleHz (3000.0, sampleRate);

    spread = (float) (0.01 * sampleRate * width);
    crossFeed = 0.4f * width;
}

float VaultDelay::loop (int channel, float tap, float& lp, float& lc) noexcept
{
    const float w = wobble.process (channel, tap);
    lp += (w - lp) * loopLowPassCoef;
    lc += (lp - lc) * loopLowCutCoef;
    return std::tanh (lp - lc);
}

float VaultDelay::output (float tap, float& lp) const noexcept
{
    lp += (tap - lp) * outputCoef;
    const float k = 1.0f + 2.0f * drive;
    return std::tanh (k * (lp + (tap - lp) * 1.3f * tone));
}

void VaultDelay::processFrame (float inL, float inR, float& outL, float& outR)
{
    if (--driftCountdown <= 0)
    {
        driftTarget = noise.next();
        driftCountdown = driftInterval;
    }
    driftValue += (driftTarget - driftValue) * 0.0009f;

    follower = std::max (follower * 0.99965f, std::max (std::abs (inL), std::abs (inR)));
    const float duckGain = std::clamp (1.0f - 2.6f * follower * duck, 0.0f, 1.0f);

    // Drift and spread may not push a tap across the write head or past the oldest sample.
    const float position = driftValue * driftDepth + delaySamples;
    const float longest = (float) (ringLength - 1);
    const float dL = std::clamp (position + spread * 0.5f, 1.0f, longest);
    const float dR = std::clamp (position - spread * 0.5f, 1.0f, longest);
    const float tapL = readInterpolated (ringL.data(), ringLength, (float) writePosL - dL);
    const float tapR = readInterpolated (ringR.data(), ringLength, (float) writePosR - dR);

    const float fL = loop (0, tapL, loopLpL, loopLcL);
    const float fR = loop (1, tapR, loopLpR, loopLcR);

    const float xL = ((1.0f - crossFeed) * fL + crossFeed * fR) * feedback + inL + noise.next() * noiseLevel;
    ringL[(size_t) writePosL] = muLawCrush (holdL.process (xL), levels);
    const float xR = ((1.0f - crossFeed) * fR + crossFeed * fL) * feedback + inR + noise.next() * noiseLevel;
    ringR[(size_t) writePosR] = muLawCrush (holdR.process (xR), levels);
    if (++writePosL >= ringLength)
        writePosL = 0;
    if (++writePosR >= ringLength)
        writePosR = 0;

    const float eL = output (tapL, outLpL);
    const float eR = output (tapR, outLpR);

    const float mid = (eL + eR) * 0.5f;
    const float side = (eL - eR) * 0.5f * 2.0f * width;
    const float wet = mix * duckGain;
    outL = std::tanh (mid + side) * wet + (1.0f - mix) * inL;
    outR = std::tanh (mid - side) * wet + (1.0f - mix) * inR;
}
} // namespace morvane
