#pragma once

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
// The throw's bloom, the ducks that push it down when the voice returns, and the two gates
// (delay and reverb) that ATTACK and RELEASE shape. Audio thread only, and nothing allocates; it
// keeps the followers of the bloom, the ducks and the gates.
class ThrowEnvelope
{
public:
    struct BlockSettings
    {
        float decay = 1.0f;        // per-sample bloom decay (60 dB over the throw life)
        float duckDepth = 0.8f;    // k, 0..1
        float gateAttack = 0.0f;   // one-pole coefficients
        float gateRelease = 0.0f;
        int confirmNeed = 1;
    };

    void prepare (double sampleRate);
    void reset() noexcept;
    void setBlock (const BlockSettings& s) noexcept { block = s; }

    // Called by the detector.
    void startDelayBloom() noexcept
    {
        delayOpening = true;
        resting = false;
        noThrowInFlight = false;
    }
    void stopDelayBloomOpening() noexcept { delayOpening = false; }
    void startReverbBloom() noexcept
    {
        reverbOpening = true;
        resting = false;
        noThrowInFlight = false;
    }
    void cancelReverbBloomOpening() noexcept { reverbOpening = false; }
    bool isDelayBloomOpening() const noexcept { return delayOpening; }

    // One sample, right after the detector. tarrow: the detector phase is Tarrow; confirmed: Tarrow and
    // the confirm counter has reached the need.
    void process (bool voice, bool tarrow, bool confirmed) noexcept
    {
        // With both blooms and gates closed and no voice, only the ducks still move.
        if (resting && ! voice)
        {
            duckD += (0.0f - duckD) * (tarrow ? duckFallThrow : duckFallIdle);
            duckV += (0.0f - duckV) * (confirmed ? duckFallThrow : duckFallIdle);
            return;
        }
        if (noThrowInFlight)
        {
            processClosed (voice, tarrow, confirmed);
            return;
        }
        processMoving (voice, tarrow, confirmed);
    }

    float getDelayBloom() const noexcept { return bloomB; }
    float getReverbBloom() const noexcept { return bloomV; }
    float getDelayDuck() const noexcept { return duckD; }
    float getReverbDuck() const noexcept { return duckV; }
    float getDelayGate() const noexcept { return gateD; }
    float getReverbGate() const noexcept { return gateV; }
    float getDelayGateTarget() const noexcept { return targetD; }
    float getReverbGateTarget() const noexcept { return targetV; }

private:
    float bloomOpen = 0, duckRise = 0, duckFallThrow = 0, duckFallIdle = 0;
    BlockSettings block;

    float bloomB = 0, bloomV = 0;
    bool delayOpening = false, reverbOpening = false;
    float duckD = 0, duckV = 0;
    float gateD = 0, gateV = 0;
    float targetD = 0, targetV = 0;
    bool resting = false;
    // No throw in flight: both blooms and both gates are exactly +0 and neither bloom is opening, so
    // a sample leaves them there and only the ducks and the gate targets move (the singer may be present).
    bool noThrowInFlight = true;

    void processMoving (bool voice, bool tarrow, bool confirmed) noexcept;

    void processClosed (bool voice, bool tarrow, bool confirmed) noexcept
    {
        const float v = voice ? 1.0f : 0.0f;
        duckD += (v - duckD) * (v > duckD ? duckRise : (tarrow ? duckFallThrow : duckFallIdle));
        duckV += (v - duckV) * (v > duckV ? duckRise : (confirmed ? duckFallThrow : duckFallIdle));
        if (voice)
        {
            targetD = (1.0f - duckD * block.duckDepth) * bloomB;
            targetV = (1.0f - duckV * block.duckDepth) * bloomV;
            resting = false;
        }
        else
        {
            targetD = targetV = 0.0f;
            resting = true;
        }
    }
};

// Per sample; inline so the sample loop pays no call for it.
inline void ThrowEnvelope::processMoving (bool voice, bool tarrow, bool confirmed) noexcept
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
