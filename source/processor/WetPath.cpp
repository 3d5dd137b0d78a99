#include "processor/WetPath.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
    // The index of the last sample of x that is not under the floor (NaN is not), or -1.
    int lastNotUnder (const float* x, int n, float floor) noexcept
    {
        for (int i = n - 1; i >= 0; --i)
            if (! (std::abs (x[i]) < floor))
                return i;
        return -1;
    }

    // The index of the last sample of x over the floor, or -1.
    int lastOver (const float* x, int n, float floor) noexcept
    {
        for (int i = n - 1; i >= 0; --i)
            if (std::abs (x[i]) > floor)
                return i;
        return -1;
    }
} // namespace

void WetPath::runDelaySection (const float* dryL, const float* dryR, const ThrowControl* control,
                               const PathGains* gains, int gainStride, int n, WetFaults& faults) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        float& dL = b.dL[i];
        float& dR = b.dR[i];
        if (delay.processSample (0.5f * (dryL[i] + dryR[i]), control[i].throwFired, b.sendL[i], b.sendR[i], dL, dR))
        {
            faults.delay = true;
            delayFilters.reset();
        }
        // filtered and at its section level (nothing in "Reverb")
        delayFilters.process (dL, dR);
        const float level = gains[i * gainStride].delayLevel;
        dL *= level;
        dR *= level;
    }
}

// The reverse replay, the engines with the shimmer layer, then the gated and swell shapes and the
// reverb filters.
void WetPath::runReverbSection (const float* dryL, const float* dryR, const ThrowControl* control,
                                const PathGains* gains, int gainStride, int n, WetFaults& faults) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        verbFx.writeHistory (0.5f * (dryL[i] + dryR[i]));
        if (control[i].reverbOpen)
            verbFx.restartReplay();
        b.reverse[i] = verbFx.reverseSample();
        const PathGains& g = gains[i * gainStride];
        b.verbIn[i] = reverb.assembleInput (b.sendL[i], b.sendR[i], dryL[i], dryR[i], control[i].presence, g.sendDelay,
                                            g.sendDry, b.reverse[i], 0.0f);
    }

    const int fault = reverb.process (b.verbIn, b.reverse, b.dL, b.dR, control, b.vL, b.vR, b.engineIn, b.cloud, n);
    if (fault >= 0)
        faults.reverb = true;

    for (int i = 0; i < n; ++i)
    {
        if (control[i].reverbOpen)
            verbFx.restartSwell();
        verbFx.applyShape (b.vL[i], b.vR[i], control[i].reverbBloom);
        if (i == fault)
            verbFilters.reset();
        verbFilters.process (b.vL[i], b.vR[i]);
        const float level = gains[i * gainStride].reverbLevel;
        b.vL[i] *= level;
        b.vR[i] *= level;
    }
    // The replay's history goes with a non-finite reverb, once the block is through.
    if (fault >= 0)
        verbFx.clearHistory();
}

// The character, the wet low cut, the width and the gains, with the gloss hall laid on.
void WetPath::assemble (const ThrowControl* control, const PathGains* gains, int gainStride, float* wetL,
                        float* wetR, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        character.processFrame (b.dL[i], b.dR[i], b.vL[i], b.vR[i]);

    for (int i = 0; i < n; ++i)
    {
        const ThrowControl& c = control[i];
        const PathGains& g = gains[i * gainStride];
        float wL = b.dL[i] * c.delayGate + b.vL[i] * c.reverbGate;
        float wR = b.dR[i] * c.delayGate + b.vR[i] * c.reverbGate;
        lowCutFilters.process (wL, wR);
        const float mid = 0.5f * (wL + wR);
        const float side = 0.5f * (wL - wR) * wetWidth;
        const float a = g.wetGain * g.throwGain;
        const float gloss = b.glossScale[i] * g.throwGain * g.wetGain;
        wetL[i] = (a * (mid + side) + b.gL[i] * gloss) * g.fade;
        wetR[i] = (a * (mid - side) + b.gR[i] * gloss) * g.fade;
    }
}

// The last sample of the block at which the input or a wet signal before the character was over its
// floor (-1: none).
int WetPath::lastLoud (const float* dryL, const float* dryR, int n) const noexcept
{
    int last = std::max (lastOver (dryL, n, kSleepFloor), lastOver (dryR, n, kSleepFloor));
    for (const float* x : { b.sendL, b.sendR, b.dL, b.dR, b.vL, b.vR, b.gL, b.gR, b.engineIn, b.cloud })
        last = std::max (last, lastNotUnder (x, n, kWetSleepFloor));
    return last;
}

void WetPath::prepare (double sr, int sleepAfterSamples)
{
    delay.prepare (sr);
    reverb.prepare (sr);
    verbFx.prepare (sr);
    character.prepare (sr);
    gloss.prepare (sr);
    delayFilters.prepare (sr, 12000.0f, 20.0f);
    verbFilters.prepare (sr, 12000.0f, 20.0f);
    lowCutFilters.prepare (sr, 20000.0f, 20.0f);
    asleep = false;
    quietSamples = pendingIdle = 0;
    sleepAfter = sleepAfterSamples;
}

void WetPath::catchUp() noexcept
{
    if (pendingIdle == 0)
        return;
    delay.idle (pendingIdle);
    reverb.idle (pendingIdle);
    character.idle (pendingIdle);
    pendingIdle = 0;
}

void WetPath::flushTails() noexcept
{
    catchUp();
    delay.flushTails();
    reverb.resetAll();
    reverb.shimmerLayer().reset();
    character.reset();
    gloss.reset();
    for (auto* f : { &delayFilters, &verbFilters, &lowCutFilters })
        f->reset();
}

void WetPath::fullReset() noexcept
{
    catchUp();
    delay.safetyReset();
    reverb.resetAll();
    reverb.shimmerLayer().reset();
    character.reset();
    gloss.reset();
    verbFx.clearHistory();
    for (auto* f : { &delayFilters, &verbFilters, &lowCutFilters })
        f->reset();
}

void WetPath::wakeForCrossfades() noexcept
{
    if (asleep && (! sleepAllowed || delay.isCrossfading() || reverb.isCrossfading()))
    {
        asleep = false;
        quietSamples = 0;
    }
}

inline void WetPath::idleSample (const ThrowControl& c) noexcept
{
    // Only what runs on without the signal moves on; the stages catch up when they wake.
    ++pendingIdle;
    reverb.shimmerLayer().idleSample (c.delayBloom, c.reverbBloom, c.reverbDuck);
    verbFx.idleShape (c.reverbBloom);
    gloss.idleSample (c.presence, c.phase);
}

bool WetPath::shouldWake (const float* dryL, const float* dryR, const ThrowControl* control, int n) const noexcept
{
    if (verbFx.isReplaying() || lastOver (dryL, n, kSleepFloor) >= 0 || lastOver (dryR, n, kSleepFloor) >= 0)
        return true;
    for (int i = 0; i < n; ++i)
        if (control[i].throwFired || control[i].reverbOpen)
            return true;
    return false;
}

void WetPath::process (const float* dryL, const float* dryR, const ThrowControl* control, const PathGains* gains,
                       int gainStride, float* wetL, float* wetR, int n, WetFaults& faults) noexcept
{
    if (asleep && shouldWake (dryL, dryR, control, n))
    {
        catchUp();
        asleep = false;
        quietSamples = 0;
    }

    if (asleep)
    {
        for (int i = 0; i < n; ++i)
        {
            verbFx.writeHistory (0.5f * (dryL[i] + dryR[i]));
            idleSample (control[i]);
        }
        std::fill_n (wetL, n, 0.0f);
        std::fill_n (wetR, n, 0.0f);
        return;
    }

    runDelaySection (dryL, dryR, control, gains, gainStride, n, faults);
    runReverbSection (dryL, dryR, control, gains, gainStride, n, faults);

    // The gloss hall listens to the throw before any character colour.
    for (int i = 0; i < n; ++i)
    {
        b.gL[i] = b.dL[i] * control[i].delayGate + b.vL[i] * control[i].reverbGate;
        b.gR[i] = b.dR[i] * control[i].delayGate + b.vR[i] * control[i].reverbGate;
    }
    if (gloss.process (b.gL, b.gR, control, b.gL, b.gR, b.glossScale, n))
        faults.gloss = true;

    const int loudBeforeColour = lastLoud (dryL, dryR, n);
    assemble (control, gains, gainStride, wetL, wetR, n);
    const int loud = std::max ({ loudBeforeColour, lastNotUnder (wetL, n, kWetSleepFloor),
                                 lastNotUnder (wetR, n, kWetSleepFloor) });

    // The path may sleep once it and the input have stayed under the floors for a while.
    quietSamples = loud < 0 ? quietSamples + n : n - 1 - loud;
    if (quietSamples >= sleepAfter && sleepAllowed && ! delay.isCrossfading() && ! reverb.isCrossfading()
        && ! verbFx.isReplaying())
    {
        asleep = true;
        pendingIdle = 0;
    }
}

void WetPath::restOnSilence (const ThrowControl* control, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        idleSample (control[i]);
    verbFx.writeSilence (n);
}

} // namespace morvane
