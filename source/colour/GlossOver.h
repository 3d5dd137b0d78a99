// The Gloss Over stage: a big bright hall laid over the clean throw, last in the wet path.
// It tucks under the voice when it returns and only comes back at the next real rest, and its
// automatic low-pass opens at each throw and rides down as the tail fades.
// prepare() allocates the hall; updateBlock at control-grid points and the block and sample calls run
// on the audio thread and never allocate. It keeps the hall, the level, the duck and the filter ride.
#pragma once

#include "detector/ThrowControl.h"
#include "dsp/ShortBlock.h"
#include "reverb/HallVerb.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>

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
    // A control-grid point with the settings unchanged: the guard may fire again.
    void clearGuardLatch() noexcept { guardFired = false; }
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

    // A short block (n <= kShortBlock) of processSample: the throw pair in, the hall pair out, and per
    // sample the scale the owner multiplies it by (getLevel() * getDuckGain()). Returns true when the
    // guard fired for the first time in the grid block.
    bool process (const float* throwL, const float* throwR, const ThrowControl* control, float* outL, float* outR,
                  float* scale, int n) noexcept;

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
    // The guard, the width and the ride over samples from..to of a run the hall played.
    bool rideRun (float* hL, float* hR, const ThrowControl* control, const float* levelAt, float* outL, float* outR,
                  float* scale, int from, int to) noexcept;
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

namespace gloss_detail
{
// The ride's range, 14 dB, in octaves of level: 14 / (20 log10 2).
constexpr float kRideOctaves = 2.32534966f;
// log2 of the lift per octave of level: -log2 (0.08888889) x 20 log10 2 / 14.
constexpr float kLiftPerOctave = 1.50164645f;
} // namespace gloss_detail

// The per-sample calls are defined here so that the owner's sample loop can inline them.
inline bool GlossOver::processSample (float dryThrowL, float dryThrowR, float voiceEnvelope, int detectorPhase,
                                      float& outL, float& outR) noexcept
{
    smoothedLevel += (level - smoothedLevel) * levelCoef;

    if (! (level > 0.0f || smoothedLevel > 1e-5f))
    {
        outL = outR = 0.0f;
        if (! hallIdle)
        {
            reset();
            hallIdle = true;
        }
        return false;
    }

    hallIdle = false;
    float hL = 0.0f, hR = 0.0f;
    hall.processFrame (0.5f * (dryThrowL + dryThrowR), hL, hR);

    bool firstGuard = false;
    if (! (std::isfinite (hL) && std::isfinite (hR)))
    {
        hL = hR = 0.0f;
        if (! guardFired)
        {
            guardFired = true;
            firstGuard = true;
            reset();
        }
    }

    hL = std::clamp (hL, -6.0f, 6.0f);
    hR = std::clamp (hR, -6.0f, 6.0f);

    const float mid = 0.5f * (hL + hR);
    const float side = 0.5f * (hL - hR) * width;
    float L = mid + side;
    float R = mid - side;
    ride (L, R, voiceEnvelope, detectorPhase, true);
    outL = L;
    outR = R;
    return firstGuard;
}

inline void GlossOver::idleSample (float voiceEnvelope, int detectorPhase) noexcept
{
    smoothedLevel += (level - smoothedLevel) * levelCoef;
    if (! (level > 0.0f || smoothedLevel > 1e-5f))
    {
        if (! hallIdle)
        {
            reset();
            hallIdle = true;
        }
        return;
    }
    hallIdle = false;
    hall.idle (1);
    float L = 0.0f, R = 0.0f;
    ride (L, R, voiceEnvelope, detectorPhase, false);
}

inline void GlossOver::ride (float& L, float& R, float voiceEnvelope, int detectorPhase, bool filter) noexcept
{
    // Only a real rest lets go of the duck quickly; a breath between words keeps it down.
    const bool inThrow = detectorPhase == kTarrowPhase;
    follow (follower, voiceEnvelope, followerRise, inThrow ? followerFallThrow : followerFallIdle);
    const float duckTarget = 1.0f - follower * duckDepth;
    follow (duckGain, duckTarget, duckRise, duckRelease);

    // Every new throw opens the filter again: the ride restarts from the present level.
    if (inThrow && prevPhase != kTarrowPhase)
        peak = envelope;

    follow (envelope, std::abs (L) + std::abs (R), envAttack, envRelease);
    peak = std::max (envelope, peak * peakDecay);

    // At the top of the ride (and in silence) the level ratio is 1 and the power is 1. Below it,
    // r = 20 log10 (ratio) held to -14..0 dB and lift = 0.08888889^(-r / 14), both in powers of two.
    const float ratio = std::max (envelope, 1e-6f) / std::max (peak, 1e-6f);
    float lift = 1.0f;
    if (ratio != 1.0f)
    {
        const float octaves = std::clamp (fastLog2 (ratio), -gloss_detail::kRideOctaves, 0.0f);
        if (octaves != 0.0f)
            lift = fastExp2 (gloss_detail::kLiftPerOctave * octaves);
    }
    const float target = 9000.0f * lift / (1.0f + 2.0f * follower);
    cutoff += (target - cutoff) * cutoffCoef;

    if (autoLpfOn && filter)
    {
        const float a = 1.0f - fastExp2 (-twoPiOverSrLog2e * cutoff);
        if (! prevAutoLpf)
        {
            // Switched on mid-tail: start the filters where the signal is, so nothing clicks.
            lpL1 = lpL2 = L;
            lpR1 = lpR2 = R;
        }
        lpL1 += (L - lpL1) * a;
        lpL2 += (lpL1 - lpL2) * a;
        lpR1 += (R - lpR1) * a;
        lpR2 += (lpR1 - lpR2) * a;
        L = lpL2;
        R = lpR2;
    }

    prevAutoLpf = autoLpfOn;
    prevPhase = detectorPhase;
}
} // namespace morvane
