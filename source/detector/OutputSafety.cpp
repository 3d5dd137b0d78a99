#include "detector/OutputSafety.h"

#include "dsp/DspHelpers.h"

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
    jumpWindow = std::max (64, (int) (0.01 * sr));
    hotSamples = (int) (0.5 * sr);
    reset();
}

void OutputSafety::clearDetectors() noexcept
{
    for (std::size_t c = 0; c < Lanes::SIMDNumElements; ++c)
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
    atRest = false;
}

void OutputSafety::flush() noexcept
{
    for (std::size_t c = 0; c < Lanes::SIMDNumElements; ++c)
        s1[c] = s2[c] = 0.0f;
    peak = 0.0f;
    limiterGain = 1.0f;
    atRest = false;
}

void OutputSafety::afterFullReset() noexcept
{
    clearDetectors();
    peak = 1.0e6f;
    limiterGain = 0.0f;
    // The low gain that follows is the reset's own mute, not heavy limiting: it is not reported as HOT.
    lowGainRun = 0;
    mutedByReset = true;
    atRest = false;
}

OutputSafety::Result OutputSafety::processSilence (float& left, float& right, bool& hotEvent) noexcept
{
    const float before[] { s1[0], s1[1], s2[0], s2[1], prevRunaway[0], prevRunaway[1], prevJump[0], prevJump[1],
                           peak, limiterGain };
    const int runawayBefore = runawayCounter, lowGainBefore = lowGainRun;
    const bool mutedBefore = mutedByReset;

    const Result result = processMoving (left, right, hotEvent);

    const float after[] { s1[0], s1[1], s2[0], s2[1], prevRunaway[0], prevRunaway[1], prevJump[0], prevJump[1],
                          peak, limiterGain };
    atRest = result == Result::ok && std::memcmp (before, after, sizeof (before)) == 0 && runawayCounter == runawayBefore
             && lowGainRun == lowGainBefore && mutedByReset == mutedBefore && jumpCounter == 0 && ! hotEvent;
    restOutput[0] = left;
    restOutput[1] = right;
    return result;
}
} // namespace morvane
