#pragma once

#include "dsp/Rings.h"
#include "dsp/ShortBlock.h"
#include "reverb/ReverbCommon.h"
#include "reverb/ReverbSpace.h"

#include <array>
#include <vector>

namespace morvane
{
// Figure-eight plate tank (the "Plate" type): four input diffusers feeding two cross-coupled
// halves, each a modulated allpass, a delay, a damping low-pass with the decay gain, an allpass
// and a second delay. Lengths are the classic plate's at 29761 Hz, scaled to the rate and by size.
// The input is mono; the output is a stereo frame bounded to +-1 by tanh before the mix.
//
// prepare() allocates; every other call runs on the audio thread without allocating, locking or
// throwing, and the setters are called only between blocks. The engine keeps its rings (the
// pre-delay, four diffusers, eight tank rings), its filter states, the LFO phase, the length glides
// and the duck's envelope. A block runs in pieces of at most kShortBlock frames: the pre-delay's
// reads, the diffusers over the piece, the tank frame by frame with its reads worked out when the
// piece starts and its writes stored when it ends. Nothing of a piece outlives the call (or the
// render() and write() pair) that runs it.
class PlateVerb final : public ReverbSpace
{
public:
    // The eight tank elements in loop order.
    enum TankElement
    {
        leftModAllpass,
        leftDelay1,
        leftAllpass,
        leftDelay2,
        rightModAllpass,
        rightDelay1,
        rightAllpass,
        rightDelay2,
        numTankElements
    };

    void prepare (double sampleRate) override;
    void reset() noexcept override;
    void setParameters (const VerbParams& params) noexcept override;

    // How many frames render() may give before their input is written: the whole frames of the
    // pre-delay that no read of them can reach, at most kShortBlock. 0 when the pre-delay is under
    // two frames, and while the output takes a dry share or a duck, which need each frame's own input.
    int lead() const noexcept { return leadFrames; }
    // The next n frames of output (1 <= n <= lead()); write() must then take the input of these same
    // n frames before the next render() or any setter.
    void render (float* outL, float* outR, int n) noexcept;
    void write (const float* in, int n) noexcept;
    // n frames (any n >= 0) whose input is known up front.
    void process (const float* in, float* outL, float* outR, int n) noexcept;
    // One frame of process() with the mean of the two inputs; the duck hears both and the dry share
    // keeps each. For callers not yet on blocks.
    void processFrame (float inL, float inR, float& outL, float& outR) noexcept override;
    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    void idle (int n) noexcept;

    // Read-outs for the owner and for tests.
    double getSampleRate() const noexcept { return sampleRate; }
    int tankRingLength (int element) const noexcept { return tankLength[(size_t) element]; }
    float tankDelaySamples (int element) const noexcept { return tankTarget[(size_t) element]; }
    int diffuserLength (int index) const noexcept { return diffusers[(size_t) index].length; }
    int preDelayRingLength() const noexcept { return pre.length(); }
    float preDelaySamples() const noexcept { return preDelay; }
    // Gain applied once in each half of the loop.
    float halfLoopGain() const noexcept { return decayGain; }
    // Time for one full pass around the tank to lose 60 dB, seconds.
    float decaySeconds() const noexcept { return decayTime; }

private:
    template <typename T>
    using Lanes = std::array<T, numTankElements>;
    struct TankPiece;

    // The frames of one piece (n <= kShortBlock), stage by stage.
    void wetPiece (const float* in, float* outL, float* outR, int n) noexcept;
    void renderFrom (float* d, float* outL, float* outR, int n) noexcept;
    void diffuse (float* d, int n) noexcept;
    void runTank (const float* d, float* tapA, float* tapB, int n) noexcept;
    void readTank (TankPiece& piece, int n, float* tapA, float* tapB) const noexcept;
    void stepModulation (TankPiece& piece, int n) const noexcept;
    void readRings (TankPiece& piece, int n) const noexcept;
    void readTaps (int n, float* tapA, float* tapB) const noexcept;
    void tankFrames (TankPiece& piece, const float* d, int n) noexcept;
    void tankStep (float d, float& tapA, float& tapB) noexcept;
    void storeTank (const TankPiece& piece, int n) noexcept;
    void shapeOutput (const float* left, const float* right, float* outL, float* outR, int n) noexcept;
    void followInput (const float* in, int n) noexcept;
    void duckAndMix (const float* in, float* outL, float* outR, int n) noexcept;

    // How many frames a tank piece may hold: fewer than every read and tap reaches back.
    int tankPieceLimit() const noexcept;
    // True while a glide step would still move some tank delay.
    bool stillGliding() const noexcept;

    double sampleRate = 44100.0;
    float k = 1.0f;
    float lineGlide = 1.0f;
    bool gliding = false; // some tank length still on its way to the size's
    VerbParams params; // re-derived when prepare changes the rate

    PreDelayLine pre;
    float preDelay = 0.0f;
    int preLead = 0; // frames whose pre-delay reads are all in the ring before they are written
    int leadFrames = 0;
    bool dryFree = true; // the output is the wet signal alone: full mix, no duck

    std::array<Allpass, 4> diffusers;
    // The eight tank elements run the same read and write steps, so their state is kept side by
    // side, one lane per element, and those steps are loops over the lanes that the compiler turns
    // into vector code. The rings lie back to back in one block, each followed by kRingGuard samples.
    std::vector<float> tankStore;
    alignas (16) Lanes<int> tankOffset {};
    alignas (16) Lanes<int> tankLength {};
    alignas (16) Lanes<int> tankPos {};
    alignas (16) Lanes<float> tankLengthF {};
    alignas (16) Lanes<float> tankDelay {};
    alignas (16) Lanes<float> tankTarget {};
    std::array<int, numTankElements> tapOffsets {};
    int longestTankPiece = 1; // tankPieceLimit() as of the last setter or reset
    bool settled = false; // straight after a reset the next size is taken at once

    float decayGain = 0.0f, decayTime = 0.7f;
    float dampCoef = 0.0f, outCoef = 0.0f;
    float inHighCoef = 0.0f, inLowCoef = 0.0f, midLowCoef = 0.0f;
    float lfoIncrement = 0.0f, lfoExcursion = 0.0f;
    float width = 0.5f, mix = 1.0f, duckDepth = 0.0f, drive = 1.0f;

    InputBand input;
    float dampL = 0.0f, dampR = 0.0f;
    SpaceOutput output;
    float feedback = 0.0f;
    float lfoPhase = 0.0f;
    float duckEnv = 0.0f;
};
} // namespace morvane
