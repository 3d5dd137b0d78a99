#pragma once

#include "dsp/Rings.h"
#include "reverb/ReverbCommon.h"
#include "reverb/ReverbSpace.h"

#include <array>
#include <vector>

namespace morvane
{
// Figure-eight plate tank (the "Plate" type): four input diffusers feeding two cross-coupled
// halves, each a modulated allpass, a delay, a damping low-pass with the decay gain, an allpass
// and a second delay. Lengths are the classic plate's at 29761 Hz, scaled to the rate and by size.
// Both inputs are averaged; the output is a stereo frame bounded to +-1 by tanh before the mix.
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

    // How many frames from the next on leave the pre-delay's write position clear of its ring's ends.
    int countPlainFrames() const noexcept;
    // True while a glide step would still move some tank delay.
    bool stillGliding() const noexcept;

    double sampleRate = 44100.0;
    float k = 1.0f;
    float lineGlide = 1.0f;
    bool gliding = false; // some tank length still on its way to the size's
    VerbParams params; // re-derived when prepare changes the rate

    PreDelayLine pre;
    float preDelay = 0.0f;

    // Nothing from the tank reaches back into the pre-delay's read or the diffusers, and once the
    // pre-delay holds two frames or more, its output for the next frames is already in its ring.
    // Then the read and the diffusers run up to kAhead frames ahead of the tank, a stretch at a
    // time, the diffusers four frames at a time. A new pre-delay or diffusion, or a sleep, first
    // takes back the frames worked out but not yet heard: what the diffusers wrote for them is put back.
    static constexpr int kAhead = 128;
    alignas (16) float ahead[kAhead] {};
    int aheadNext = 0, aheadCount = 0, aheadLimit = 1;
    alignas (16) float aheadOverwritten[4][kAhead] {};
    std::array<int, 4> aheadStart {};
    void runAhead (int count) noexcept;
    void takeBackAhead() noexcept;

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
    bool settled = false; // straight after a reset the next size is taken at once
    int plainFrames = 0; // of the pre-delay's write

    // Each frame's eight tank writes are gathered, a ring's samples side by side, and stored a
    // stretch at a time with one copy per ring from tankPos on. A stretch is shorter than every
    // read's and every tap's reach back, so no read within it asks for a sample still held here,
    // and the rings do not change while it runs: all of its reads and taps are worked out when it
    // starts, a ring at a time over the frames, with the LFO and the glide of the delays.
    // storePending ends a stretch after the frames heard and moves the positions, the LFO phase
    // and the delays on by as many.
    static constexpr int kStretch = 32;
    alignas (16) float pending[numTankElements][kStretch] {};
    int pendingCount = 0, stretch = 1;
    void storePending() noexcept;
    int safeStretch() const noexcept;
    std::array<int, numTankElements> tapOffsets {};
    void readStretch() noexcept;
    alignas (16) float tankRead[numTankElements][kStretch] {};
    alignas (16) float tapA[kStretch] {}, tapB[kStretch] {};
    alignas (16) float lfoPhaseAt[kStretch] {};
    alignas (16) float delayAt[numTankElements][kStretch] {};
    bool stretchGlides = false;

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
