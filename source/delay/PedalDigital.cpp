#include "delay/PedalDigital.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
PedalDigital::PedalDigital()
{
    std::copy (kDefaults, kDefaults + 8, values);
    prepare (44100.0);
}

void PedalDigital::prepare (double sr)
{
    sampleRate = sr;
    ringLength = 4 + (int) (2.5 * sr);
    ringL.assign ((size_t) ringLength, 0.0f);
    ringR.assign ((size_t) ringLength, 0.0f);
    pole = (float) std::exp (-2.0 * 3.14159265358979323846 * 3000.0 / sr);
    setParameters (values);
    reset();
}

void PedalDigital::reset()
{
    std::fill (ringL.begin(), ringL.end(), 0.0f);
    std::fill (ringR.begin(), ringR.end(), 0.0f);
    writePosL = writePosR = 0;
    smoothL = smoothR = 0.0f;
    phase = 0.0f;
    follower = 0.0f;
}

void PedalDigital::setParameters (const float* v)
{
    if (v != values)
        std::copy (v, v + 8, values);

    const auto d = (float) (v[0] * 0.001 * sampleRate);
    delaySamples = d < 1.0f ? 1.0f : std::min (d, (float) (ringLength - 4));
    feedback = std::clamp (v[1], 0.0f, 0.95f);
    tone = std::clamp (v[2], 0.0f, 1.0f);
    character = std::clamp (v[3], 0.0f, 1.0f);
    mod = std::clamp (v[4], 0.0f, 1.0f);
    width = std::clamp (v[5], 0.0f, 1.0f);
    mix = std::clamp (v[6], 0.0f, 1.0f);
    duck = std::clamp (v[7], 0.0f, 1.0f);

    levels = muLawLevels (10.0f, character);
    levelsInv = 1.0f / levels;

    phaseIncrement = (float) (1.2 / sampleRate);
    modDepth = (float) (mod * 0.004 * sampleRate);
}

float PedalDigital::processChannel (std::vector<float>& ring, int& writePos, float& smooth, float readDelay, float in) noexcept
{
    const float r = readInterpolated (ring.data(), ringLength, (float) writePos - readDelay);
    smooth = pole * smooth + (1.0f - pole) * r;
    float h = (r - smooth) * 1.8f * tone + smooth;
    if (character > 0.001f)
        h = muLawCrush (h, levels);
    ring[(size_t) writePos] = std::tanh (h) * feedback + in;
    if (++writePos >= ringLength)
        writePos = 0;
    return h;
}

void PedalDigital::processFrame (float inL, float inR, float& outL, float& outR)
{
    advancePhase (phase, phaseIncrement);
    const float modulation = std::sin (kTwoPi * phase) * modDepth;

    follower = std::max (follower * 0.9995f, std::max (std::abs (inL), std::abs (inR)));
    const float duckGain = std::clamp (1.0f - 4.0f * follower * duck, 0.0f, 1.0f);

    // A modulated read may not cross the write head or run past the oldest sample.
    const float readDelay = std::clamp (modulation + delaySamples, 1.0f, (float) (ringLength - 1));
    const float echoL = processChannel (ringL, writePosL, smoothL, readDelay, inL);
    const float echoR = processChannel (ringR, writePosR, smoothR, readDelay, inR);

    const float mid = (echoL + echoR) * 0.5f;
    const float side = (echoL - echoR) * 0.5f * 2.0f * width;
    const float wet = mix * duckGain;
    outL = (mid + side) * wet + (1.0f - mix) * inL;
    outR = (mid - side) * wet + (1.0f - mix) * inR;
}
} // namespace morvane
