/*
 * Plays a hall reverb over the mono sum of the thrown signal, scaled by a gliding gloss level.
 * prepare() must run first: it sets the rate-dependent coefficients and resets. updateBlock turns
 * the knobs into the hall's shape, its low cuts, the duck depth and release, and the width.
 * process runs the hall only over runs of samples where the level is up and resets it once when
 * the level dies. rideRun widens and clamps each run and passes it through ride, muting a run once
 * the hall turns non-finite.
 */
#include "colour/GlossOver.h"
#include "dsp/Units.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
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
    // This is a per-sample factor that takes a peak to 1/e after 20 seconds.
    peakDecay = (float) std::exp (-1.0 / (20.0 * sampleRate));
    cutoffCoef = onePoleTime (0.02, sampleRate);
    // Dividing by ln 2 gives 2π / sampleRate times log2 e.
    twoPiOverSrLog2e = (float) (2.0 * 3.14159265358979323846 / sampleRate / 0.69314718055994530942);

    // The level is zeroed here and not in reset(), so resets during process never restart its
    // glide.
    smoothedLevel = 0.0f;
    reset();
}

void GlossOver::updateBlock (float glossPercent, float lowCutHz, float duckPercent, float releaseMs,
                             bool autoLpf, float wetWidth) noexcept
{
    // Clearing this each block lets the non-finite guard report at most once per block.
    guardFired = false;

    const float g = std::clamp (glossPercent / 100.0f, 0.0f, 1.0f);

    // The gloss never reaches below the wet LOW CUT, and never below 300 Hz.
    const float baseLowCut = 300.0f + 120.0f * g;
    // For example, at gloss 50 % the base is 360 Hz, so a LOW CUT of 200 Hz gives 360 Hz, while
    // 5000 Hz is held to 1000 Hz.
    const float lowCutFloor = std::clamp (lowCutHz, 0.0f, 1000.0f);
    hall.setInputLowCut (std::max (lowCutFloor, baseLowCut));

    hall.setLoopLowCut (70.0f);
    hall.modScale = 0.85f + 0.3f * g;
    hall.airBoost = 0.3f + 0.4f * g;

    level = 1.85f * std::pow (g, 1.1f);

    // Both branches meet at 10 s at g = 0.5. The decay runs from 3.5 s at 0 to 15 s at 1.
    const float nominalDecay = g < 0.5f ? 3.5f * std::pow (2.857143f, 2.0f * g)
                                        : 10.0f * std::pow (1.5f, 2.0f * g - 1.0f);
    const float decayExponent = std::log (1.16f * nominalDecay / 1.2f) / std::log (12.5f);
    hall.setShape (0.65f + 0.3f * g, decayExponent, 0.7f + 0.3f * g, 18.0f + 22.0f * g);

    // A duck knob of 80 % or more gives the full depth.
    duckDepth = std::min (1.25f * duckPercent / 100.0f, 1.0f);
    autoLpfOn = autoLpf;
    duckRelease = onePoleTime (std::clamp (releaseMs / 1000.0f, 0.025f, 0.15f), sampleRate);
    width = std::max (wetWidth, 0.4f);
}

bool GlossOver::process (const float* throwL, const float* throwR, const ThrowControl* control, float* outL,
                         float* outR, float* scale, int n) noexcept
{
    // The level glides on by itself; wherever it is up, the hall plays, a run of samples at a time.
    alignas (16) float levelAt[kShortBlock], hallIn[kShortBlock], hL[kShortBlock], hR[kShortBlock];
    for (int i = 0; i < n; ++i)
    {
        smoothedLevel += (level - smoothedLevel) * levelCoef;
        levelAt[i] = smoothedLevel;
        hallIn[i] = 0.5f * (throwL[i] + throwR[i]);
    }
    // The hall keeps playing while the smoothed level is still gliding down from a target of zero.
    const auto playing = [this, &levelAt] (int i) { return level > 0.0f || levelAt[i] > 1e-5f; };

    bool fired = false;
    for (int i = 0; i < n;)
    {
        if (! playing (i))
        {
            outL[i] = outR[i] = 0.0f;
            // The hall is reset only on entering silence, not on every silent sample.
            if (! hallIdle)
            {
                reset();
                // rideRun's guard clears hallIdle after its reset because the run goes on.
                hallIdle = true;
            }
            scale[i] = levelAt[i] * duckGain;
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < n && playing (end))
            ++end;
        hallIdle = false;
        hall.process (hallIn + i, hL + i, hR + i, end - i);
        fired |= rideRun (hL, hR, control, levelAt, outL, outR, scale, i, end);
        i = end;
    }
    return fired;
}

bool GlossOver::rideRun (float* hL, float* hR, const ThrowControl* control, const float* levelAt, float* outL,
                         float* outR, float* scale, int from, int to) noexcept
{
    bool firstGuard = false, muted = false;
    for (int i = from; i < to; ++i)
    {
        // A non-finite hall is silenced from there to the end of the run, and starts again after it.
        if (muted || ! (std::isfinite (hL[i]) && std::isfinite (hR[i])))
        {
            hL[i] = hR[i] = 0.0f;
            if (! muted && ! guardFired)
            {
                guardFired = true;
                firstGuard = true;
                reset();
                hallIdle = false;
            }
            muted = true;
        }
        const float l = std::clamp (hL[i], -6.0f, 6.0f);
        const float r = std::clamp (hR[i], -6.0f, 6.0f);
        const float mid = 0.5f * (l + r);
        // With a width of 1 the stereo image stays as it was. The floor of 0.4 narrows it to 40 %.
        const float side = 0.5f * (l - r) * width;
        float L = mid + side;
        float R = mid - side;
        ride (L, R, control[i].presence, control[i].phase, true);
        outL[i] = L;
        outR[i] = R;
        scale[i] = levelAt[i] * duckGain;
    }
    // This second reset lets the next run start from a cleared hall.
    if (muted)
        hall.reset();
    return firstGuard;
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
