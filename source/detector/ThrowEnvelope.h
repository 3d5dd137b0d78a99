#pragma once

namespace morvane
{
// The throw's bloom, the ducks that push it down when the voice returns, and the two gates
// (delay and reverb) that ATTACK and RELEASE shape. Audio thread only.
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
    }
    void stopDelayBloomOpening() noexcept { delayOpening = false; }
    void startReverbBloom() noexcept
    {
        reverbOpening = true;
        resting = false;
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

    void processMoving (bool voice, bool tarrow, bool confirmed) noexcept;
};
} // namespace morvane
