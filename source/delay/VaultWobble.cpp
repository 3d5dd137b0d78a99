/*
 * Sizes and resets the two-channel wobble delay: prepare turns the 1.5 ms base and 4 ms ceiling
 * into samples and sizes both rings, and setParameters stores the depth, period and mix target
 * that stepControl reads each sample.
 */
#include "delay/VaultWobble.h"
#include "dsp/Units.h"

#include <algorithm>

namespace morvane
{
void VaultWobble::prepare (double sr)
{
    sampleRate = sr;
    baseDelay = (float) (0.0015 * sr);
    maxDelay = (float) (0.004 * sr);
    // Four spare slots beyond the 4 ms ceiling; at 48 kHz the ring holds 196 samples.
    ringLength = 4 + (int) (0.004 * sr);
    mixGlide = perSampleCoefAtRate (0.001, sr);
    offsetRelease = perSampleCoefAtRate (0.002, sr);
    for (auto& ch : channels)
        ch.ring.assign ((size_t) ringLength, 0.0f);
    reset();
}

void VaultWobble::reset() noexcept
{
    for (auto& ch : channels)
    {
        std::fill (ch.ring.begin(), ch.ring.end(), 0.0f);
        ch.writePos = 0;
        ch.offset = ch.target = ch.slope = 0.0f;
    }
    channels[0].countdown = 1;
    // The right countdown starts apart from the left, so the channels pick their first targets at
    // different times.
    channels[1].countdown = (int) samplesAtRate (51.0, sampleRate);
    channels[0].noise.state = kSeedLeft;
    channels[1].noise.state = kSeedRight;
    mix = mixTarget;
}

void VaultWobble::setParameters (float depthSamples, int periodSamples, float newMixTarget) noexcept
{
    depth = depthSamples;
    enabled = depth > 0.0001f;
    period = std::max (1, periodSamples);
    mixTarget = std::clamp (newMixTarget, 0.0f, 1.0f);
}
} // namespace morvane
