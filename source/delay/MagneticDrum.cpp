#include "delay/MagneticDrum.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
constexpr float kMagneticDrumDefaults[8] = { 500.0f, 0.32f, 0.5f, 0.4f, 0.25f, 0.5f, 0.15f, 0.25f };

inline int allpassLength (double seconds, double sampleRate) noexcept
{
    const auto len = (int) (seconds * sampleRate);
    return len < 2 ? 1 : len;
}
} // namespace

MagneticDrum::MagneticDrum()
{
    setParameters (kMagneticDrumDefaults);
}

void MagneticDrum::prepare (double sr)
{
    sampleRate = sr;
    ringLength = 8 + (int) (3.0 * sr);
    ringL.assign ((size_t) ringLength, 0.0f);
    ringR.assign ((size_t) ringLength, 0.0f);
    firstL.prepare (allpassLength (0.0056, sr));
    firstR.prepare (allpassLength (0.0056, sr));
    secondL.prepare (allpassLength (0.0093, sr));
    secondR.prepare (allpassLength (0.0093, sr));
    setParameters (values);
    reset();
}

void MagneticDrum::reset()
{
    std::fill (ringL.begin(), ringL.end(), 0.0f);
    std::fill (ringR.begin(), ringR.end(), 0.0f);
    firstL.reset();
    firstR.reset();
    secondL.reset();
    secondR.reset();
    writePosL = writePosR = 0;
    loopLpL = loopLpR = loopLcL = loopLcR = outLpL = outLpR = 0.0f;
    lastHeadL = lastHeadR = 0.0f;
    phaseWow = phaseWowSlow = phaseWobble = phaseHum = 0.0f;
    follower = 0.0f;
}

void MagneticDrum::setParameters (const float* v)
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
    inputDrive = 0.45f * c + 0.1f;
    feedbackDrive = 0.55f * c + 0.2f;
    humLevel = 0.0007f * c;
    feedbackShape = feedbackDrive + 1.0f;
    feedbackNorm = 1.0f / (0.7f * feedbackDrive + 1.0f);

    diffusion = std::clamp (0.25f * feedback + 0.45f * c + 0.2f, 0.0f, 0.9f);
    const float apGain = 0.18f * c + 0.5f;
    firstL.gain = firstR.gain = secondL.gain = secondR.gain = apGain;

    const float darkening = std::clamp ((1.0f - tone) * 0.65f + 0.4f * c, 0.0f, 1.0f);
    loopLowPassCoef = onePoleHz (9000.0 - 7600.0 * darkening, sampleRate);
    loopLowCutCoef = onePoleHz (110.0, sampleRate);
    outputCoef = onePoleHz (3000.0, sampleRate);

    wowDepth = 0.0045f * sr * movement;
    headSpread = 0.012f * sr * width;
    wobbleDepth = 0.3f * width;
    crossFeed = 0.28f * width;

    incWow = (float) (0.3 / sampleRate);
    incWowSlow = (float) (0.077 / sampleRate);
    incWobble = (float) (0.15 / sampleRate);
    incHum = (float) (60.0 / sampleRate);
}

void MagneticDrum::processFrame (float inL, float inR, float& outL, float& outR)
{
    advancePhase (phaseWow, incWow);
    advancePhase (phaseWowSlow, incWowSlow);
    advancePhase (phaseWobble, incWobble);
    advancePhase (phaseHum, incHum);

    follower = std::max (follower * 0.99975f, std::max (std::abs (inL), std::abs (inR)));
    const float duckGain = std::clamp (1.0f - 2.6f * follower * duck, 0.0f, 1.0f);

    const float mod = (0.6f * std::sin (kTwoPi * phaseWow) + 0.4f * std::sin (kTwoPi * phaseWowSlow)) * wowDepth;
    const float hum = std::sin (kTwoPi * phaseHum) * humLevel;

    const float d = delaySamples;
    const float o = 0.5f * headSpread;
    const float* rl = ringL.data();
    const float* rr = ringR.data();
    const auto wl = (float) writePosL;
    const auto wr = (float) writePosR;
    const float h1L = readInterpolated (rl, ringLength, wl - (d + mod + o));
    const float h2L = readInterpolated (rl, ringLength, wl - (0.5f * d + 0.6f * mod + o - 7.0f));
    const float h3L = readInterpolated (rl, ringLength, wl - (0.75f * d + 0.8f * mod + o + 13.0f));
    const float h1R = readInterpolated (rr, ringLength, wr - (d + mod - o));
    const float h2R = readInterpolated (rr, ringLength, wr - (0.5f * d + 0.6f * mod - o - 7.0f));
    const float h3R = readInterpolated (rr, ringLength, wr - (0.75f * d + 0.8f * mod - o + 13.0f));
    lastHeadL = h1L;
    lastHeadR = h1R;
    const float sumL = h1L + 0.45f * h2L + 0.65f * h3L;
    const float sumR = h1R + 0.45f * h2R + 0.65f * h3R;

    const float bL = std::tanh (feedbackShape * h1L) * feedbackNorm;
    const float bR = std::tanh (feedbackShape * h1R) * feedbackNorm;
    const float aL = secondL.process (firstL.process (bL));
    const float aR = secondR.process (firstR.process (bR));
    const float xL = (1.0f - diffusion) * bL + diffusion * aL;
    const float xR = (1.0f - diffusion) * bR + diffusion * aR;
    loopLpL += (xL - loopLpL) * loopLowPassCoef;
    loopLpR += (xR - loopLpR) * loopLowPassCoef;
    loopLcL += (loopLpL - loopLcL) * loopLowCutCoef;
    loopLcR += (loopLpR - loopLcR) * loopLowCutCoef;
    const float fL = std::tanh (loopLpL - loopLcL);
    const float fR = std::tanh (loopLpR - loopLcR);

    const float inSat = 0.5f * character;
    ringL[(size_t) writePosL] = asymSaturate (inL, inputDrive, inSat)
                                + ((1.0f - crossFeed) * fL + crossFeed * fR) * feedback;
    ringR[(size_t) writePosR] = asymSaturate (inR, inputDrive, inSat)
                                + ((1.0f - crossFeed) * fR + crossFeed * fL) * feedback;
    if (++writePosL >= ringLength)
        writePosL = 0;
    if (++writePosR >= ringLength)
        writePosR = 0;

    outLpL += (sumL - outLpL) * outputCoef;
    outLpR += (sumR - outLpR) * outputCoef;
    const float w = std::sin (kTwoPi * phaseWobble) * wobbleDepth;
    const float wL = (1.0f + w) * (outLpL + (sumL - outLpL) * 1.4f * tone + hum);
    const float wR = (1.0f - w) * (outLpR + (sumR - outLpR) * 1.4f * tone + hum);

    const float mid = 0.5f * (wL + wR);
    const float side = 0.5f * (wL - wR) * 2.0f * width;
    outL = std::tanh (mid + side) * mix * duckGain + (1.0f - mix) * inL;
    outR = std::tanh (mid - side) * mix * duckGain + (1.0f - mix) * inR;
}
} // namespace morvane
