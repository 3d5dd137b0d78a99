#pragma once

#include "dsp/Noise.h"

#include <algorithm>
#include <cstdint>

namespace morvane
{
// Sample-rate reduction for one channel: holds a value for `period` samples, with an optional
// random jitter on each hold so the aliasing does not lock to a fixed pitch.
class SampleHold
{
public:
    static constexpr uint32_t kSeed = 2882400001u;

    // Stores the rate and clears the hold.
    void prepare (double sampleRate) noexcept;

    // Counter and held value 0, seed restored.
    void reset() noexcept;

    // rateHz: hold rate in Hz (floored at 10 Hz); the hold lasts sampleRate / rateHz samples,
    // which may be below one sample (then every sample passes). jitter: 0..1, each hold is
    // lengthened or shortened by up to 0.4 x jitter samples.
    void setParameters (double rateHz, float jitter) noexcept;

    float process (float x) noexcept
    {
        counter += 1.0f;
        const float j = jitter > 0.0f ? noise.next() * jitter * 0.4f * rateRatio : 0.0f;
        const float hold = period + j;
        if (counter >= hold)
        {
            held = x;
            // Below one sample per hold the counter would otherwise climb without end and a later,
            // longer period would not start holding until it had drained.
            counter = std::min (counter - hold, 2.0f);
            return x;
        }
        return held;
    }

    // One frame of silence: the hold count and its jitter draw go on, a new hold takes 0.
    void idle() noexcept
    {
        counter += 1.0f;
        const float j = jitter > 0.0f ? noise.next() * jitter * 0.4f * rateRatio : 0.0f;
        const float hold = period + j;
        if (counter >= hold)
        {
            held = 0.0f;
            counter = std::min (counter - hold, 2.0f);
        }
    }

    float getPeriod() const noexcept { return period; }

private:
    double sampleRate = 44100.0;
    float period = 1.0f;
    float counter = 0.0f;
    float held = 0.0f;
    float jitter = 0.0f;
    float rateRatio = 1.0f; // the jitter is up to 0.4 samples at 48 kHz, the same time at any rate
    Lcg32 noise { kSeed };
};
} // namespace morvane
