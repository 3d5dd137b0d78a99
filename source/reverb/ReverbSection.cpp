#include "reverb/ReverbSection.h"
#include "dsp/Units.h"
#include "dsp/Smoothing.h"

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

void ReverbSection::idle (int n) noexcept
{
    // In silence the follower only falls, and one that has fallen to zero stays there.
    int i = 0;
    if (delayEnv >= 0.0f)
    {
        float env = delayEnv;
        const float fall = delayEnvFall;
        for (; i + 4 <= n && env != 0.0f; i += 4)
        {
            env += (0.0f - env) * fall;
            env += (0.0f - env) * fall;
            env += (0.0f - env) * fall;
            env += (0.0f - env) * fall;
        }
        delayEnv = env;
    }
    for (; i < n && delayEnv != 0.0f; ++i)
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
