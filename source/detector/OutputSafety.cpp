#include "detector/OutputSafety.h"

#include "dsp/DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
void OutputSafety::prepare (double sr)
{
    sampleRate = sr;
    dcCoef = onePoleHz (24.0, sr);
    peakRelease = onePoleTime (0.12, sr);
    gainDown = onePoleTime (0.0005, sr);
    gainUp = onePoleTime (0.25, sr);
    jumpWindow = std::max (64, (int) (0.01 * sr));
    hotSamples = (int) (0.5 * sr);
    reset();
}

void OutputSafety::clearDetectors() noexcept
{
    for (int c = 0; c < 2; ++c)
        s1[c] = s2[c] = prevRunaway[c] = prevJump[c] = 0.0f;
    runawayCounter = jumpCounter = jumpWindowCounter = 0;
}

void OutputSafety::reset() noexcept
{
    clearDetectors();
    peak = 0.0f;
    limiterGain = 1.0f;
    lowGainRun = 0;
    mutedByReset = false;
}

void OutputSafety::flush() noexcept
{
    for (int c = 0; c < 2; ++c)
        s1[c] = s2[c] = 0.0f;
    peak = 0.0f;
    limiterGain = 1.0f;
}

void OutputSafety::afterFullReset() noexcept
{
    clearDetectors();
    peak = 1.0e6f;
    limiterGain = 0.0f;
    // The low gain that follows is the reset's own mute, not heavy limiting: it is not reported as HOT.
    lowGainRun = 0;
    mutedByReset = true;
}

OutputSafety::Result OutputSafety::process (float& left, float& right, bool& hotEvent) noexcept
{
    hotEvent = false;
    if (! std::isfinite (left) || ! std::isfinite (right))
    {
        left = right = 0.0f;
        return Result::tripped;
    }

    float y[2] { left, right };
    for (int c = 0; c < 2; ++c)
    {
        s1[c] += (y[c] - s1[c]) * dcCoef;
        const float x1 = y[c] - s1[c];
        s2[c] += (x1 - s2[c]) * dcCoef;
        y[c] = x1 - s2[c];
    }

    const float runawayJump = std::max (std::abs (y[0] - prevRunaway[0]), std::abs (y[1] - prevRunaway[1]));
    prevRunaway[0] = y[0];
    prevRunaway[1] = y[1];
    if (runawayJump > 5.0f)
        runawayCounter += 3;
    else if (runawayCounter > 0)
        --runawayCounter;
    if (runawayCounter > 45)
    {
        left = right = 0.0f;
        return Result::tripped;
    }

    const float p = std::max (std::abs (y[0]), std::abs (y[1]));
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

    y[0] = fastTanh (y[0] * limiterGain);
    y[1] = fastTanh (y[1] * limiterGain);

    const float jump = std::max (std::abs (y[0] - prevJump[0]), std::abs (y[1] - prevJump[1]));
    prevJump[0] = y[0];
    prevJump[1] = y[1];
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
} // namespace morvane
