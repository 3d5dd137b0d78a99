// The shimmer layer as plain scalar code, one grain and one allpass at a time: the lane-parallel
// layer must give the same samples.
#pragma once

#include "dsp/Smoothing.h"
#include "dsp/Rings.h"
#include "reverb/ReverbCommon.h"

#include <array>
#include <vector>

namespace morvane::test
{
// Hears the delay pair and the reverb pair, plays them back an octave up through Hann-windowed
// grains, diffuses and colours the result, adds it to the reverb pair and leaves a return for
// the next sample's reverb input. Gated by the throw, ducked by the voice.
//
// prepare (sr) once; per block setParameters (...) and setIntoVerb (...); per sample, after the
// reverb guard and the reverse add: read getShimmerReturn() for the reverb input first (it is
// the previous sample's), then processSample (...).
class ReferenceShimmer
{
public:
    enum Voicing
    {
        velvet = 0,
        choir = 1,
        halo = 2,
        glass = 3,
        air = 4
    };

    // Allocates every ring for this rate, derives the fixed coefficients, re-derives the last
    // parameters given (the plug-in defaults before the first call) and resets.
    void prepare (double sampleRate);

    // Clears every ring, filter and envelope, the last output and the return; gate 0, duck gain
    // 1; grain phases to their starting offsets. The diffusion LFOs keep running.
    void reset() noexcept;

    // The plug-in's raw parameter values, all percentages:
    //   amountPercent  shimAmount, 0..100
    //   tonePercent    shimTone, -100..100 (negative darker, positive brighter)
    //   smoothPercent  shimSmooth, 0..100 (grain length and diffusion)
    //   bloomPercent   shimBloom, 0..100 (regeneration)
    //   duckPercent    the detector's duck, 0..100
    //   voicing        shimVoicing choice index (Velvet, Choir, Halo, Glass, Air); clamped
    void setParameters (float amountPercent, float tonePercent, float smoothPercent, float bloomPercent,
                        float duckPercent, int voicing) noexcept;

    // shimIntoVerb, 0..100: the share of the cloud returned to the reverb input instead of being
    // laid on top (at 100 the return is full and 40 % stays on top).
    void setIntoVerb (float intoVerbPercent) noexcept;

    // delayL/R: the delay section's pair of this sample; verbL/R: the reverb pair after the guard
    // and the reverse add, to which the cloud is added in place. B is the delay bloom, V the
    // reverb bloom and Dv the reverb duck of this sample, each 0..1.
    void processSample (float delayL, float delayR, float& verbL, float& verbR, float B, float V, float Dv) noexcept;

    // One sample of silence: the gate and the duck follow the blooms, and while the layer is not
    // idle its grains and diffusion LFOs move on; the rings and filters keep what they hold.
    void idleSample (float B, float V, float Dv) noexcept;

    // The value the reverb input adds at the next sample (0 after reset).
    float getShimmerReturn() const noexcept { return shimmerReturn; }
    // The cloud's own output of the last sample, which goes round again through the regeneration.
    float getLastOutput() const noexcept { return lastOutput; }

    float getGate() const noexcept { return gate; }
    float getDuckGain() const noexcept { return duckGain; }
    bool isIdle() const noexcept { return idle; }
    int getVoicing() const noexcept { return voicing; }
    float getGrainLengthLeft() const noexcept { return lenL; }
    float getGrainLengthRight() const noexcept { return lenR; }
    float getToneCornerHz() const noexcept { return toneHz; }

private:
    struct ModAllpass
    {
        std::vector<float> ring;
        int length = 16;
        int position = 0;
        float baseDelay = 0.0f;
        float phase = 0.0f;
        float increment = 0.0f;

        void prepare (double sr, double ms, double rateHz, float startPhase);
        void clear() noexcept;
        float process (float x, float coefficient, float depthSamples) noexcept;

        // One frame of silence: the LFO and the ring position move on.
        void skip() noexcept
        {
            advancePhase (phase, increment);
            if (++position >= length)
                position = 0;
        }
    };

    struct BloomLine
    {
        std::vector<float> ring;
        int length = 8;
        int position = 0;
        float smooth = 0.0f;
    };

    float grainSingle (float& phase, float increment, float length) const noexcept;
    float grainDual (float& phase0, float& phase1, float increment0, float increment1, float length) const noexcept;

    double sampleRate = 48000.0;

    // Raw parameters kept so prepare can re-derive them.
    float amountPercentIn = 45.0f, tonePercentIn = 0.0f, smoothPercentIn = 60.0f, bloomPercentIn = 50.0f,
          duckPercentIn = 80.0f;
    int voicingIn = velvet;

    // Block values.
    float amount = 0.45f;
    float bloomGain = 0.25f;
    float duckDepth = 0.8f;
    float into = 0.7f;
    int voicing = velvet;
    bool dualVoice = false;
    int grains = 2;
    float grainNorm = 1.0f;
    float lenL = 1.0f, lenR = 1.0f;
    float ratioDown = 2.0f, ratioUp = 2.0f;
    float incL = 0.0f, incR = 0.0f;                    // single voice: L down, R up
    float incLDown = 0.0f, incLUp = 0.0f, incRDown = 0.0f, incRUp = 0.0f;
    float voiceOffset = 0.0f;
    bool modulated = false;
    float depthSamples = 0.0f;
    bool bloomNetwork = false;
    float apCoef = 0.5f;
    float toneHz = 6000.0f;
    float inHpCoef = 0.0f, inLpCoef = 1.0f, regenLpCoef = 1.0f, toneCoef = 1.0f, silkCoef = 1.0f;

    // Fixed coefficients.
    float regenHpCoef = 0.0f, bloomSmoothCoef = 1.0f;
    float gateRise = 0.0f, gateFall = 0.0f, duckRise = 0.0f, duckFall = 0.0f;
    float limRise = 0.0f, limFall = 0.0f, renvRise = 0.0f, renvFall = 0.0f;

    // Grain ring.
    std::vector<float> ring;
    int ringLength = 8;
    int writePosition = 0;

    // Grain phases: single voice L and R; dual voice [channel][voice].
    float phaseL = 0.0f, phaseR = 0.31f;
    float phaseLDown = 0.0f, phaseLUp = 0.53f, phaseRDown = 0.31f, phaseRUp = 0.77f;

    std::array<Allpass, 4> plainL, plainR;
    std::array<ModAllpass, 6> modL, modR;
    ModAllpass regenAllpass;
    std::array<BloomLine, 4> bloomLines;

    InputBand input;
    float regenLp = 0.0f, regenHp = 0.0f;
    float toneL = 0.0f, toneR = 0.0f, silkL = 0.0f, silkR = 0.0f;
    float gate = 0.0f, duckGain = 1.0f, limiterEnv = 0.0f, regenEnv = 0.0f;
    float lastOutput = 0.0f;
    float shimmerReturn = 0.0f;
    bool idle = false;
};
} // namespace morvane::test
