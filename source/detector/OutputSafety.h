#pragma once

#include "dsp/DspHelpers.h"

#include "processor/StereoLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace morvane
{
// Keeps the wet pair finite, free of DC and runaways, limited and soft-clipped before it meets the dry
// signal. Audio thread only.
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

    float getLimiterGain() const noexcept { return limiterGain; }
    float getLimiterPeak() const noexcept { return peak; }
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

    // The two channels ride in the first two lanes; the spare lanes only ever see zeros.
    using Lanes = StereoLanes;
    alignas (sizeof (Lanes)) float s1[Lanes::SIMDNumElements] {}, s2[Lanes::SIMDNumElements] {};
    alignas (sizeof (Lanes)) float prevRunaway[Lanes::SIMDNumElements] {};
    alignas (sizeof (Lanes)) float prevJump[Lanes::SIMDNumElements] {};
    int runawayCounter = 0, jumpCounter = 0, jumpWindowCounter = 0;
    float peak = 0.0f, limiterGain = 1.0f;
    int lowGainRun = 0;
    bool mutedByReset = false;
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

        alignas (sizeof (Lanes)) float in[Lanes::SIMDNumElements] { left, right };
        const Lanes x = Lanes::fromRawArray (in);
        Lanes a = Lanes::fromRawArray (s1);
        a = a + (x - a) * dcCoef;
        a.copyToRawArray (s1);
        const Lanes x1 = x - a;
        Lanes b = Lanes::fromRawArray (s2);
        b = b + (x1 - b) * dcCoef;
        b.copyToRawArray (s2);
        const Lanes blocked = x1 - b;
        // Swings near the float limit overflow the blockers; what comes out of them then is no signal.
        if (! bothFinite (blocked.get (0), blocked.get (1)))
        {
            left = right = 0.0f;
            return Result::tripped;
        }
        const Lanes change = magnitude (blocked - Lanes::fromRawArray (prevRunaway));
        blocked.copyToRawArray (prevRunaway);
        const Lanes level = magnitude (blocked);

        const float runawayJump = std::max (change.get (0), change.get (1));
        if (runawayJump > 5.0f)
            runawayCounter += 3;
        else if (runawayCounter > 0)
            --runawayCounter;
        if (runawayCounter > 45)
        {
            left = right = 0.0f;
            return Result::tripped;
        }

        const float p = std::max (level.get (0), level.get (1));
        const float heldPeak = peak + (p - peak) * peakRelease;
        peak = std::max (p, heldPeak);
        // Once the signal itself sets the peak, the reset's mute is over and heavy limiting counts again.
        if (p >= heldPeak)
            mutedByReset = false;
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

        alignas (sizeof (Lanes)) float y[Lanes::SIMDNumElements];
        (blocked * limiterGain).copyToRawArray (in);
        fastTanhLanes<Lanes::SIMDNumElements> (in, y);
        const Lanes out = Lanes::fromRawArray (y);
        const Lanes jumps = magnitude (out - Lanes::fromRawArray (prevJump));
        out.copyToRawArray (prevJump);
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

        left = y[0];
        right = y[1];
        return Result::ok;
    }
};
} // namespace morvane
