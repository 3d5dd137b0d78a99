#include "colour/GlossOver.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
// The ride's range, 14 dB, in octaves of level: 14 / (20 log10 2).
constexpr float kRideOctaves = 2.32534966f;
// log2 of the lift per octave of level: -log2 (0.08888889) x 20 log10 2 / 14.
constexpr float kLiftPerOctave = 1.50164645f;
} // namespace

void GlossOver::prepare (double sr)
{
    sampleRate = sr > 0.0 ? sr : 44100.0;
    hall.prepare (sampleRate);

    levelCoef = onePoleTime (0.01, sampleRate);
    followerRise = onePoleTime (0.012, sampleRate);
    followerFallThrow = onePoleTime (0.15, sampleRate);
    followerFallIdle = onePoleTime (8.0, sampleRate);
    duckRise = onePoleTime (0.25, sampleRate);
    envAttack = onePoleTime (0.005, sampleRate);
    envRelease = onePoleTime (0.08, sampleRate);
    peakDecay = (float) std::exp (-1.0 / (20.0 * sampleRate));
    cutoffCoef = onePoleTime (0.02, sampleRate);
    twoPiOverSrLog2e = (float) (2.0 * 3.14159265358979323846 / sampleRate / 0.69314718055994530942);

    smoothedLevel = 0.0f;
    reset();
}

void GlossOver::updateBlock (float glossPercent, float lowCutHz, float duckPercent, float releaseMs,
                             bool autoLpf, float wetWidth) noexcept
{
    guardFired = false;

    const float g = std::clamp (glossPercent / 100.0f, 0.0f, 1.0f);

    // The gloss never reaches below the wet LOW CUT, and never below 300 Hz.
    const float baseLowCut = 300.0f + 120.0f * g;
    const float lowCutFloor = std::clamp (lowCutHz, 0.0f, 1000.0f);
    hall.setInputLowCut (std::max (lowCutFloor, baseLowCut));

    hall.setLoopLowCut (70.0f);
    hall.modScale = 0.85f + 0.3f * g;
    hall.airBoost = 0.3f + 0.4f * g;

    level = 1.85f * std::pow (g, 1.1f);

    const float nominalDecay = g < 0.5f ? 3.5f * std::pow (2.857143f, 2.0f * g)
                                        : 10.0f * std::pow (1.5f, 2.0f * g - 1.0f);
    const float decayExponent = std::log (1.16f * nominalDecay / 1.2f) / std::log (12.5f);
    hall.setShape (0.65f + 0.3f * g, decayExponent, 0.7f + 0.3f * g, 18.0f + 22.0f * g);

    duckDepth = std::min (1.25f * duckPercent / 100.0f, 1.0f);
    autoLpfOn = autoLpf;
    duckRelease = onePoleTime (std::clamp (releaseMs / 1000.0f, 0.025f, 0.15f), sampleRate);
    width = std::max (wetWidth, 0.4f);
}

bool GlossOver::processSample (float dryThrowL, float dryThrowR, float voiceEnvelope, int detectorPhase,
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

void GlossOver::idleSample (float voiceEnvelope, int detectorPhase) noexcept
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

void GlossOver::ride (float& L, float& R, float voiceEnvelope, int detectorPhase, bool filter) noexcept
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
        const float octaves = std::clamp (fastLog2 (ratio), -kRideOctaves, 0.0f);
        if (octaves != 0.0f)
            lift = fastExp2 (kLiftPerOctave * octaves);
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

void GlossOver::reset() noexcept
{
    hall.reset();
    follower = 0.0f;
    duckGain = 0.0f;
    envelope = 0.0f;
    peak = 0.0f;
    cutoff = 9000.0f;
    lpL1 = lpL2 = lpR1 = lpR2 = 0.0f;
    prevAutoLpf = false;
    prevPhase = 0;
    hallIdle = true;
}

} // namespace morvane
