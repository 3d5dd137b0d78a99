#include "detector/ThrowEnvelope.h"

#include "dsp/DspHelpers.h"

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
    resting = false;
    noThrowInFlight = true;
}

void ThrowEnvelope::processMoving (bool voice, bool tarrow, bool confirmed) noexcept
{
    if (delayOpening)
    {
        bloomB += (1.0f - bloomB) * bloomOpen;
        if (bloomB > 0.95f)
            delayOpening = false;
    }
    else
    {
        bloomB *= block.decay;
    }

    if (reverbOpening)
    {
        // With a VERB HOLD the reverb joins a bloom that is already decaying, so it follows it.
        const float target = block.confirmNeed > 1 ? bloomB : 1.0f;
        bloomV += (target - bloomV) * bloomOpen;
        if (bloomV > 0.95f * target)
            reverbOpening = false;
    }
    else
    {
        bloomV *= block.decay;
    }
    bloomV = std::min (bloomV, bloomB);

    const float v = voice ? 1.0f : 0.0f;
    duckD += (v - duckD) * (v > duckD ? duckRise : (tarrow ? duckFallThrow : duckFallIdle));
    duckV += (v - duckV) * (v > duckV ? duckRise : (confirmed ? duckFallThrow : duckFallIdle));

    targetD = (1.0f - duckD * block.duckDepth) * bloomB;
    targetV = (1.0f - duckV * block.duckDepth) * bloomV;

    gateD += (targetD - gateD) * (targetD > gateD ? block.gateAttack : block.gateRelease);
    gateV += (targetV - gateV) * (targetV > gateV ? block.gateAttack : block.gateRelease);

    // Blooms and gates 240 dB down are closed: what they still let through lies far under the output's
    // last bit, and clearing them lets the envelope rest instead of decaying for minutes.
    constexpr float closed = 1.0e-12f;
    if (! voice && ! delayOpening && ! reverbOpening && bloomB < closed && bloomV < closed && std::abs (gateD) < closed
        && std::abs (gateV) < closed)
    {
        bloomB = bloomV = gateD = gateV = targetD = targetV = 0.0f;
        resting = true;
    }
    else
    {
        resting = false;
    }
    noThrowInFlight = ! delayOpening && ! reverbOpening && isPositiveZero (bloomB) && isPositiveZero (bloomV)
             && isPositiveZero (gateD) && isPositiveZero (gateV);
}
} // namespace morvane
