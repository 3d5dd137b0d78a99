#pragma once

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
    Result process (float& left, float& right, bool& hotEvent) noexcept;

    float getLimiterGain() const noexcept { return limiterGain; }
    float getLimiterPeak() const noexcept { return peak; }

private:
    double sampleRate = 44100.0;
    float dcCoef = 0, peakRelease = 0, gainDown = 0, gainUp = 0;
    int jumpWindow = 64, hotSamples = 1;

    float s1[2] {}, s2[2] {};
    float prevRunaway[2] {}, prevJump[2] {};
    int runawayCounter = 0, jumpCounter = 0, jumpWindowCounter = 0;
    float peak = 0.0f, limiterGain = 1.0f;
    int lowGainRun = 0;
    bool mutedByReset = false;

    void clearDetectors() noexcept;
};
} // namespace morvane
