#pragma once

#include "dsp/Rings.h"
#include "dsp/ShortBlock.h"
#include "reverb/ReverbCommon.h"
#include "reverb/ReverbSpace.h"

#include <array>
#include <vector>

namespace morvane
{
// Four-line feedback delay network with an octave-up grain shifter inside its loop (the
// "Shimmer" type). engineAux sets the octave share: how much of the shifted loop signal is fed
// back into the lines (each pass re-shifts it, so octaves stack) and added to the output.
// The input is mono; the output is a stereo frame bounded to +-1 by tanh before the mix.
//
// prepare() allocates; every other call runs on the audio thread without allocating, locking or
// throwing, and the setters are called only between blocks. The engine keeps its rings (the
// pre-delay, six diffusers, four lines, the shifter's), its filter states, the line oscillators
// and glides and the grain phase. A block runs in pieces of at most kShortBlock frames: the
// pre-delay's reads, the diffusers over the piece, then the loop with every line read of the piece
// worked out first (the four lines as lanes), the shifter and the line writes over the piece, and
// the writes stored when it ends. Nothing of a piece outlives the call (or the render() and
// write() pair) that runs it.
class ShimmerVerb final : public ReverbSpace
{
public:
    static constexpr int numLines = 4;
    static constexpr int numDiffusers = 6;
    static constexpr float pitchRatio = 2.0f;

    void prepare (double sampleRate) override;
    void reset() noexcept override;
    void setParameters (const VerbParams& p) noexcept override;

    // How many frames render() may give before their input is written: the whole frames of the
    // pre-delay that no read of them can reach, at most kShortBlock. 0 when the pre-delay is under
    // two frames, and while the output takes a dry share, which needs each frame's own input.
    int lead() const noexcept { return leadFrames; }
    // The next n frames of output (1 <= n <= lead()); write() must then take the input of these same
    // n frames before the next render() or any setter.
    void render (float* outL, float* outR, int n) noexcept;
    void write (const float* in, int n) noexcept;
    // n frames (any n >= 0) whose input is known up front.
    void process (const float* in, float* outL, float* outR, int n) noexcept;
    // One frame of process() with the mean of the two inputs; the dry share keeps each. For callers
    // not yet on blocks.
    void processFrame (float inL, float inR, float& outL, float& outR) noexcept override;
    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    void idle (int n) noexcept;

    // Read-outs for the owner and for tests.
    double getSampleRate() const noexcept { return sampleRate; }
    int lineRingLength() const noexcept { return lineLength; }
    float lineDelaySamples (int line) const noexcept { return lineTarget[(size_t) line]; }
    int diffuserLength (int index) const noexcept { return diffusers[(size_t) index].length; }
    int preDelayRingLength() const noexcept { return pre.length(); }
    float preDelaySamples() const noexcept { return preDelay; }
    int shifterRingLength() const noexcept { return shiftLength; }
    float grainLength() const noexcept { return grain; }
    // Gain per pass before the octave share lowers it.
    float loopGain() const noexcept { return gain; }
    // Time for the network to lose 60 dB with the octave share at 0, seconds.
    float decaySeconds() const noexcept { return decayTime; }

private:
    using Lanes = std::array<float, numLines>;

    // The loop's work for a piece, frame-major where a frame reads the four lines at once,
    // line-major where the stages run over the frames.
    struct LoopPiece
    {
        alignas (16) float lineReads[kShortBlock][numLines];
        alignas (16) float reads[numLines][kShortBlock];
        alignas (16) float writes[numLines][kShortBlock];
        alignas (16) float loop[kShortBlock]; // what the shifter hears
        alignas (16) float octave[kShortBlock]; // the shifted loop signal after its filters and tanh
    };

    // The frames of one piece (n <= kShortBlock), stage by stage.
    void wetPiece (const float* in, float* outL, float* outR, int n) noexcept;
    void renderFrom (float* d, float* outL, float* outR, int n) noexcept;
    void diffuse (float* d, int n) noexcept;
    void runLoop (const float* d, float* left, float* right, int n) noexcept;
    void readLines (int n) noexcept;
    void readLineFrames (int n) noexcept;
    void loopFrame (float d, float& left, float& right) noexcept;
    float shiftFrame (float q) noexcept;
    void shiftOctave (int n) noexcept;
    void shiftedFrames (const float* q, float* shifted, int n) noexcept;
    void feedLines (const float* d, float* left, float* right, int n) noexcept;
    void shapeOutput (const float* left, const float* right, float* outL, float* outR, int n) noexcept;
    void mixDry (const float* in, float* outL, float* outR, int n) const noexcept;

    // How many frames a loop piece may hold: fewer than every line read reaches back.
    int linePieceLimit() const noexcept;
    // True while a glide step would still move some line delay.
    bool stillGliding() const noexcept;

    double sampleRate = 44100.0;
    VerbParams params; // re-derived when prepare changes the rate

    PreDelayLine pre;
    float preDelay = 0.0f;
    int preLead = 0; // frames whose pre-delay reads are all in the ring before they are written
    int leadFrames = 0;
    bool dryFree = true; // the output is the wet signal alone

    std::array<Allpass, numDiffusers> diffusers;

    // The four lines run the same steps, so their state is kept side by side, one lane per line.
    // Their rings lie back to back in one block, each followed by kRingGuard samples; all of them
    // are written at the same position.
    std::vector<float> lineStore;
    int lineLength = 0;
    int lineWritePos = 0;
    alignas (16) Lanes lineOffset {}; // where each ring starts in lineStore, as a float (exact)
    alignas (16) Lanes lineDelay {};
    alignas (16) Lanes lineTarget {};
    alignas (16) Lanes linePhase {};
    alignas (16) Lanes lineDamp {};
    alignas (16) Lanes lfoIncrement {};
    float excursion = 0.0f;
    float lineGlide = 1.0f;
    bool settled = false; // straight after a reset the next size is taken at once
    bool gliding = false; // some line length still on its way to the size's
    int longestLinePiece = 1; // linePieceLimit() as of the last setter or reset

    std::vector<float> shiftRing; // followed by kRingGuard samples
    int shiftLength = 0;
    int shiftWritePos = 0;
    float shiftPhase = 0.0f;
    float grain = 512.0f;

    float gain = 0.0f, decayTime = 0.5f;
    float shiftedLoopGain = 0.0f;   // (1 - 0.12 e) g
    float octaveInjection = 0.0f;   // e^0.75 * 0.42
    float octaveOutput = 0.12f;     // 0.12 + 0.24 e
    float width = 0.5f, mix = 1.0f, drive = 1.0f;

    float dampCoef = 0.0f, shiftLowCoef = 0.0f, outLowCoef = 0.0f;
    float inHighCoef = 0.0f, inLowCoef = 0.0f, shiftHighCoef = 0.0f, outHighCoef = 0.0f;

    InputBand input;
    float shiftHighState = 0.0f, shiftLow1 = 0.0f, shiftLow2 = 0.0f;
    SpaceOutput output;

    LoopPiece piece {};
};
} // namespace morvane
