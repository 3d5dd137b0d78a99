/*
 * Keeps a history ring of two seconds plus eight samples and replays it backwards in the reverse
 * mode: restartReplay anchors a replay at the current write position, and each replaySample call
 * then steps one sample further back until reverseLength samples have played. prepare must run
 * first, since it sizes the ring and derives the rate-dependent values through updateBlock.
 */
#include "reverb/VerbFx.h"

#include "dsp/Units.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
void VerbFx::prepare (double sr)
{
    sampleRate = sr;
    ringLength = (int) std::floor (2.0 * sr) + 8;
    ring.assign ((size_t) ringLength, 0.0f);
    writePosition = 0;

    reverseLength = std::max (1, (int) std::floor (0.7 * sr));
    reverseIndex = -1;
    anchor = 0;
    gate = 0.0f;
    swellRamp = 1.0f;

    updateBlock (mode);
}

void VerbFx::updateBlock (int verbFx) noexcept
{
    mode = std::clamp (verbFx, (int) normal, (int) swell);
    swellIncrement = (float) (1.0 / (0.6 * sampleRate));
    fadeLength = std::max (1.0f, (float) (0.03 * sampleRate));
    gateOpenCoef = onePoleTime (0.001, sampleRate);
    gateCloseCoef = onePoleTime (0.020, sampleRate);
}

void VerbFx::restartReplay() noexcept
{
    if (mode == reverse)
    {
        reverseIndex = 0;
        anchor = writePosition;
    }
    else
    {
        reverseIndex = -1;
    }
}

float VerbFx::replaySample() noexcept
{
    // Index i reads i + 1 samples before the anchor; the index stays below reverseLength, which is
    // shorter than the ring, so a single wrap is enough.
    int read = anchor - reverseIndex - 1;
    while (read < 0)
        read += ringLength;

    const float progress = (float) reverseIndex / (float) reverseLength;
    // The replay rises with the square of its progress and fades out over its last fadeLength
    // samples: at 48 kHz fadeLength is 1440, so 600 samples before the end the fade is 600 / 1440,
    // about 0.42.
    const float fade = std::min (1.0f, (float) (reverseLength - reverseIndex) / fadeLength);
    const float out = fade * progress * progress * ring[(size_t) read];

    if (++reverseIndex >= reverseLength)
        reverseIndex = -1;
    return out;
}

void VerbFx::clearHistory() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    reverseIndex = -1;
    gate = 0.0f;
    swellRamp = 0.0f;
}
} // namespace morvane
