#pragma once

#include "dsp/DspHelpers.h"

#include <array>
#include <vector>

namespace morvane
{
// Eight-line feedback delay network with a Householder matrix, modulated cubic reads, a
// two-band decay (separate low and high gains per line) and a high-frequency lift on the
// output: the "Air" type and the Gloss Over hall. Mono in, stereo out.
// prepare() is the only call that allocates.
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

    void processFrame (float x, float& outL, float& outR) noexcept;

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    void idle (int n) noexcept;

    // Read-outs for the owner and for tests.
    double getSampleRate() const noexcept { return sampleRate; }
    int lineRingLength (int line) const noexcept { return (int) lines[(size_t) line].ring.size(); }
    float lineBaseLength (int line) const noexcept { return lines[(size_t) line].baseLength; }
    float lineDelaySamples (int line) const noexcept { return lines[(size_t) line].target; }
    int preDelaySamples() const noexcept { return preDelay; }
    int preDelayRingLength() const noexcept { return (int) preRing.size(); }
    float getInputLowCut() const noexcept { return inputLowCutHz; }
    float getLoopLowCut() const noexcept { return loopLowCutHz; }
    float getSize() const noexcept { return size; }
    float getDecayExponent() const noexcept { return decayExponent; }
    float getDamping() const noexcept { return damping; }
    float getPreDelayMs() const noexcept { return preDelayMs; }

private:
    struct Line : GlidingLength
    {
        std::vector<float> ring;
        int mask = 0;
        int writePos = 0;
        float baseLength = 0.0f;
        float depth = 0.0f;
        float gainLow = 0.0f, gainHigh = 0.0f;
        float damp = 0.0f, loopLow = 0.0f;
        float oscCoef = 0.0f, oscSin = 0.0f, oscCos = 1.0f;
    };

    double sampleRate = 0.0;
    float lineGlide = 1.0f;

    float size = 0.45f, decayExponent = 0.46f, damping = 0.55f, preDelayMs = 15.0f;
    float inputLowCutHz = 260.0f, loopLowCutHz = 120.0f;

    std::array<Line, numLines> lines;
    std::array<Allpass, 4> diffusers;

    std::vector<float> preRing;
    int preWritePos = 0;
    int preDelay = 1;

    float inputHighCoef = 0.0f, inputLowCoef = 0.0f, dampCoef = 0.0f, loopLowCoef = 0.0f, splitCoef = 0.0f;
    float inputHigh1 = 0.0f, inputHigh2 = 0.0f, inputLow = 0.0f;
    float splitL = 0.0f, splitR = 0.0f;
};
} // namespace morvane
