#pragma once

#include "dsp/Rings.h"
#include "reverb/ReverbCommon.h"

#include <array>
#include <vector>

namespace morvane
{
// Four-line feedback delay network with short lines (about 18 to 80 ms): the "Room" and
// "Dark Verb" types, which differ only in the filters and decay scale they are given.
// Mono in, stereo out. prepare() is the only call that allocates.
class RoomVerb
{
public:
    static constexpr int numLines = 4;

    // Sizes every ring for the rate, restores the default filters (loop 7500 Hz, input
    // 15000 Hz, decay scale 1) and a 12 ms pre-delay, re-derives the last size, then resets.
    void prepare (double sampleRate);

    // Clears rings, positions and filter states; LFO phases back to 0, 0.25, 0.5, 0.75.
    void reset() noexcept;

    // loopHz: corner of the in-loop damping low-pass; inputHz: corner of the input low-pass;
    // decayScale: multiplies the decay time. Call before setSize, which reads decayScale.
    void setFilters (float loopHz, float inputHz, float decayScale) noexcept;

    // Pre-delay in milliseconds, held between 1 sample and the pre-delay ring (about 260 ms).
    void setPreDelay (float ms) noexcept;

    // Room size 0..1: line delays 0.6 to 1.8 times 30.5/36.3/40.9/44.3 ms, decay time
    // 0.4 * exp(2.7 * size) * decayScale seconds.
    void setSize (float size) noexcept;

    void processFrame (float x, float& outL, float& outR) noexcept;

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    void idle (int n) noexcept;

    // Read-outs for the owner and for tests.
    double getSampleRate() const noexcept { return sampleRate; }
    int lineRingLength() const noexcept { return lineLength; }
    int preDelayRingLength() const noexcept { return (int) preRing.size(); }
    float lineDelaySamples (int line) const noexcept { return lines[(size_t) line].target; }
    float preDelaySamples() const noexcept { return preDelay; }
    float loopGain() const noexcept { return gain; }
    float getDecayScale() const noexcept { return decayScale; }

private:
    double sampleRate = 44100.0;
    int lineLength = 0;

    std::vector<float> preRing;
    int preWritePos = 0;
    float preDelay = 1.0f;

    std::array<Allpass, 4> diffusers;
    std::array<NetworkLine, numLines> lines;
    std::array<float, numLines> lfoIncrement {};

    float sizeControl = 0.5f;
    float lineGlide = 1.0f;
    bool gliding = false; // some line length still on its way to the size's
    float decayScale = 1.0f;
    float gain = 0.0f;
    float excursion = 0.0f;

    float loopCoef = 0.0f, inputLowCoef = 0.0f, inputHighCoef = 0.0f;
    InputBand input;
};
} // namespace morvane
