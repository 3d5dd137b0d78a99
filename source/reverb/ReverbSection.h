#pragma once

#include "reverb/HallVerb.h"
#include "reverb/PlateVerb.h"
#include "reverb/RoomVerb.h"
#include "reverb/ShimmerVerb.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane
{
// The reverb section's engines: the five reverb types on four engine classes, brought to a
// common level, switched with a 60 ms equal-power crossfade, kept finite and within +-6.
// The owner runs the reverse replay, the shimmer layer, the gated/swell gain and the verb
// filters around it.
//
// Owner's calls:
//   prepare(sr)                       in prepareToPlay;
//   updateBlock(...)                  once at the top of every block;
//   per sample: assembleInput(...) -> processSample(...) -> (reverse, shimmer layer, ...);
//   resetAll()                        on the transport flush and the wet-path safety reset.
class ReverbSection
{
public:
    enum Type
    {
        plateType,
        shimmerType,
        roomType,
        darkType,
        airType,
        numTypes
    };

    static constexpr float typeGains[numTypes] = { 1.0f, 1.35f, 1.41f, 2.0f, 0.6f };
    static constexpr float airInputLowCutHz = 240.0f;
    static constexpr float crossfadeSeconds = 0.06f;

    // Allocates every engine for the rate, resets them all, ends any crossfade and applies the
    // parameters of the current type (which survives a re-prepare).
    void prepare (double sampleRate);

    // Once per block. verbType 0..4 (clamped); reverbSizePct, escapePct and verbDampPct in
    // percent (0..100); verbPreMs in milliseconds. Handles a type change, derives size,
    // pre-delay and damping, sets the current engine (and the one fading out), and clears the
    // guard latch.
    void updateBlock (int verbType, float reverbSizePct, float escapePct, float verbDampPct, float verbPreMs) noexcept;
    // A control-grid point with the settings unchanged: the guard may fire again.
    void clearGuardLatch() noexcept { guardLatched = false; }

    // Once per sample: the mono reverb input.
    //   dL, dR: the delay section's output after its motion stage;
    //   inL, inR: the dry input frame;
    //   voicePresence: the voice-presence envelope E, 0..1;
    //   sendDelay, sendDry: the smoothed delay-to-reverb and dry-to-reverb send levels;
    //   reverse: this sample's reverse signal (0 when idle);
    //   shimmerReturn: what the shimmer layer left at the previous sample (0 after a reset).
    float assembleInput (float dL, float dR, float inL, float inR, float voicePresence,
                         float sendDelay, float sendDry, float reverse, float shimmerReturn) noexcept;

    // Once per sample: runs the current engine (and the outgoing one during a crossfade),
    // applies the type gains and the crossfade, guards and clamps to +-6.
    // Returns true on the first non-finite output of the block: that sample is silenced and the
    // section has already run resetAll(); the owner then counts the event and resets what it
    // owns (shimmer layer and its return, verb filters, reverse history). Later non-finite
    // samples of the same block are silenced and return false.
    bool processSample (float reverbInput, float& outL, float& outR) noexcept;

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    // Not for use during a type crossfade.
    void idle (int n) noexcept;

    // Resets the current engine and the outgoing one, ends any crossfade and re-applies the
    // current type's parameters.
    void resetAll() noexcept;

    // Read-outs.
    double getSampleRate() const noexcept { return sampleRate; }
    float getSize() const noexcept { return size; }
    float getPreDelayMs() const noexcept { return preDelayMs; }
    float getDamping() const noexcept { return damping; }
    int getCurrentType() const noexcept { return currentType; }
    int getPreviousType() const noexcept { return previousType; }
    bool isCrossfading() const noexcept { return previousType >= 0; }
    float getCrossfadePosition() const noexcept { return crossfadePosition; }
    float getCrossfadeStep() const noexcept { return crossfadeStep; }
    // The delay send boost of the last assembled sample (1.0 loud repeats .. 1.66 quiet).
    float getDelaySendGain() const noexcept { return delaySendGain; }

    const PlateVerb& getPlate() const noexcept { return plate; }
    const ShimmerVerb& getShimmer() const noexcept { return shimmer; }
    const RoomVerb& getRoom() const noexcept { return room; }
    const RoomVerb& getDark() const noexcept { return dark; }
    const HallVerb& getAir() const noexcept { return air; }

private:
    void applyParameters (int type) noexcept;
    void resetEngine (int type) noexcept;
    void runEngine (int type, float x, float& L, float& R) noexcept;

    double sampleRate = 44100.0;

    float size = 0.45f, preDelayMs = 15.0f, damping = 0.55f;
    float crossfadePosition = 1.0f, crossfadeStep = 0.001f;
    int currentType = plateType, previousType = -1;

    PlateVerb plate;
    ShimmerVerb shimmer;
    RoomVerb room, dark;
    HallVerb air;

    float delayEnv = 0.0f, delayEnvRise = 0.0f, delayEnvFall = 0.0f;
    float delaySendGain = 1.0f;

    bool guardLatched = false;
};

// The per-sample calls are defined here so that the owner's sample loop can inline them.
inline float ReverbSection::assembleInput (float dL, float dR, float inL, float inR, float voicePresence,
                                           float sendDelay, float sendDry, float reverse, float shimmerReturn) noexcept
{
    const float delaySum = dL + dR;
    follow (delayEnv, std::abs (0.5f * delaySum), delayEnvRise, delayEnvFall);
    // Quiet repeats are pushed into the reverb harder so the verb still blooms behind them.
    delaySendGain = 0.45f + 0.55f * (1.0f + 1.2f * (1.0f - std::min (3.0f * delayEnv, 1.0f)));

    return sendDelay * delaySendGain * delaySum
           + sendDry * (1.0f - 0.75f * voicePresence) * 0.5f * (inL + inR)
           + 1.5f * reverse + shimmerReturn;
}

inline bool ReverbSection::processSample (float reverbInput, float& outL, float& outR) noexcept
{
    float L, R;
    runEngine (currentType, reverbInput, L, R);
    L *= typeGains[currentType];
    R *= typeGains[currentType];

    if (previousType >= 0)
    {
        float L0, R0;
        runEngine (previousType, reverbInput, L0, R0);
        L0 *= typeGains[previousType];
        R0 *= typeGains[previousType];

        equalPowerCrossfade (crossfadePosition, L, R, L0, R0);
        if (advanceCrossfade (crossfadePosition, crossfadeStep))
            previousType = -1;
    }

    if (! std::isfinite (L) || ! std::isfinite (R))
    {
        outL = outR = 0.0f;
        if (guardLatched)
            return false;
        guardLatched = true;
        resetAll();
        return true;
    }

    outL = std::clamp (L, -6.0f, 6.0f);
    outR = std::clamp (R, -6.0f, 6.0f);
    return false;
}

inline void ReverbSection::runEngine (int type, float x, float& L, float& R) noexcept
{
    switch (type)
    {
        case plateType: plate.processFrame (x, x, L, R); break;
        case shimmerType: shimmer.processFrame (x, x, L, R); break;
        case roomType: room.processFrame (x, L, R); break;
        case darkType: dark.processFrame (x, L, R); break;
        case airType: air.processFrame (x, L, R); break;
        default: L = R = 0.0f; break;
    }
}
} // namespace morvane
