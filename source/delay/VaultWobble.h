#pragma once

#include "dsp/Rings.h"
#include "dsp/Noise.h"

#include <cstdint>
#include <vector>

namespace morvane
{
// A short modulated delay (1.5 ms base, up to 4 ms) inside the Vault Delay loop: each channel
// glides linearly to a new random offset every `period` samples, and the wobbled tap is blended
// with the fixed one by a slowly following mix.
class VaultWobble
{
public:
    static constexpr uint32_t kSeedLeft = 19088743u;
    static constexpr uint32_t kSeedRight = 2309737967u;

    // Sizes the rings for the rate and resets.
    void prepare (double sampleRate);

    // Rings, positions, offsets, targets and slopes 0; countdowns 1 (L) and 51 (R); seeds
    // restored; the mix jumps to its target.
    void reset() noexcept;

    // depthSamples: largest random offset in samples (the wobble runs only above 0.0001);
    // periodSamples: samples per glide (at least 1); mixTarget: 0..1 share of the wobbled tap.
    void setParameters (float depthSamples, int periodSamples, float mixTarget) noexcept;

    // channel 0 = left, 1 = right; call left first in each frame (the left call moves the mix).
    float process (int channel, float x) noexcept
    {
        auto& ch = channels[channel];
        ch.ring[(size_t) ch.writePos] = x;
        const int i = ch.writePos;
        if (++ch.writePos >= ringLength)
            ch.writePos = 0;

        stepControl (channel);

        const float dry = readInterpolated (ch.ring.data(), ringLength, (float) i - baseDelay);
        const float wetDelay = std::clamp (baseDelay + ch.offset, 1.0f, maxDelay);
        const float wet = readInterpolated (ch.ring.data(), ringLength, (float) i - wetDelay);
        return wet * mix + dry * (1.0f - mix);
    }

    // One frame of silence for both channels: the glides, their random targets and the mix go on;
    // the rings keep what they hold.
    void idle() noexcept
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            auto& ch = channels[channel];
            if (++ch.writePos >= ringLength)
                ch.writePos = 0;
            stepControl (channel);
        }
    }

    float getOffset (int channel) const noexcept { return channels[channel].offset; }
    float getMix() const noexcept { return mix; }
    int getPeriod() const noexcept { return period; }
    float getBaseDelay() const noexcept { return baseDelay; }

private:
    struct Channel
    {
        std::vector<float> ring;
        int writePos = 0;
        float offset = 0.0f, target = 0.0f, slope = 0.0f;
        int countdown = 1;
        Lcg32 noise;
    };

    void stepControl (int channel) noexcept
    {
        auto& ch = channels[channel];
        if (enabled)
        {
            if (--ch.countdown < 1)
            {
                ch.countdown = period;
                ch.target = ch.noise.next() * depth;
                ch.slope = (ch.target - ch.offset) / (float) period;
            }
            ch.offset += ch.slope;
        }
        else
        {
            ch.offset -= ch.offset * offsetRelease;
        }

        if (channel == 0)
            mix += (mixTarget - mix) * mixGlide;
    }

    double sampleRate = 44100.0;
    float baseDelay = 1.0f;
    float maxDelay = 1.0f;
    int ringLength = 4;
    bool enabled = false;
    float depth = 0.0f;
    int period = 8;
    float mix = 0.0f, mixTarget = 0.0f;
    float mixGlide = 0.001f, offsetRelease = 0.002f;
    Channel channels[2];
};
} // namespace morvane
