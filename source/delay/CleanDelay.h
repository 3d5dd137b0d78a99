#pragma once

#include "delay/MachineCommon.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"

namespace morvane
{
// The house delay ("Clean Tarrow"): a stereo recirculating line that darkens and thins each
// repeat a little, with a slow chorus from ESCAPE and a gentle saturation from CHARACTER.
class CleanDelay
{
public:
    // Sizes the rings for 5 s and resets.
    void prepare (double sampleRate);
    void reset() noexcept;

    // Once per block.
    // timeMs: the host's delay time (already clamped to 20..4000 ms); feedback: the engine
    // feedback u (clamped here to 0..0.9); escape: 0..1; charAmount, charSat, charTone: 0..100 %.
    void setParameters (float timeMs, float feedback, float escape,
                        float charAmount, float charSat, float charTone) noexcept;

    // One sample of the mono feed; writes the stereo repeats.
    [[gnu::always_inline]] inline void processSample (float x, float& outL, float& outR) noexcept;

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    void idle (int n) noexcept;

    // Delay in samples the line is gliding toward and the one it plays now (-1 before the first block).
    float getTargetDelay() const noexcept { return targetDelay; }
    float getCurrentDelay() const noexcept { return currentDelay; }
    int getLength() const noexcept { return rings.length; }
    float getFeedback() const noexcept { return feedback; }

private:
    double sampleRate = 44100.0;
    MachineRings rings;
    float targetDelay = 8.0f;
    float currentDelay = -1.0f;
    float delaySmoothing = 0.0f;
    float feedback = 0.0f;
    float toneCoef = 1.0f;
    float lowCoef = 0.0f;
    float modDepth = 0.0f;
    float modPhase = 0.0f;
    float modIncrement = 0.0f;
    float drive = 1.0f;
    float invDrive = 1.0f;
    float saturationMix = 0.0f;
    // The tone filters of L and R.
    float lowPass[2] {}, lowCut[2] {};
    // Per-block settings spread over the lanes: the loop and saturation gains (feedback for L and R,
    // then drive), and the cross-feed and saturation weights.
    alignas (16) float gainLanes[4] {};
    alignas (16) float ownShare[4] {}, otherShare[4] {}, invDriveLanes[4] {}, mixLanes[4] {};
    void spreadToLanes() noexcept;
};

inline void CleanDelay::processSample (float x, float& outL, float& outR) noexcept
{
    // A reset in the middle of a block (guard, flush) must not glide up from the unset marker.
    if (currentDelay < 0.0f)
        currentDelay = targetDelay;
    currentDelay += (targetDelay - currentDelay) * delaySmoothing;

    advancePhase (modPhase, modIncrement);
    const float m = sinCycles (modPhase) * modDepth;

    const float rL = rings.readLeft (currentDelay + m);
    const float rR = rings.readRight (currentDelay + 0.7f * m);

    // The tone filters run on the two channels alone (packed, the compiler computed each step twice); the
    // saturation lanes take copies of their taps.
    const float lpL = lowPass[0] + (rL - lowPass[0]) * toneCoef;
    const float lpR = lowPass[1] + (rR - lowPass[1]) * toneCoef;
    const float lcL = lowCut[0] + (lpL - lowCut[0]) * lowCoef;
    const float lcR = lowCut[1] + (lpR - lowCut[1]) * lowCoef;
    lowPass[0] = lpL;
    lowPass[1] = lpR;
    lowCut[0] = lcL;
    lowCut[1] = lcR;
    const float tapL0 = lpL - lcL, tapR0 = lpR - lcR;
    alignas (16) float tap[4] { tapL0, tapR0, tapL0, tapR0 }, t[4];

    // The loop pair and the saturation pair as four lanes.
    for (int k = 0; k < 4; ++k)
        t[k] = tap[k] * gainLanes[k];
    fastTanh4 (t);
    // each channel's loop keeps 0.85 of its own and takes 0.15 of the other's
    alignas (16) float loop[4], swapped[4] { t[1], t[0], t[1], t[0] };
    for (int k = 0; k < 4; ++k)
        loop[k] = (x + ownShare[k] * t[k]) + otherShare[k] * swapped[k];
    rings.write (loop[0], loop[1]);

    float tapL = tap[0], tapR = tap[1];
    if (saturationMix > 0.0f)
    {
        alignas (16) float driven[4] { t[2], t[3], t[2], t[3] };
        for (int k = 0; k < 4; ++k)
            tap[k] += (driven[k] * invDriveLanes[k] - tap[k]) * mixLanes[k];
        tapL = tap[0];
        tapR = tap[1];
    }
    outL = tapL;
    outR = tapR;
}
} // namespace morvane
