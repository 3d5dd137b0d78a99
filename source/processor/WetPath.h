#pragma once

#include "colour/CharacterPair.h"
#include "colour/GlossOver.h"
#include "delay/DelayHost.h"
#include "detector/ThrowControl.h"
#include "dsp/FilterPair.h"
#include "dsp/ShortBlock.h"
#include "reverb/ReverbSection.h"
#include "reverb/VerbFx.h"

namespace morvane
{
// The smoothed gains of one sample.
struct PathGains
{
    float delayLevel, reverbLevel, sendDelay, sendDry;
    float throwGain, wetGain, dryGain, outputGain;
    float fade; // the transport fade
};

// The stages whose guard caught a non-finite signal in a block.
struct WetFaults
{
    bool delay = false, reverb = false, gloss = false;
};

// The throw: the delay section and its filters, the reverb section (with the shimmer layer that feeds
// back into it) fed by the reverse replay, the reverb filters, the gloss hall, the character colour
// and the wet assembly into one stereo pair. Each runs over the whole short block before the next.
//
// prepare allocates; call it from the message thread before playback. Everything else runs on the
// audio thread and never allocates or locks. The stages are set at control-grid points through their
// own setters (the processor derives their settings); process runs a short block.
//
// The path sleeps by itself, a short block at a time: once the input and every wet signal have stayed
// under the floors for sleepAfterSamples, only what moves without a signal runs on (the envelope
// followers of the shimmer, the reverse shape, the gloss), and the stages catch up on the samples they
// slept through when they wake or are next set. A block with anything to hear wakes it from its first
// sample. The output is the same asleep or awake.
class WetPath
{
public:
    static constexpr float kSleepFloor = 1.0e-6f;    // the input: -120 dBFS
    static constexpr float kWetSleepFloor = 1.0e-7f; // every wet signal: 20 dB under that

    DelayHost delay;
    ReverbSection reverb;
    VerbFx verbFx;
    CharacterPair character;
    GlossOver gloss;
    StereoFilterPair delayFilters, verbFilters, lowCutFilters;
    float wetWidth = 1.0f; // the mid/side width of the assembled throw

    void prepare (double sampleRate, int sleepAfterSamples);

    // The transport's flush: every tail gone.
    void flushTails() noexcept;
    // After the output safety tripped: every stage as after prepare, the reverse history gone.
    void fullReset() noexcept;
    // Stages asleep take the samples they slept through, under the settings they slept with.
    void catchUp() noexcept;

    void setSleepAllowed (bool allowed) noexcept { sleepAllowed = allowed; }
    bool isAsleep() const noexcept { return asleep; }
    // An engine crossfade moves on every sample: the path wakes for it and stays awake through it.
    void wakeForCrossfades() noexcept;
    // Asleep with nothing replaying: a run of +0 input may go through restOnSilence.
    bool canRestOnSilence() const noexcept { return asleep && ! verbFx.isReplaying(); }

    // n samples (n <= kShortBlock): the dry pair, the control and the gains in (gains[i * gainStride],
    // so a stride of 0 holds one set for the block); the wet pair out, before the output safety.
    void process (const float* dryL, const float* dryR, const ThrowControl* control, const PathGains* gains,
                  int gainStride, float* wetL, float* wetR, int n, WetFaults& faults) noexcept;

    // n samples of +0 input while the path can rest on silence: the control of all of them is that of
    // the detector resting (no event), with the envelope's values per sample.
    void restOnSilence (const ThrowControl* control, int n) noexcept;

private:
    bool sleepAllowed = true, asleep = false;
    int quietSamples = 0, sleepAfter = 240000, pendingIdle = 0;

    // The arrays between the stages of one short block.
    struct Block
    {
        alignas (16) float sendL[kShortBlock], sendR[kShortBlock]; // the delay's send into the reverb
        alignas (16) float dL[kShortBlock], dR[kShortBlock];       // the delay as the throw hears it
        alignas (16) float reverse[kShortBlock], verbIn[kShortBlock], engineIn[kShortBlock], cloud[kShortBlock];
        alignas (16) float vL[kShortBlock], vR[kShortBlock];       // the reverb at its section level
        alignas (16) float gL[kShortBlock], gR[kShortBlock], glossScale[kShortBlock];
    };
    Block b;

    void idleSample (const ThrowControl& c) noexcept;
    bool shouldWake (const float* dryL, const float* dryR, const ThrowControl* control, int n) const noexcept;
    void runDelaySection (const float* dryL, const float* dryR, const ThrowControl* control, const PathGains* gains,
                          int gainStride, int n, WetFaults& faults) noexcept;
    void runReverbSection (const float* dryL, const float* dryR, const ThrowControl* control,
                           const PathGains* gains, int gainStride, int n, WetFaults& faults) noexcept;
    void assemble (const ThrowControl* control, const PathGains* gains, int gainStride, float* wetL, float* wetR,
                   int n) noexcept;
    int lastLoud (const float* dryL, const float* dryR, int n) const noexcept;
};
} // namespace morvane
