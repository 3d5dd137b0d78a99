/*
 * Sets the safety stage's rates and its three kinds of reset. reset restores the state after
 * prepare, flush clears only the DC blockers and the limiter, and afterFullReset starts muted.
 * processSilence runs the normal path and records whether a silent pair changed anything.
 */
#include "detector/OutputSafety.h"

#include "dsp/Units.h"

#include <algorithm>
#include <cstring>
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
    // At least 64 samples; 10 ms gives 480 at 48 kHz.
    jumpWindow = std::max (64, (int) (0.01 * sr));
    hotSamples = (int) (0.5 * sr);
    reset();
}

void OutputSafety::clearDetectors() noexcept
{
    for (std::size_t c = 0; c < 4; ++c)
        t.s1[c] = t.s2[c] = t.prevRunaway[c] = t.prevJump[c] = 0.0f;
    t.runawayCounter = jumpCounter = jumpWindowCounter = 0;
}

void OutputSafety::reset() noexcept
{
    clearDetectors();
    t.peak = 0.0f;
    t.limiterGain = 1.0f;
    t.lowGainRun = 0;
    t.mutedByReset = false;
    atRest = false;
}

void OutputSafety::flush() noexcept
{
    for (std::size_t c = 0; c < 4; ++c)
        t.s1[c] = t.s2[c] = 0.0f;
    t.peak = 0.0f;
    t.limiterGain = 1.0f;
    atRest = false;
}

void OutputSafety::afterFullReset() noexcept
{
    clearDetectors();
    // A peak of 1e6 sets the limiter target to 0.71e-6, so with the gain starting at 0 the output
    // stays near silent and fades in only as the held peak decays.
    t.peak = 1.0e6f;
    t.limiterGain = 0.0f;
    // The low gain that follows is the reset's own mute, not heavy limiting: it is not reported as HOT.
    t.lowGainRun = 0;
    t.mutedByReset = true;
    atRest = false;
}

OutputSafety::Result OutputSafety::processSilence (float& left, float& right, bool& hotEvent) noexcept
{
    const Tracked before = t;
    const Result result = processMoving (left, right, hotEvent);
    atRest = result == Result::ok && t == before && jumpCounter == 0 && ! hotEvent;
    restOutput[0] = left;
    restOutput[1] = right;
    return result;
}
} // namespace morvane
