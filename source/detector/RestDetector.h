#pragma once

#include "detector/ThrowControl.h"
#include "detector/ThrowEnvelope.h"
#include "dsp/FastMath.h"

namespace morvane
{
enum class DetectorPhase : int
{
    Active = 0,
    Hold = 1,
    Tarrow = 2,
    Duck = 3
};

// Listens to the dry input, finds the rests, fires the throw after HOLD and lets the reverb in after
// VERB HOLD. prepare() is the only call that allocates; the rest runs on the audio thread. It keeps
// its level followers, the automatic threshold's statistics and the phase with its counters; it
// never alters the audio.
class RestDetector
{
public:
    struct Events
    {
        bool above = false;       // voice present: level above the threshold in force
        bool throwFired = false;  // the sample in which the phase became Tarrow
        bool reverbOpen = false;  // the sample in which the reverb is let in
        bool confirmed = false;   // Tarrow and the confirm counter has reached the need
    };

    void prepare (double sampleRate, float manualThresholdDb);
    void reset (float manualThresholdDb) noexcept;

    // Once per block; decayFactor is the throw envelope's per-sample decay for this block.
    void setBlock (float manualThresholdDb, bool automatic, float holdMs, float verbConfirmMs, float decayFactor) noexcept;

    Events process (float left, float right, ThrowEnvelope& env) noexcept
    {
        // Once a silent sample has left every part of the detector as it was, each further one does the same.
        if (restingOnSilence && isPositiveZero (left) && isPositiveZero (right))
        {
            env.cancelReverbBloomOpening();
            return {};
        }
        if (! isPositiveZero (left) || ! isPositiveZero (right))
        {
            restingOnSilence = false;
            return processMoving (left, right, env);
        }
        return processSilence (env);
    }

    // A short block: the detector and the throw envelope sample by sample (each sample's envelope
    // state decides the next one's phase), their control for every sample out. Returns the throws
    // fired.
    int processBlock (const float* left, const float* right, ThrowEnvelope& env, ThrowControl* control,
                      int n) noexcept;

    DetectorPhase getPhase() const noexcept { return phase; }
    float getThresholdDb() const noexcept { return thresholdInForce; }
    float getEnvelope() const noexcept { return envelope; }
    float getVoicePresence() const noexcept { return presence; }
    float getLevelTrackerDb() const noexcept { return levelTracker; }
    float getFloorTrackerDb() const noexcept { return floorTracker; }
    int getHoldSamples() const noexcept { return holdSamples; }
    int getConfirmNeed() const noexcept { return confirmNeed; }
    int getConfirmCeiling() const noexcept { return confirmCeiling; }
    int getConfirmCounter() const noexcept { return confirmCounter; }
    bool isArmed() const noexcept { return armed; }
    // True while each further silent (+0) sample leaves the detector exactly as it is.
    bool isRestingOnSilence() const noexcept { return restingOnSilence; }

private:
    double sampleRate = 44100.0;
    float envAttack = 0, envRelease = 0, levelRise = 0, floorFall = 0, levelFallPerSample = 0, floorRisePerSample = 0;
    float presenceRise = 0, presenceFall = 0;

    float manualThreshold = -32.0f;
    bool automaticOn = true;
    int holdSamples = 1, confirmSamples = 0, confirmCeiling = 1, confirmNeed = 1;

    float envelope = 0.0f;
    float levelTracker = -40.0f, floorTracker = -70.0f;
    float thresholdInForce = -32.0f;
    DetectorPhase phase = DetectorPhase::Active;
    int holdCounter = 0;
    bool armed = false;
    int confirmCounter = 0;
    bool reverbOpened = false;
    float presence = 0.0f;
    bool restingOnSilence = false;

    class Level;
    Events processMoving (float left, float right, ThrowEnvelope& env) noexcept;
    void trackThreshold (Level& level) noexcept;
    void stepPhase (bool above, bool below, ThrowEnvelope& env, Events& ev) noexcept;
    void confirmReverb (ThrowEnvelope& env, Events& ev) noexcept;
    Events processSilence (ThrowEnvelope& env) noexcept;
};
} // namespace morvane
