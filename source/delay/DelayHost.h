#pragma once

#include "delay/CleanDelay.h"
#include "delay/ColdRack.h"
#include "delay/DelayMachine.h"
#include "delay/MagneticDrum.h"
#include "delay/PedalDigital.h"
#include "delay/TapeEcho.h"
#include "delay/TapeWitness.h"
#include "delay/VaultDelay.h"

#include "dsp/FastMath.h"
#include "dsp/LaneMath.h"
#include "dsp/Smoothing.h"
#include "dsp/Rings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace morvane
{
// Level match of the seven flavours, applied to a machine's output (the house delay is the reference).
inline constexpr float kMachineOutputGain[7] = { 1.0f, 2.6f, 0.74f, 4.58f, 1.12f, 1.85f, 0.83f };

// What the dub zone hears of each type's output: the reciprocal of the type's loudest small-signal
// first repeat (level-matched, over 30 Hz to 10 kHz, host settings) where that is above unity. The
// dub bound below (loop feedback plus dub amount at most 0.97) holds only for a unity-gain feed;
// the three summed heads of "Magnetic Drum" reach 3.56 and would hold the loop up for ever.
inline constexpr float kDubFeedTrim[7] = { 1.0f, 1.0f / 1.97f, 1.0f, 1.0f / 3.56f, 1.0f / 1.55f, 1.0f / 1.85f, 1.0f / 1.33f };

// Note lengths of the tempo-synced time choices "1/1" .. "1/16T", in quarter-note beats.
inline constexpr float kSyncBeats[9] = { 4.0f, 2.0f, 1.0f, 0.75f, 0.5f, 1.0f / 3.0f, 0.375f, 0.25f, 1.0f / 6.0f };

inline constexpr int kNumDelayTypes = 7;
inline constexpr int kSyncFree = 9;

// Everything the delay section reads once per block.
struct DelayBlockParams
{
    int delayType = 0;          // 0..6
    int delaySync = 3;          // 0..9 ("Free" = 9)
    float delayMs = 350.0f;     // free time, ms
    float feedbackPct = 40.0f, escapePct = 40.0f;
    float charAmountPct = 20.0f, charSatPct = 30.0f, charTonePct = 65.0f;
    float delayWidthPct = 100.0f;
    int delayMotion = 0;        // 0 Straight, 1 Ping Pong, 2 Motion
    float holdMs = 150.0f;
    int routing = 2;            // 0 Delay, 1 Reverb, 2 Delay > Verb
    double bpm = 120.0;         // host tempo, already raised to >= 20
    int numSamples = 0;         // block length
    int flushCountdown = 0;     // > 0 while the transport flush runs
    float voicePresence = 0.0f; // voice-presence envelope at the start of the block
};

// How the host drives one machine: its parameter vector and where Time and Feedback sit in it.
struct MachineSlot
{
    float values[10] {};
    int32_t timeIndex = -1;
    int32_t feedbackIndex = -1;
    float timeMin = 0.0f, timeMax = 1.0f;
    float feedbackMin = 0.0f, feedbackMax = 1.0f;
};

// The delay section: the house delay and the six machines, engine crossfades, the dub zone,
// motion, width and the Haas widening. The delay high/low cut filters run after it (processor).
//
// prepare() allocates every ring and is called while audio is stopped; updateBlock at each
// control-grid point and the per-sample calls run on the audio thread and never allocate or lock.
// It keeps the rings, the machines' moving parts, the crossfade and the dub zone's state.
class DelayHost
{
public:
    DelayHost();

    // Sizes every ring for the rate and resets the whole section.
    void prepare (double sampleRate);

    // At a control-grid point where the settings moved, before the sample loop; clears the guard latch.
    void updateBlock (const DelayBlockParams& params) noexcept;

    // At a control-grid point where the settings stayed: only the feedback follows the voice (and
    // the transport flush); the engines hear of it when it moved. Clears the guard latch.
    void followFeedback (float voicePresence, int flushCountdown, bool settingsMoved = false) noexcept;

    // Once per sample. monoIn = (inL + inR) / 2 of the dry input; throwFired on the throw-fire sample.
    // sendL/R: the pair after motion (the reverb send); outL/R: after width and Haas (filtered by the
    // processor). Returns true on the first guard event of the block: the sample is silenced and the
    // section reset, and the caller counts it and resets its delay filters.
    [[gnu::always_inline]] inline bool processSample (float monoIn, bool throwFired, float& sendL, float& sendR,
                                                      float& outL, float& outR) noexcept;

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    // Not for use during an engine crossfade.
    void idle (int n) noexcept;

    // Resets the current engine and the one fading out, and cancels the crossfade.
    void resetAll() noexcept;

    // The transport flush: resetAll, the Haas ring cleared with its delay at 0, the dub-zone drive state cleared.
    void flushTails() noexcept;

    // The wet-path full reset: resetAll, the Haas ring cleared, feedback scale 1, dub-zone state zero.
    void safetyReset() noexcept;

    // Playback starts again after flushTails: the feedback pulled down by the stop is back at once
    // and the ping-pong and motion start where they start after prepare.
    void startPlayback() noexcept;

    // Description list of machine type 1..6 (nullptr and 0 for anything else).
    static const MachineParamInfo* machineDescription (int type, int& count) noexcept;

    // Read-outs.
    double getSampleRate() const noexcept { return sampleRate; }
    float getDelayTimeMs() const noexcept { return delayTimeMs; }
    float getEffectiveFeedback() const noexcept { return fbEff; }
    float getEngineFeedback() const noexcept { return engineFeedback; }
    float getFeedbackScale() const noexcept { return feedbackScale; }
    float getDubZoneAmount() const noexcept { return dubAmount; }
    int getCurrentType() const noexcept { return currentType; }
    int getPreviousType() const noexcept { return previousType; }
    bool isCrossfading() const noexcept { return previousType >= 0; }
    float getCrossfade() const noexcept { return crossfade; }
    float getHaasDelay() const noexcept { return haasDelay; }
    int getPingPongSide() const noexcept { return ppSide; }
    float getPingPongPhase() const noexcept { return ppPhase; }
    const MachineSlot& getSlot (int type) const noexcept { return slots[type]; }
    const CleanDelay& getCleanDelay() const noexcept { return clean; }

private:
    DelayMachine* machine (int type) noexcept;
    void resetEngine (int type) noexcept;
    void runEngine (int type, float x, float& outL, float& outR) noexcept;
    void buildSlots() noexcept;
    void clearHaas() noexcept;
    void guardReset() noexcept;
    inline void stepDubFollowers (float inLevel) noexcept;
    inline void stepMotion() noexcept;
    // The steps of processSample, in its order.
    [[gnu::always_inline]] inline void resyncPingPong() noexcept;
    [[gnu::always_inline]] inline float dubInput (float monoIn) noexcept;
    [[gnu::always_inline]] inline bool runEngines (float x, float& L, float& R) noexcept;
    [[gnu::always_inline]] inline void applyMotion (float& L, float& R) noexcept;
    [[gnu::always_inline]] inline void widen (float& L, float& R) noexcept;

    double sampleRate = 44100.0;
    float crossfade = 1.0f;
    float crossfadeStep = 0.001f;
    int32_t currentType = 0;
    int32_t previousType = -1;
    MachineSlot slots[kNumDelayTypes];

    CleanDelay clean;
    TapeEcho tapeEcho;
    PedalDigital pedalDigital;
    MagneticDrum magneticDrum;
    TapeWitness tapeWitness;
    ColdRack coldRack;
    VaultDelay vaultDelay;

    // per block
    float delayTimeMs = 375.0f;
    float delaySamples = 0.0f;
    float fbEff = 0.0f;
    float engineFeedback = 0.0f;
    float dubAmount = 0.0f;
    int motionMode = 0;
    float resyncSamples = 0.0f;
    float sideGain = 1.0f;
    float haasTarget = 0.0f;
    bool guardLatched = false;

    // feedback scale and dub zone
    float feedbackScale = 1.0f;
    int blockCoefSamples = -1;
    float feedbackIn = 0.0f, escapeIn = 0.0f, charAmountIn = 0.0f, charSatIn = 0.0f, charToneIn = 0.0f;
    int routingIn = 0;
    float blockCoef = 0.0f;
    float lastOut = 0.0f, lastOutLow = 0.0f, outEnv = 0.0f, inEnv = 0.0f, dubAdapt = 0.0f;
    float dubLowCoef = 0.0f, envAttack = 0.0f, envRelease = 0.0f, dubAdaptRise = 0.0f, dubAdaptFall = 0.0f;

    // motion
    float ppPhase = 0.0f, ppIncrement = 1.0f / 64.0f;
    int32_t ppSide = 0;
    float ppPan = 0.5f, ppPanCoef = 0.0f;
    float motionPhase = 0.0f, motionIncrement = 0.0f;

    // width
    float haasDelay = 0.0f, haasCoef = 0.0f;
    std::vector<float> haasRing;
    int32_t haasWritePos = 0;
};
// Per sample, inline so the sample loop pays no call for it.
// inLevel is the rectified dry input (0 in silence).
inline void DelayHost::stepDubFollowers (float inLevel) noexcept
{
    lastOutLow += (lastOut - lastOutLow) * dubLowCoef;
    follow (outEnv, std::abs (lastOut), envAttack, envRelease);
    follow (inEnv, inLevel, envAttack, envRelease);
    if (outEnv > 0.02f && outEnv > 4.0f * inEnv)
        dubAdapt = std::min (1.0f, dubAdapt + dubAdaptRise);
    else if (inEnv > outEnv)
        dubAdapt = std::max (0.0f, dubAdapt - dubAdaptFall);
}

inline void DelayHost::stepMotion() noexcept
{
    if (motionMode == 1)
    {
        ppPhase += ppIncrement;
        if (ppPhase >= 1.0f)
        {
            ppPhase -= 1.0f;
            ppSide = 1 - ppSide;
        }
        ppPan += ((ppSide == 1 ? 0.92f : 0.08f) - ppPan) * ppPanCoef;
    }
    else if (motionMode == 2)
    {
        advancePhase (motionPhase, motionIncrement);
    }
}

inline bool DelayHost::processSample (float monoIn, bool throwFired, float& sendL, float& sendR,
                               float& outL, float& outR) noexcept
{
    if (throwFired)
        resyncPingPong();
    float L = 0.0f, R = 0.0f;
    const bool fired = runEngines (dubAmount > 0.0f ? dubInput (monoIn) : monoIn, L, R);
    stepMotion();
    applyMotion (L, R);
    sendL = L;
    sendR = R;
    widen (L, R);
    outL = L;
    outR = R;
    return fired;
}

// Folds the time since the phrase ended into the ping-pong cycle so the sides land with its repeats.
inline void DelayHost::resyncPingPong() noexcept
{
    const float period = std::max (delaySamples, 64.0f);
    ppPhase = std::fmod (resyncSamples, period) / period;
    ppSide = 1;
}

// The dub zone's feed of the section's own output back into its input.
inline float DelayHost::dubInput (float monoIn) noexcept
{
    stepDubFollowers (std::abs (monoIn));
    const float limitTerm = 3.0f * outEnv;
    const float limit = 1.0f / (1.0f + limitTerm * limitTerm);
    return monoIn + (1.0f - 0.35f * dubAdapt) * limit * fastTanh (lastOut - lastOutLow) * dubAmount;
}

// The current engine (and the outgoing one in a crossfade), guarded and held to +-6. Returns true on
// the first non-finite output of the block, after which the section has been reset.
inline bool DelayHost::runEngines (float x, float& L, float& R) noexcept
{
    if (currentType == 0)
        clean.processSample (x, L, R);
    else
        runEngine (currentType, x, L, R);
    if (previousType >= 0)
    {
        float pL = 0.0f, pR = 0.0f;
        runEngine (previousType, x, pL, pR);
        equalPowerCrossfade (crossfade, L, R, pL, pR);
        if (advanceCrossfade (crossfade, crossfadeStep))
            previousType = -1;
    }

    bool fired = false;
    if (! bothFinite (L, R))
    {
        L = R = 0.0f;
        if (! guardLatched)
        {
            guardLatched = true;
            fired = true;
            guardReset();
        }
    }
    // the same selects as std::clamp, in the min/max form that compiles without branches
    L = std::min (std::max (L, -6.0f), 6.0f);
    R = std::min (std::max (R, -6.0f), 6.0f);
    const float trim = previousType >= 0 ? std::min (kDubFeedTrim[currentType], kDubFeedTrim[previousType])
                                         : kDubFeedTrim[currentType];
    lastOut = 0.5f * (L + R) * trim;
    return fired;
}

// Ping-pong pans the mono repeats side to side; Motion sways the pair.
inline void DelayHost::applyMotion (float& L, float& R) noexcept
{
    if (motionMode == 1)
    {
        const float m = 0.5f * (L + R) * 1.35f;
        // cosCycles and sinCycles of the pan side by side
        const float quarterPan = 0.25f * ppPan;
        alignas (16) float cycles[4] { quarterPan + 0.25f, quarterPan, quarterPan + 0.25f, quarterPan };
        alignas (16) float gains[4];
        sinCyclesLanes<4> (cycles, gains);
        L = m * gains[0];
        R = m * gains[1];
    }
    else if (motionMode == 2)
    {
        const float pan = 0.5f + 0.42f * sinCycles (motionPhase);
        L *= std::min (1.0f, 2.0f * (1.0f - pan));
        R *= std::min (1.0f, 2.0f * pan);
    }
}

// The width, then the Haas delay on the right channel.
inline void DelayHost::widen (float& L, float& R) noexcept
{
    const float mid = 0.5f * (L + R);
    const float side = 0.5f * (L - R) * sideGain;
    L = mid + side;
    R = mid - side;
    haasDelay += (haasTarget - haasDelay) * haasCoef;
    const int haasLength = (int) haasRing.size();
    haasRing[(size_t) haasWritePos] = R;
    // At no widening the read lands on the sample just written.
    if (haasDelay != 0.0f)
        R = readInterpolated (haasRing.data(), haasLength, (float) haasWritePos - haasDelay);
    if (++haasWritePos >= haasLength)
        haasWritePos = 0;
}

} // namespace morvane
