// The Gloss Over stage: a big bright hall laid over the clean throw, last in the wet path.
// It tucks under the voice when it returns and only comes back at the next real rest, and its
// automatic low-pass opens at each throw and rides down as the tail fades.
#pragma once

#include "reverb/HallVerb.h"

namespace morvane
{
class GlossOver
{
public:
    // The detector phase value of the throw's silent phase (the detector counts Active 0,
    // Hold 1, Tarrow 2, Duck 3).
    static constexpr int kTarrowPhase = 2;

    // Prepares the hall, computes the fixed coefficients and resets the stage.
    void prepare (double sampleRate);

    // Per block, before the sample loop.
    // glossPercent: GLOSS 0..100; lowCutHz: the wet LOW CUT in Hz; duckPercent: DUCK 0..100;
    // releaseMs: RELEASE in ms; autoLpf: the AUTO LPF switch (parameter value > 0.5);
    // wetWidth: the wet stereo width w of the throw (the stage uses at least 0.4).
    // Also clears the guard latch of the block.
    void updateBlock (float glossPercent, float lowCutHz, float duckPercent, float releaseMs,
                      bool autoLpf, float wetWidth) noexcept;

    // Per sample. dryThrowL/R: the levelled delay pair times Gd plus the levelled reverb pair
    // times Gv, before the character units. voiceEnvelope: the detector's voice-presence
    // envelope E (0..1) of this sample; detectorPhase: the detector phase of this sample.
    // Writes the widened, filtered hall output (no level, no duck) to outL/outR; the owner then
    // scales it by getLevel() * getDuckGain(). Returns true on the sample where the stage's
    // non-finite guard fires for the first time in the block (the stage has reset itself).
    bool processSample (float dryThrowL, float dryThrowR, float voiceEnvelope, int detectorPhase,
                        float& outL, float& outR) noexcept;

    // One sample of silence: the level, the duck and the filter ride go on as processSample would
    // run them on a silent hall, whose oscillators move on; its rings and filters keep what they hold.
    void idleSample (float voiceEnvelope, int detectorPhase) noexcept;

    // The smoothed gloss level and the duck gain after the last processSample.
    float getLevel() const noexcept { return smoothedLevel; }
    float getDuckGain() const noexcept { return duckGain; }

    void reset() noexcept;

    // Read-outs for tests and the editor.
    float getCutoffHz() const noexcept { return cutoff; }
    bool isHallIdle() const noexcept { return hallIdle; }
    const HallVerb& getHall() const noexcept { return hall; }

private:
    // The duck and the automatic low-pass ride on the widened hall pair (filtered when `filter`).
    void ride (float& L, float& R, float voiceEnvelope, int detectorPhase, bool filter) noexcept;

    HallVerb hall;
    double sampleRate = 44100.0;

    // Fixed coefficients.
    float levelCoef = 0.0f;
    float followerRise = 0.0f, followerFallThrow = 0.0f, followerFallIdle = 0.0f;
    float duckRise = 0.0f;
    float envAttack = 0.0f, envRelease = 0.0f;
    float peakDecay = 1.0f;
    float cutoffCoef = 0.0f;
    float twoPiOverSrLog2e = 0.0f; // 2 pi / sr in octaves: exp(-2 pi f / sr) = 2^(-f x this)

    // Per block.
    float level = 0.0f;
    float duckDepth = 0.0f;
    float duckRelease = 0.0f;
    float width = 1.0f;
    bool autoLpfOn = false;
    bool guardFired = false;

    // Per sample.
    float smoothedLevel = 0.0f;
    bool hallIdle = true;
    float follower = 0.0f;
    float duckGain = 0.0f;
    float envelope = 0.0f, peak = 0.0f;
    float cutoff = 9000.0f;
    float lpL1 = 0.0f, lpL2 = 0.0f, lpR1 = 0.0f, lpR2 = 0.0f;
    bool prevAutoLpf = false;
    int prevPhase = 0;
};
} // namespace morvane
