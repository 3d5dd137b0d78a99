/*
 * Prepares and configures one channel's hold; reset restores the seed so the jitter repeats.
 */
#include "delay/SampleHold.h"
#include "dsp/Units.h"

#include <algorithm>

namespace morvane
{
void SampleHold::prepare (double sr) noexcept
{
    sampleRate = sr;
    rateRatio = (float) (sr / kVoicingRate);
    reset();
}

void SampleHold::reset() noexcept
{
    counter = 0.0f;
    held = 0.0f;
    noise.state = kSeed;
}

void SampleHold::setParameters (double rateHz, float jitterAmount) noexcept
{
    // At 48 kHz a 6 kHz rate holds 8 samples.
    period = (float) (sampleRate / std::max (rateHz, 10.0));
    jitter = std::clamp (jitterAmount, 0.0f, 1.0f);
}
} // namespace morvane
