/*
 * Derives the bloom-opening and duck coefficients from the sample rate and returns the envelope to
 * closed: blooms, ducks, gates and targets zero, nothing opening.
 */
#include "detector/ThrowEnvelope.h"

#include "dsp/Units.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
void ThrowEnvelope::prepare (double sr)
{
    bloomOpen = onePoleTime (0.004, sr);
    duckRise = onePoleTime (0.012, sr);
    duckFallThrow = onePoleTime (0.03, sr);
    duckFallIdle = onePoleTime (2.5, sr);
    reset();
}

void ThrowEnvelope::reset() noexcept
{
    bloomB = bloomV = 0.0f;
    delayOpening = reverbOpening = false;
    duckD = duckV = 0.0f;
    gateD = gateV = 0.0f;
    targetD = targetV = 0.0f;
    // resting false with noThrowInFlight true sends the first sample through processClosed.
    resting = false;
    noThrowInFlight = true;
}
} // namespace morvane
