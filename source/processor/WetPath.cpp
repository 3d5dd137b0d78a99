#include "processor/WetPath.h"

#include <cmath>

namespace morvane
{
namespace
{
    // Each step below runs once per sample from WetPath::process only, so each is inlined there.

    struct DelayOut
    {
        float sendL = 0.0f, sendR = 0.0f; // the delay's send into the reverb
        float dL = 0.0f, dR = 0.0f;       // the delay as the throw hears it
    };

    DelayOut runDelaySection (WetPath& w, float dryMono, const ThrowControl& c, const PathGains& g,
                              WetFaults& faults) noexcept
    {
        DelayOut d;
        if (w.delay.processSample (dryMono, c.throwFired, d.sendL, d.sendR, d.dL, d.dR))
        {
            faults.delay = true;
            w.delayFilters.reset();
        }
        // filtered and at its section level (nothing in "Reverb")
        w.delayFilters.process (d.dL, d.dR);
        d.dL *= g.delayLevel;
        d.dR *= g.delayLevel;
        return d;
    }

    struct ReverbOut
    {
        float input = 0.0f, vL = 0.0f, vR = 0.0f;
    };

    // The engines with the reverse replay and the shimmer layer, whose return feeds the next sample's
    // input, then the gated and swell shapes and the reverb filters.
    ReverbOut runReverbSection (WetPath& w, const DelayOut& d, float dryL, float dryR, const ThrowControl& c,
                                const PathGains& g, WetFaults& faults) noexcept
    {
        ReverbOut v;
        const float reverse = w.verbFx.reverseSample();
        v.input = w.reverb.assembleInput (d.sendL, d.sendR, dryL, dryR, c.presence, g.sendDelay, g.sendDry, reverse,
                                          w.shimmer.getShimmerReturn());
        if (w.reverb.processSample (v.input, v.vL, v.vR))
        {
            faults.reverb = true;
            w.shimmer.reset();
            w.verbFilters.reset();
            w.verbFx.clearHistory();
        }
        v.vL += 0.6f * reverse;
        v.vR += 0.6f * reverse;
        w.shimmer.processSample (d.dL, d.dR, v.vL, v.vR, c.delayBloom, c.reverbBloom, c.reverbDuck);
        w.verbFx.applyShape (v.vL, v.vR, c.reverbBloom);
        w.verbFilters.process (v.vL, v.vR);
        v.vL *= g.reverbLevel;
        v.vR *= g.reverbLevel;
        return v;
    }

    struct Assembled
    {
        float yL = 0.0f, yR = 0.0f, gL = 0.0f, gR = 0.0f;
    };

    // The gloss hall (it listens to the throw before any character colour), the character, the wet
    // low cut, the width and the gains.
    Assembled assemble (WetPath& w, DelayOut d, ReverbOut v, const ThrowControl& c, const PathGains& g,
                        WetFaults& faults) noexcept
    {
        Assembled out;
        if (w.gloss.processSample (d.dL * c.delayGate + v.vL * c.reverbGate, d.dR * c.delayGate + v.vR * c.reverbGate,
                                   c.presence, c.phase, out.gL, out.gR))
            faults.gloss = true;

        w.character.processFrame (d.dL, d.dR, v.vL, v.vR);
        float wL = d.dL * c.delayGate + v.vL * c.reverbGate;
        float wR = d.dR * c.delayGate + v.vR * c.reverbGate;
        w.lowCutFilters.process (wL, wR);
        const float mid = 0.5f * (wL + wR);
        const float side = 0.5f * (wL - wR) * w.wetWidth;
        const float a = g.wetGain * g.throwGain;
        const float b = w.gloss.getLevel() * w.gloss.getDuckGain() * g.throwGain * g.wetGain;
        out.yL = (a * (mid + side) + out.gL * b) * g.fade;
        out.yR = (a * (mid - side) + out.gR * b) * g.fade;
        return out;
    }

    // Every wet signal of the sample under the floor; the output pair first, as it is the first to
    // be loud while a tail still rings, so most samples settle it in one test.
    bool isQuiet (const DelayOut& d, const ReverbOut& v, const Assembled& a, float shimmerOut) noexcept
    {
        const auto under = [] (float x) { return std::abs (x) < WetPath::kWetSleepFloor; };
        return under (a.yL) && under (a.yR) && under (d.sendL) && under (d.sendR) && under (d.dL) && under (d.dR)
               && under (v.vL) && under (v.vR) && under (a.gL) && under (a.gR) && under (v.input) && under (shimmerOut);
    }
} // namespace

void WetPath::prepare (double sr, int sleepAfterSamples)
{
    delay.prepare (sr);
    reverb.prepare (sr);
    verbFx.prepare (sr);
    shimmer.prepare (sr);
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
    shimmer.reset();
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
    shimmer.reset();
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
    shimmer.idleSample (c.delayBloom, c.reverbBloom, c.reverbDuck);
    verbFx.idleShape (c.reverbBloom);
    gloss.idleSample (c.presence, c.phase);
}

void WetPath::process (const float* dryL, const float* dryR, const ThrowControl* control, const PathGains* gains,
                       int gainStride, float* wetL, float* wetR, int n,
                       WetFaults& faults) noexcept
{
    int quiet = quietSamples; // a local: the output arrays could alias the member
    for (int i = 0; i < n; ++i)
    {
        const ThrowControl& c = control[i];
        verbFx.writeHistory (0.5f * (dryL[i] + dryR[i]));
        if (c.reverbOpen)
            verbFx.onReverbOpen();

        if (asleep && (std::abs (dryL[i]) > kSleepFloor || std::abs (dryR[i]) > kSleepFloor || c.throwFired
                       || verbFx.isReplaying()))
        {
            catchUp();
            asleep = false;
            quiet = 0;
        }

        if (asleep)
        {
            idleSample (c);
            wetL[i] = wetR[i] = 0.0f;
        }
        else
        {
            const PathGains& g = gains[i * gainStride];
            const auto d = runDelaySection (*this, 0.5f * (dryL[i] + dryR[i]), c, g, faults);
            const auto v = runReverbSection (*this, d, dryL[i], dryR[i], c, g, faults);
            const auto a = assemble (*this, d, v, c, g, faults);
            wetL[i] = a.yL;
            wetR[i] = a.yR;

            // The path may sleep once it and the input have stayed under the floors for a while.
            const bool silent = std::abs (dryL[i]) <= kSleepFloor && std::abs (dryR[i]) <= kSleepFloor
                                && isQuiet (d, v, a, shimmer.getLastOutput());
            quiet = silent ? quiet + 1 : 0;
            if (quiet >= sleepAfter && sleepAllowed && ! delay.isCrossfading() && ! reverb.isCrossfading()
                && ! verbFx.isReplaying())
            {
                asleep = true;
                pendingIdle = 0;
            }
        }
    }
    quietSamples = quiet;
}

void WetPath::restOnSilence (const ThrowControl* control, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        idleSample (control[i]);
    verbFx.writeSilence (n);
}

} // namespace morvane
