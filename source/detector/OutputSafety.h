#pragma once

#include "dsp/FastMath.h"
#include "dsp/Float4.h"
#include "dsp/LaneMath.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace morvane
{
// Keeps the wet pair finite, free of DC and runaways, limited and soft-clipped before it meets the dry
// signal. Audio thread only, and nothing allocates; it keeps its DC and runaway detectors, the
// limiter's peak and gain, and the counters of the jump and runaway checks.
class OutputSafety
{
public:
    enum class Result
    {
        ok,
        tripped // the pair was muted; the caller runs the full wet-path reset (once per block)
    };

    void prepare (double sampleRate);
    void reset() noexcept;          // state as after prepare: limiter peak 0, gain 1
    void flush() noexcept;          // transport flush: DC blockers cleared, limiter peak 0, gain 1
    void afterFullReset() noexcept; // silent until the peak memory decays, then fades in

    // Processes one wet pair in place. hotEvent is set in the sample in which heavy limiting has lasted half a second.
    Result process (float& left, float& right, bool& hotEvent) noexcept
    {
        hotEvent = false;
        // Once a silent pair has left every detector and the limiter as they were, each further silent
        // pair does the same and gives the same output; only the jump window runs on.
        if (atRest && isPositiveZero (left) && isPositiveZero (right))
        {
            if (++jumpWindowCounter >= jumpWindow)
                jumpWindowCounter = 0;
            left = restOutput[0];
            right = restOutput[1];
            return Result::ok;
        }
        if (! isPositiveZero (left) || ! isPositiveZero (right))
        {
            atRest = false;
            return processMoving (left, right, hotEvent);
        }
        return processSilence (left, right, hotEvent);
    }

    float getLimiterGain() const noexcept { return t.limiterGain; }
    float getLimiterPeak() const noexcept { return t.peak; }
    bool isAtRest() const noexcept { return atRest; }

    // n silent (+0) pairs at rest at once: what process gives for each (the same pair every time).
    void restFor (int n, float& left, float& right) noexcept
    {
        jumpWindowCounter = (int) (((long long) jumpWindowCounter + n) % jumpWindow);
        left = restOutput[0];
        right = restOutput[1];
    }

private:
    double sampleRate = 44100.0;
    float dcCoef = 0, peakRelease = 0, gainDown = 0, gainUp = 0;
    int jumpWindow = 64, hotSamples = 1;

    // What a pair may change in the detectors and the limiter. Once a silent pair leaves all of it as
    // it was, every further silent pair does the same. The two channels ride in the first two lanes;
    // the spare lanes only ever see zeros.
    struct Tracked
    {
        alignas (16) float s1[4] {}, s2[4] {}, prevRunaway[4] {}, prevJump[4] {};
        float peak = 0.0f, limiterGain = 1.0f;
        int runawayCounter = 0, lowGainRun = 0;
        bool mutedByReset = false;
        bool operator== (const Tracked&) const = default;
    };
    Tracked t;
    int jumpCounter = 0, jumpWindowCounter = 0;
    // The last silent pair changed nothing: restOutput is what every further one gives.
    bool atRest = false;
    float restOutput[2] {};

    void clearDetectors() noexcept;
    Result processSilence (float& left, float& right, bool& hotEvent) noexcept;

    Result processMoving (float& left, float& right, bool& hotEvent) noexcept
    {
        if (! bothFinite (left, right))
        {
            left = right = 0.0f;
            return Result::tripped;
        }

        const Float4 x = Float4::pair (left, right);
        Float4 a = Float4::load (t.s1);
        a = a + (x - a) * dcCoef;
        a.store (t.s1);
        const Float4 x1 = x - a;
        Float4 b = Float4::load (t.s2);
        b = b + (x1 - b) * dcCoef;
        b.store (t.s2);
        const Float4 blocked = x1 - b;
        // Swings near the float limit overflow the blockers; what comes out of them then is no signal.
        if (! bothFinite (blocked.get (0), blocked.get (1)))
        {
            left = right = 0.0f;
            return Result::tripped;
        }
        const Float4 change = abs (blocked - Float4::load (t.prevRunaway));
        blocked.store (t.prevRunaway);
        const Float4 level = abs (blocked);

        const float runawayJump = std::max (change.get (0), change.get (1));
        if (runawayJump > 5.0f)
            t.runawayCounter += 3;
        else if (t.runawayCounter > 0)
            --t.runawayCounter;
        if (t.runawayCounter > 45)
        {
            left = right = 0.0f;
            return Result::tripped;
        }

        const float p = std::max (level.get (0), level.get (1));
        const float heldPeak = t.peak + (p - t.peak) * peakRelease;
        t.peak = std::max (p, heldPeak);
        // Once the signal itself sets the peak, the reset's mute is over and heavy limiting counts again.
        if (p >= heldPeak)
            t.mutedByReset = false;
        const float target = t.peak > 0.71f ? 0.71f / t.peak : 1.0f;
        smoothTowards (t.limiterGain, target, target < t.limiterGain ? gainDown : gainUp);
        if (t.limiterGain < 0.25f)
        {
            if (! t.mutedByReset && ++t.lowGainRun == hotSamples)
                hotEvent = true;
        }
        else
        {
            t.lowGainRun = 0;
            t.mutedByReset = false;
        }

        const Float4 out = lanes::fastTanh (blocked * t.limiterGain);
        const Float4 jumps = abs (out - Float4::load (t.prevJump));
        out.store (t.prevJump);
        const float jump = std::max (jumps.get (0), jumps.get (1));
        if (jump > 1.3f)
            ++jumpCounter;
        if (++jumpWindowCounter >= jumpWindow)
        {
            const bool tooMany = jumpCounter > 40;
            jumpCounter = 0;
            jumpWindowCounter = 0;
            if (tooMany)
            {
                left = right = 0.0f;
                return Result::tripped;
            }
        }

        left = out.get (0);
        right = out.get (1);
        return Result::ok;
    }
};
} // namespace morvane
