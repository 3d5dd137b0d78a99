#pragma once

#include "detector/ThrowControl.h"
#include "dsp/ShortBlock.h"
#include "reverb/HallVerb.h"
#include "reverb/PlateVerb.h"
#include "reverb/RoomVerb.h"
#include "reverb/ShimmerLayer.h"
#include "reverb/ShimmerVerb.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane
{
// The reverb section: the five reverb types on four engine classes, brought to a common level,
// switched with a 60 ms equal-power crossfade, kept finite and within +-6, with the shimmer layer
// that hears them and returns its cloud into their input one sample later. That feedback lives
// here, in the stage that owns it; the owner runs the reverse replay, the gated/swell gain and the
// verb filters around it.
//
// Threads and memory: prepare() allocates every engine and the layer and is called while audio is
// stopped. Everything else runs on the audio thread and never allocates, locks or throws.
//
// Owner's calls:
//   prepare(sr)                       in prepareToPlay;
//   updateBlock(...)                  at every control-grid point (and the layer's setters);
//   per short block: assembleInput(...) per sample with no return, then process(...);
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

    // One frame whose input is known: runs the current engine (and the outgoing one during a
    // crossfade), applies the type gains and the crossfade, guards and clamps to +-6. process() uses
    // it where the engines cannot give a piece ahead of their input.
    // Returns true on the first non-finite output of the block: that sample is silenced and the
    // section has already run resetAll(); the owner then counts the event and resets what it
    // owns (shimmer layer and its return, verb filters, reverse history). Later non-finite
    // samples of the same block are silenced and return false.
    bool processSample (float reverbInput, float& outL, float& outR) noexcept;

    // One short block (n <= kShortBlock) through the engines and the shimmer layer, sample by sample
    // where the layer's return closes the loop.
    //   in: the assembled input of each sample without the layer's return;
    //   reverse: the reverse replay, added to the engines' output at 0.6;
    //   delayL/R, control: what the layer hears besides the engines, and its blooms and duck.
    // Out: the reverb pair with the cloud, what went into the engines and the layer's own output.
    // Returns the index of the sample whose engine output was first not finite in this grid block
    // (-1 for none): that sample is silent, and the engines and the layer were reset there.
    int process (const float* in, const float* reverse, const float* delayL, const float* delayR,
                 const ThrowControl* control, float* outL, float* outR, float* engineIn, float* cloud,
                 int n) noexcept;

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold. The shimmer layer
    // idles by itself, sample by sample (it follows the throw's blooms).
    // Not for use during a type crossfade.
    void idle (int n) noexcept;

    // Resets the current engine and the outgoing one, ends any crossfade and re-applies the
    // current type's parameters. The shimmer layer is reset on its own: shimmerLayer().reset().
    void resetAll() noexcept;

    ShimmerLayer& shimmerLayer() noexcept { return layer; }
    const ShimmerLayer& shimmerLayer() const noexcept { return layer; }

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
    int lead() const noexcept;
    int engineLead (int type) const noexcept;
    int processFrames (const float* in, const float* reverse, const float* delayL, const float* delayR,
                       const ThrowControl* control, float* outL, float* outR, float* engineIn, float* cloud, int from,
                       int to) noexcept;
    int processPiece (const float* in, const float* reverse, const float* delayL, const float* delayR,
                      const ThrowControl* control, float* outL, float* outR, float* engineIn, float* cloud, int from,
                      int to) noexcept;
    void layerStep (float& L, float& R, float reverse, float delayL, float delayR, const ThrowControl& c) noexcept;
    bool mixFrame (float& L, float& R, float L0, float R0, bool fading) noexcept;
    void renderEngine (int type, float* L, float* R, int n) noexcept;
    void writeEngine (int type, const float* x, int n) noexcept;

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
    ShimmerLayer layer;
    // One piece of the engines' output, the outgoing engine's beside it during a crossfade.
    alignas (16) float pieceL[kShortBlock] {}, pieceR[kShortBlock] {}, fadeL[kShortBlock] {}, fadeR[kShortBlock] {};

    float delayEnv = 0.0f, delayEnvRise = 0.0f, delayEnvFall = 0.0f;
    float delaySendGain = 1.0f;

    bool guardLatched = false;
};

// Defined here so that the owner's loop over a block can inline it.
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

} // namespace morvane
