#pragma once

#include "dsp/ShortBlock.h"

#include <array>
#include <cstddef>
#include <vector>

namespace morvane
{
// Eight-line feedback delay network with a Householder matrix, modulated cubic reads, a
// two-band decay (separate low and high gains per line) and a high-frequency lift on the
// output: the "Air" type and the Gloss Over hall. Mono in, stereo out.
//
// prepare() allocates and is called off the audio thread; everything else is allocation-free and
// runs on the audio thread, settings changed only between blocks. The engine keeps the pre-delay,
// diffuser and line rings, the filter states, the line oscillators and glides; a block leaves
// nothing half done behind it.
class HallVerb
{
public:
    static constexpr int numLines = 8;

    // Modulation depth multiplier; takes effect at the next setShape.
    float modScale = 1.0f;
    // Amount of the output's content above 6 kHz added back on top (0 = flat).
    float airBoost = 0.26f;

    // Sizes the rings (powers of two) for the rate, computes the fixed coefficients,
    // re-applies the stored low cuts and shape, then resets.
    void prepare (double sampleRate);

    // Clears every ring, position and filter state; oscillators back to their start phases.
    void reset() noexcept;

    // size 0..1 (line delays 0.55 to 1.45 times their base lengths, input diffusion);
    // decayExponent 0..1.3 (low-band decay time 1.2 * 12.5^decayExponent seconds);
    // damping 0..1 (damping corner 2500 to 9000 Hz; high band decays in
    // (0.65 * damping + 0.5) times the low-band time); preDelayMs 0..250 (at least 1 sample).
    void setShape (float size, float decayExponent, float damping, float preDelayMs) noexcept;

    // Corner of the two input high-passes, Hz, held to 40..1000 (default 260).
    void setInputLowCut (float hz) noexcept;

    // Corner of the in-loop high-pass, Hz, held to 20..300 (default 120).
    void setLoopLowCut (float hz) noexcept;

    // How many frames render() may give before their input is written: the pre-delay's whole
    // frames, at most kShortBlock; 0 under two frames.
    int lead() const noexcept;

    // The next n frames of output, 1 <= n <= lead(); write() must then take the input of these
    // same n frames before the next render() or any setter.
    void render (float* outL, float* outR, int n) noexcept;
    void write (const float* in, int n) noexcept;

    // n frames (any n >= 0) whose input is known up front.
    void process (const float* in, float* outL, float* outR, int n) noexcept;

    // One frame of process().
    void processFrame (float x, float& outL, float& outR) noexcept { process (&x, &outL, &outR, 1); }

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    void idle (int n) noexcept;

    // Read-outs for the owner and for tests.
    double getSampleRate() const noexcept { return sampleRate; }
    int lineRingLength (int line) const noexcept { return ringMask[(size_t) line] + 1; }
    float lineBaseLength (int line) const noexcept { return baseLength[(size_t) line]; }
    float lineDelaySamples (int line) const noexcept { return target[(size_t) line]; }
    int preDelaySamples() const noexcept { return preDelay; }
    int preDelayRingLength() const noexcept { return (int) preRing.size(); }
    float getInputLowCut() const noexcept { return inputLowCutHz; }
    float getLoopLowCut() const noexcept { return loopLowCutHz; }
    float getSize() const noexcept { return size; }
    float getDecayExponent() const noexcept { return decayExponent; }
    float getDamping() const noexcept { return damping; }
    float getPreDelayMs() const noexcept { return preDelayMs; }

private:
    template <typename T>
    using Lanes = std::array<T, numLines>;

    double sampleRate = 0.0;
    float lineGlide = 1.0f;

    float size = 0.45f, decayExponent = 0.46f, damping = 0.55f, preDelayMs = 15.0f;
    float inputLowCutHz = 260.0f, loopLowCutHz = 120.0f;

    // The eight lines run the same arithmetic, so their state is kept side by side, one lane per
    // line, and each step is a loop over the lanes that the compiler turns into vector code. The
    // rings lie back to back in one block; every ring is a power of two long, and all of them are
    // written at the same frame, so one frame counter masked per ring gives every write position.
    // Each ring is followed by a copy of its first samples, so that its four interpolation taps
    // are four neighbours in memory.
    std::vector<float> ringStore;
    alignas (16) Lanes<int> ringOffset {};
    alignas (16) Lanes<int> ringMask {};
    alignas (16) Lanes<float> ringLengthF {};
    // The offsets again as floats, for the read positions worked out in float lanes.
    alignas (16) Lanes<float> ringOffsetF {};
    // Samples repeated after the end of every ring, so that a read of four neighbours never wraps.
    static constexpr int guardLength = 3;
    int frameMask = 0;
    int frame = 0;
    // Each ring's write position, frame masked by the ring, as a float (a whole number, exact).
    alignas (16) Lanes<float> writeAt {};
    // Every read of a piece reaches back further than the piece (by the margin safeStretch
    // keeps), so a piece reads all its lines first and stores its line writes when it ends;
    // pieces are cut to that reach where the lines are short enough to need it.
    int stretch = 1;
    int safeStretch() const noexcept;
    // A piece's scratch: the diffused input, the line reads and writes, frame by frame, and the
    // writes again a ring at a time.
    alignas (16) float diffused[kShortBlock] {};
    alignas (16) float reads[kShortBlock][numLines] {};
    alignas (16) float writes[kShortBlock][numLines] {};
    alignas (16) float pending[numLines][kShortBlock] {};
    void storeInput (const float* in, int n) noexcept;
    void renderPiece (int writtenFrom, float* outL, float* outR, int n) noexcept;
    void renderInput (int writtenFrom, int n) noexcept;
    void diffuse (int n) noexcept;
    void readLines (int n) noexcept;
    void feedLines (const float* e, float* outL, float* outR, int n) noexcept;
    void storeLines (int n) noexcept;

    alignas (16) Lanes<float> baseLength {};
    alignas (16) Lanes<float> delay {};
    alignas (16) Lanes<float> target {};
    alignas (16) Lanes<float> depth {};
    alignas (16) Lanes<float> gainLow {};
    alignas (16) Lanes<float> gainHigh {};
    alignas (16) Lanes<float> damp {};
    alignas (16) Lanes<float> loopLow {};
    alignas (16) Lanes<float> oscCoef {};
    alignas (16) Lanes<float> oscSin {};
    alignas (16) Lanes<float> oscCos {};
    // Straight after a reset the next shape is taken at once instead of glided to.
    bool settled = false;
    // True while some delay is still on its way to its target; a glide that has come to rest
    // changes nothing more, so the sleep stops running it.
    bool gliding = false;

    // The four input diffusers, their rings back to back.
    std::vector<float> diffuserStore;
    std::array<int, 4> diffuserOffset {}, diffuserLength {}, diffuserPos {};
    float diffusion = 0.5f;

    std::vector<float> preRing;
    int preWritePos = 0;
    int preDelay = 1;

    float inputHighCoef = 0.0f, inputLowCoef = 0.0f, dampCoef = 0.0f, loopLowCoef = 0.0f, splitCoef = 0.0f;
    float inputHigh1 = 0.0f, inputHigh2 = 0.0f, inputLow = 0.0f;
    float splitL = 0.0f, splitR = 0.0f;
};
} // namespace morvane
