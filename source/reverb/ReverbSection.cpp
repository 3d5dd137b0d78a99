#include "reverb/ReverbSection.h"

#include <limits>

namespace morvane
{
void ReverbSection::prepare (double sr)
{
    sampleRate = sr;

    plate.prepare (sr);
    shimmer.prepare (sr);
    air.prepare (sr);
    air.setInputLowCut (airInputLowCutHz);
    room.prepare (sr);
    dark.prepare (sr);

    crossfadeStep = (float) (1.0 / ((double) crossfadeSeconds * sr));
    delayEnvRise = onePoleTime (0.03, sr);
    delayEnvFall = onePoleTime (0.45, sr);
    delayEnv = 0.0f;
    delaySendGain = 1.0f;

    for (int t = 0; t < numTypes; ++t)
        resetEngine (t);
    previousType = -1;
    crossfadePosition = 1.0f;
    guardLatched = false;
    faultPending = false;
    applyParameters (currentType);
}

void ReverbSection::updateBlock (int verbType, float reverbSizePct, float escapePct, float verbDampPct,
                                 float verbPreMs) noexcept
{
    guardLatched = false;

    const int type = std::clamp (verbType, 0, numTypes - 1);
    if (type != currentType)
    {
        // A change during a fade drops the engine that was fading out at once.
        previousType = currentType;
        currentType = type;
        crossfadePosition = 0.0f;
        resetEngine (type);
        applyParameters (type);
    }

    size = std::clamp (reverbSizePct / 100.0f + 0.25f * escapePct / 100.0f, 0.0f, 1.0f);
    preDelayMs = std::clamp (verbPreMs, 0.5f, 250.0f);
    damping = std::clamp (verbDampPct / 100.0f, 0.0f, 1.0f);

    applyParameters (currentType);
    if (previousType >= 0)
        applyParameters (previousType);
}

float ReverbSection::assembleInput (float dL, float dR, float inL, float inR, float voicePresence,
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

bool ReverbSection::processSample (float reverbInput, float& outL, float& outR) noexcept
{
    float L, R;
    runEngine (currentType, reverbInput, L, R);
    L *= typeGains[currentType];
    R *= typeGains[currentType];

    if (faultPending)
    {
        faultPending = false;
        L = std::numeric_limits<float>::quiet_NaN();
    }

    if (previousType >= 0)
    {
        float L0, R0;
        runEngine (previousType, reverbInput, L0, R0);
        L0 *= typeGains[previousType];
        R0 *= typeGains[previousType];

        equalPowerCrossfade (crossfadePosition, L, R, L0, R0);
        if (advanceCrossfade (crossfadePosition, crossfadeStep))
            previousType = -1;
    }

    if (! std::isfinite (L) || ! std::isfinite (R))
    {
        outL = outR = 0.0f;
        if (guardLatched)
            return false;
        guardLatched = true;
        resetAll();
        return true;
    }

    outL = std::clamp (L, -6.0f, 6.0f);
    outR = std::clamp (R, -6.0f, 6.0f);
    return false;
}

void ReverbSection::resetAll() noexcept
{
    resetEngine (currentType);
    if (previousType >= 0)
        resetEngine (previousType);
    previousType = -1;
    crossfadePosition = 1.0f;
    applyParameters (currentType);
}

void ReverbSection::applyParameters (int type) noexcept
{
    const float s = size, d = damping, p = preDelayMs;
    switch (type)
    {
        case plateType:
        {
            VerbParams v;
            v.size = 0.3f + 0.45f * s;
            v.decay = 0.2f + 0.62f * s;
            v.preDelayMs = std::min (p, 118.0f);
            v.damping = 0.15f + 0.75f * d;
            v.diffusion = 0.85f;
            v.modDepth = 0.2f;
            v.width = 0.5f;
            v.mix = 1.0f;
            v.engineAux = 0.0f;
            v.driveDb = 0.0f;
            plate.setParameters (v);
            break;
        }
        case shimmerType:
        {
            VerbParams v;
            v.size = 0.45f + 0.35f * s;
            v.decay = 0.3f + 0.45f * s;
            v.preDelayMs = std::min (p, 148.0f);
            v.damping = 0.15f + 0.75f * d;
            v.diffusion = 0.75f;
            v.modDepth = 0.3f;
            v.width = 0.5f;
            v.mix = 1.0f;
            v.engineAux = 0.35f;
            v.driveDb = 0.0f;
            shimmer.setParameters (v);
            break;
        }
        case roomType:
            room.setFilters (3300.0f * std::pow (4.5f, d), 15000.0f, 1.0f);
            room.setPreDelay (p);
            room.setSize (s);
            break;
        case darkType:
            dark.setFilters (1400.0f * std::pow (3.4f, d), 8000.0f, 1.3f);
            dark.setPreDelay (p);
            dark.setSize (s);
            break;
        case airType:
            air.setShape (s, 0.1f + 0.8f * s, d, p);
            break;
        default:
            break;
    }
}

void ReverbSection::resetEngine (int type) noexcept
{
    switch (type)
    {
        case plateType: plate.reset(); break;
        case shimmerType: shimmer.reset(); break;
        case roomType: room.reset(); break;
        case darkType: dark.reset(); break;
        case airType: air.reset(); break;
        default: break;
    }
}

void ReverbSection::runEngine (int type, float x, float& L, float& R) noexcept
{
    switch (type)
    {
        case plateType: plate.processFrame (x, x, L, R); break;
        case shimmerType: shimmer.processFrame (x, x, L, R); break;
        case roomType: room.processFrame (x, L, R); break;
        case darkType: dark.processFrame (x, L, R); break;
        case airType: air.processFrame (x, L, R); break;
        default: L = R = 0.0f; break;
    }
}

void ReverbSection::idle (int n) noexcept
{
    for (int i = 0; i < n; ++i)
        follow (delayEnv, 0.0f, delayEnvRise, delayEnvFall);
    switch (currentType)
    {
        case plateType: plate.idle (n); break;
        case shimmerType: shimmer.idle (n); break;
        case roomType: room.idle (n); break;
        case darkType: dark.idle (n); break;
        case airType: air.idle (n); break;
        default: break;
    }
}

} // namespace morvane
