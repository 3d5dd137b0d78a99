// The output safety as plain scalar code, one wet pair at a time and every pair the whole way through
// (no rest shortcut): the reference the product's safety is held to.
#pragma once

#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"
#include "dsp/Units.h"

#include <algorithm>
#include <cmath>

namespace morvane::test
{
// Keeps the wet pair finite, free of DC and runaways, limited and soft-clipped:
//   - anything not finite mutes the pair and trips;
//   - each channel goes through two 24 Hz DC-blocking high-passes; if they overflow, it trips;
//   - a sample-to-sample change above 5 on either channel counts a runaway three up, any other
//     sample one down; past 45 it trips;
//   - a peak follower (instant rise, 0.12 s release) sets the limiter's gain 0.71 / peak above 0.71,
//     which the gain follows in 0.5 ms down and 0.25 s up; a gain under 0.25 held for half a second
//     is a hot event, unless it is what is left of the mute after a full reset;
//   - the output is tanh of the limited pair; more than 40 output jumps above 1.3 in a 10 ms window
//     (at least 64 pairs) trip.
// A trip mutes the pair; the caller then runs the full reset (afterFullReset).
class ReferenceOutputSafety
{
public:
    enum class Result
    {
        ok,
        tripped
    };

    void prepare (double sr)
    {
        dcCoef = onePoleHz (24.0, sr);
        peakRelease = onePoleTime (0.12, sr);
        gainDown = onePoleTime (0.0005, sr);
        gainUp = onePoleTime (0.25, sr);
        jumpWindow = std::max (64, (int) (0.01 * sr));
        hotSamples = (int) (0.5 * sr);
        reset();
    }

    void reset()
    {
        clearDetectors();
        peak = 0.0f;
        limiterGain = 1.0f;
        lowGainRun = 0;
        mutedByReset = false;
    }

    // the transport's flush: the DC blockers and the limiter start over, the detectors keep counting
    void flush()
    {
        left.dc1 = left.dc2 = right.dc1 = right.dc2 = 0.0f;
        peak = 0.0f;
        limiterGain = 1.0f;
    }

    // silent (gain 0) until the peak memory of 1e6 has fallen, then fading in
    void afterFullReset()
    {
        clearDetectors();
        peak = 1.0e6f;
        limiterGain = 0.0f;
        lowGainRun = 0;
        mutedByReset = true;
    }

    Result process (float& L, float& R, bool& hotEvent)
    {
        hotEvent = false;
        if (! std::isfinite (L) || ! std::isfinite (R))
            return mute (L, R);

        const float blockedL = left.blockDc (L, dcCoef);
        const float blockedR = right.blockDc (R, dcCoef);
        if (! std::isfinite (blockedL) || ! std::isfinite (blockedR))
            return mute (L, R);

        // runaway: a huge change from one sample to the next, again and again
        const float change = std::max (left.changeFrom (blockedL), right.changeFrom (blockedR));
        if (change > 5.0f)
            runawayCounter += 3;
        else if (runawayCounter > 0)
            --runawayCounter;
        if (runawayCounter > 45)
            return mute (L, R);

        // limiter
        const float level = std::max (std::abs (blockedL), std::abs (blockedR));
        const float heldPeak = peak + (level - peak) * peakRelease;
        peak = std::max (level, heldPeak);
        if (level >= heldPeak)
            mutedByReset = false; // the signal itself sets the peak: the reset's mute is over
        const float target = peak > 0.71f ? 0.71f / peak : 1.0f;
        smoothTowards (limiterGain, target, target < limiterGain ? gainDown : gainUp);
        if (limiterGain < 0.25f)
        {
            if (! mutedByReset && ++lowGainRun == hotSamples)
                hotEvent = true;
        }
        else
        {
            lowGainRun = 0;
            mutedByReset = false;
        }

        // soft clip, then the jump detector on what comes out
        const float outL = fastTanh (blockedL * limiterGain);
        const float outR = fastTanh (blockedR * limiterGain);
        if (std::max (left.jumpTo (outL), right.jumpTo (outR)) > 1.3f)
            ++jumpCounter;
        if (++jumpWindowCounter >= jumpWindow)
        {
            const bool tooMany = jumpCounter > 40;
            jumpCounter = 0;
            jumpWindowCounter = 0;
            if (tooMany)
                return mute (L, R);
        }

        L = outL;
        R = outR;
        return Result::ok;
    }

    float getLimiterGain() const { return limiterGain; }
    float getLimiterPeak() const { return peak; }

private:
    struct Channel
    {
        float dc1 = 0.0f, dc2 = 0.0f;   // the two DC blockers' low-passes
        float lastBlocked = 0.0f, lastOut = 0.0f;

        // x less its low-pass, twice
        float blockDc (float x, float coef)
        {
            dc1 = dc1 + (x - dc1) * coef;
            const float once = x - dc1;
            dc2 = dc2 + (once - dc2) * coef;
            return once - dc2;
        }

        float changeFrom (float blocked)
        {
            const float change = std::abs (blocked - lastBlocked);
            lastBlocked = blocked;
            return change;
        }

        float jumpTo (float out)
        {
            const float jump = std::abs (out - lastOut);
            lastOut = out;
            return jump;
        }
    };

    static Result mute (float& L, float& R)
    {
        L = R = 0.0f;
        return Result::tripped;
    }

    void clearDetectors()
    {
        left = right = {};
        runawayCounter = jumpCounter = jumpWindowCounter = 0;
    }

    float dcCoef = 0.0f, peakRelease = 0.0f, gainDown = 0.0f, gainUp = 0.0f;
    int jumpWindow = 64, hotSamples = 1;

    Channel left, right;
    float peak = 0.0f, limiterGain = 1.0f;
    int runawayCounter = 0, lowGainRun = 0, jumpCounter = 0, jumpWindowCounter = 0;
    bool mutedByReset = false;
};

} // namespace morvane::test
