// Tape-and-sampler wear for one stereo pair of the wet path: wow and drift, soft saturation,
// sample hold, dulling, a hiss bed that follows the signal, and a tone low-pass.
// The processor runs two of them (delay pair and reverb pair) with identical settings but
// different seeds, so the two pairs drift independently.
#pragma once

#include <cstdint>

#include "colour/CharacterLanes.h"

namespace morvane
{
class CharacterUnit
{
public:
    static constexpr int64_t kDelayUnitSeed = 4706391;
    static constexpr int64_t kReverbUnitSeed = 4706392;

    explicit CharacterUnit (int64_t seed = kDelayUnitSeed) noexcept { setSeed (seed); }

    // The seed the generator returns to at every reset (and immediately).
    void setSeed (int64_t seed) noexcept { lanes.setSeed (0, seed); }
    int64_t getSeed() const noexcept { return lanes.getSeed (0); }

    // Allocates the ring and computes the fixed coefficients, then resets.
    void prepare (double sampleRate) { lanes.prepare (sampleRate); }

    // Per block. amount, age, wow and sat are fractions 0..1 (the knobs' percent / 100; amount
    // is clamped to 0..1 here); toneHz is the tone corner in Hz (see toneHzForKnob).
    void setParameters (float amount, float age, float wow, float sat, float toneHz) noexcept
    {
        lanes.setParameters (amount, age, wow, sat, toneHz);
    }

    // Per sample, in place. The pair comes out 24 ms late.
    void processFrame (float& L, float& R) noexcept
    {
        float frame[2] = { L, R };
        lanes.processFrame (frame);
        L = frame[0];
        R = frame[1];
    }

    void reset() noexcept { lanes.reset(); }

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the ring and filters keep what they hold.
    void idle (int n) noexcept { lanes.idle (n); }

    // The tone corner for the Tone knob in percent: 2200 Hz at 0, about 7990 Hz at 65, 16000 Hz at 100.
    static float toneHzForKnob (float charTonePercent) noexcept;

private:
    CharacterLanes<1> lanes;
};

// The CHARACTER share of the "Clean Tarrow" feedback loop: its repeat low-pass corner and its
// loop saturation. Knob values in percent (0..100).
struct CleanTarrowLoopShare
{
    float repeatLowPassHz;
    float loopDrive;
    float loopSaturationMix;
};

CleanTarrowLoopShare cleanTarrowLoopShare (float charAmountPercent, float charSatPercent, float charTonePercent) noexcept;

} // namespace morvane
