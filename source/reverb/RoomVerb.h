#pragma once

#include "dsp/Rings.h"
#include "dsp/ShortBlock.h"
#include "reverb/ReverbCommon.h"

#include <array>
#include <vector>

namespace morvane
{
// Four-line feedback delay network with short lines (about 18 to 80 ms): the "Room" and
// "Dark Verb" types, which differ only in the filters and decay scale they are given.
// Mono in, stereo out.
//
// prepare() allocates and is called off the audio thread; everything else is allocation-free and
// runs on the audio thread, the setters only between blocks. The engine keeps the pre-delay ring
// (which holds the input already filtered), the diffuser and line rings, the filter states, the
// line oscillators and glides. A piece reads its pre-delay (process() writes it as it goes), runs
// the diffusers and the line oscillators over the piece, then the lines frame by frame; nothing of
// a piece outlives the call (or the render() and write() pair) that runs it.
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

    // How many frames render() may give before their input is written: the frames between a frame
    // and the nearer tap of its pre-delay read, at most kShortBlock; 0 at a one-frame pre-delay.
    int lead() const noexcept { return leadFrames; }

    // The next n frames of output, 1 <= n <= lead(); write() must then take the input of these
    // same n frames before the next render() or any setter.
    void render (float* outL, float* outR, int n) noexcept;
    void write (const float* in, int n) noexcept;

    // n frames (any n >= 0) whose input is known up front, in blocks of kShortBlock whatever the
    // pre-delay.
    void process (const float* in, float* outL, float* outR, int n) noexcept;

    // One frame of process().
    void processFrame (float x, float& outL, float& outR) noexcept { process (&x, &outL, &outR, 1); }

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    void idle (int n) noexcept;

    // Read-outs for the owner and for tests.
    double getSampleRate() const noexcept { return sampleRate; }
    int lineRingLength() const noexcept { return lineLength; }
    int preDelayRingLength() const noexcept { return (int) preRing.size(); }
    float lineDelaySamples (int line) const noexcept { return target[(size_t) line]; }
    float preDelaySamples() const noexcept { return preDelay; }
    float loopGain() const noexcept { return gain; }
    float getDecayScale() const noexcept { return decayScale; }

private:
    template <typename T>
    using Lanes = std::array<T, numLines>;

    double sampleRate = 44100.0;

    std::vector<float> preRing;
    int preWritePos = 0;
    float preDelay = 1.0f;
    int leadFrames = 0;
    void holdPreDelay (float samples) noexcept;

    std::array<Allpass, 4> diffusers;

    // The four lines side by side, one lane each: their rings back to back in one block, all
    // written at the same position every frame.
    int lineLength = 0;
    std::vector<float> lineStore;
    int lineWritePos = 0;
    alignas (16) Lanes<float> phase {};
    alignas (16) Lanes<float> lfoIncrement {};
    alignas (16) Lanes<float> delay {};
    alignas (16) Lanes<float> target {};
    alignas (16) Lanes<float> damp {};
    // Straight after a reset the next size is taken at once instead of glided to.
    bool settled = false;
    bool gliding = false; // some line length still on its way to the size's
    bool stillGliding() const noexcept;

    // A piece's scratch: the diffused input, and how far back each line reads, frame by frame.
    alignas (16) float diffused[kShortBlock] {};
    alignas (16) float reach[kShortBlock][numLines] {};
    void passPreDelay (const float* in, int n) noexcept;
    void readPreDelay (int n) noexcept;
    void runNetwork (float* outL, float* outR, int n) noexcept;
    void diffuse (int n) noexcept;
    void modulate (int n) noexcept;
    void runLines (float* outL, float* outR, int n) noexcept;

    float sizeControl = 0.5f;
    float lineGlide = 1.0f;
    float decayScale = 1.0f;
    float gain = 0.0f;
    float excursion = 0.0f;

    float loopCoef = 0.0f, inputLowCoef = 0.0f, inputHighCoef = 0.0f;
    InputBand input;
};
} // namespace morvane
