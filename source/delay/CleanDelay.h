#pragma once

#include "delay/MachineCommon.h"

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
    inline void processSample (float x, float& outL, float& outR) noexcept;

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
    float lpL = 0.0f, lpR = 0.0f, lcL = 0.0f, lcR = 0.0f;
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

    lpL += (rL - lpL) * toneCoef;
    lpR += (rR - lpR) * toneCoef;
    lcL += (lpL - lcL) * lowCoef;
    lcR += (lpR - lcR) * lowCoef;
    float tapL = lpL - lcL;
    float tapR = lpR - lcR;

    // The loop pair and the saturation pair as four lanes.
    float t[4] = { tapL * feedback, tapR * feedback, tapL * drive, tapR * drive };
    fastTanh4 (t);
    rings.write (x + 0.85f * t[0] + 0.15f * t[1], x + 0.85f * t[1] + 0.15f * t[0]);

    if (saturationMix > 0.0f)
    {
        tapL += (t[2] * invDrive - tapL) * saturationMix;
        tapR += (t[3] * invDrive - tapR) * saturationMix;
    }
    outL = tapL;
    outR = tapR;
}
} // namespace morvane
