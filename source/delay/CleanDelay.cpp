/*
 * Sizes, configures and idles the stereo recirculating house line. setParameters needs prepare
 * first, since it clamps against the ring length and uses the sample rate; it copies its values
 * into the lane arrays that processSample reads.
 */
#include "delay/CleanDelay.h"

#include "colour/CharacterUnit.h"
#include "dsp/Units.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
void CleanDelay::prepare (double sr)
{
    sampleRate = sr;
    // Five seconds of ring plus 8 spare frames: at 48 kHz that is 240008 frames.
    rings.prepare (8 + (int) (5.0 * sr));
    delaySmoothing = onePoleTime (0.08, sr);
    lowCoef = onePoleHz (130.0, sr);
    modIncrement = (float) (0.35 / sr);
    spreadToLanes();
    reset();
}

void CleanDelay::reset() noexcept
{
    rings.clear();
    modPhase = 0.0f;
    // -1 marks the glide as unset, so the next setParameters or sample jumps straight to the
    // target instead of gliding up from zero.
    currentDelay = -1.0f;
    std::fill (std::begin (lowPass), std::end (lowPass), 0.0f);
    std::fill (std::begin (lowCut), std::end (lowCut), 0.0f);
}

void CleanDelay::spreadToLanes() noexcept
{
    for (int k = 0; k < 4; ++k)
    {
        // Lanes 0 and 1 scale the loop taps by feedback, lanes 2 and 3 the saturation copies by
        // drive, so this must run after any change to them.
        gainLanes[k] = k < 2 ? feedback : drive;
        ownShare[k] = 0.85f;
        otherShare[k] = 0.15f;
        invDriveLanes[k] = invDrive;
        mixLanes[k] = saturationMix;
    }
}

void CleanDelay::setParameters (float timeMs, float u, float escape,
                                float charAmount, float charSat, float charTone) noexcept
{
    // For example 500 ms at 48 kHz is 24000 samples; the 8..length-4 hold keeps the read and its
    // chorus swing inside the ring.
    targetDelay = std::clamp (timeMs * 0.001f * (float) sampleRate, 8.0f, (float) (rings.length - 4));
    if (currentDelay < 0.0f)
        currentDelay = targetDelay;

    feedback = std::clamp (u, 0.0f, 0.9f);
    // CHARACTER owns a share of the house loop: how dark each pass gets and how hard it saturates.
    const auto share = cleanTarrowLoopShare (charAmount, charSat, charTone);
    toneCoef = onePoleHz ((double) share.repeatLowPassHz, sampleRate);
    lowCoef = onePoleHz (130.0, sampleRate);
    modDepth = escape * 3.0e-5f * (float) sampleRate;

    drive = share.loopDrive;
    invDrive = 1.0f / drive;
    saturationMix = share.loopSaturationMix;
    spreadToLanes();
}

void CleanDelay::idle (int n) noexcept
{
    rings.skip (n);
    if (currentDelay < 0.0f)
        currentDelay = targetDelay;
    // The glide and the chorus phase do not touch each other; a glide that has landed stays put.
    if (currentDelay != targetDelay)
        for (int i = 0; i < n; ++i)
            currentDelay += (targetDelay - currentDelay) * delaySmoothing;
    for (int i = 0; i < n; ++i)
        advancePhase (modPhase, modIncrement);
}

} // namespace morvane
