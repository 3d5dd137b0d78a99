#pragma once



#include <array>
#include <cstddef>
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
    // Samples repeated after the end of every ring, so that a read of four neighbours never wraps.
    static constexpr int guardLength = 3;
    int frameMask = 0;
    int frame = 0;
    // Each frame's eight line writes are gathered, a ring's samples side by side, and stored a
    // stretch at a time with one copy per ring. A stretch is shorter than every read's reach back,
    // so no read within it asks for a sample still held here.
    static constexpr int kStretch = 32;
    alignas (16) float pending[numLines][kStretch] {};
    int pendingFrame = 0, pendingCount = 0, stretch = 1;
    void storePending() noexcept;
    int safeStretch() const noexcept;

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

    // Nothing from the lines reaches back into the pre-delay, the input filters or the diffusers,
    // and the pre-delay holds at least one frame, so that chain runs up to kAhead frames ahead of
    // the lines (never more than the pre-delay, whose output for those frames is already in its
    // ring), a stretch at a time, the diffusers four frames at a time. A change of the chain's
    // settings, or a sleep, first takes back the frames worked out but not yet heard: what the
    // diffusers wrote for them is put back, and the filters are run again up to the frame heard last.
    static constexpr int kAhead = 128;
    alignas (16) float ahead[kAhead] {};
    int aheadNext = 0, aheadCount = 0, aheadLimit = 1;
    alignas (16) float aheadOverwritten[4][kAhead] {};
    std::array<int, 4> aheadDiffuserStart {};
    int aheadReadStart = 0;
    float aheadHigh1 = 0.0f, aheadHigh2 = 0.0f, aheadLow = 0.0f;
    void runAhead() noexcept;
    void takeBackAhead() noexcept;

    float inputHighCoef = 0.0f, inputLowCoef = 0.0f, dampCoef = 0.0f, loopLowCoef = 0.0f, splitCoef = 0.0f;
    float inputHigh1 = 0.0f, inputHigh2 = 0.0f, inputLow = 0.0f;
    float splitL = 0.0f, splitR = 0.0f;
};
} // namespace morvane
