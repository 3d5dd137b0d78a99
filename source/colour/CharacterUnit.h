// Tape-and-sampler wear for one stereo pair of the wet path: wow and drift, soft saturation,
// sample hold, dulling, a hiss bed that follows the signal, and a tone low-pass.
// The processor runs two of them (delay pair and reverb pair) with identical settings but
// different seeds, so the two pairs drift independently.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/DspHelpers.h"

namespace morvane
{
class CharacterUnit
{
public:
    static constexpr int64_t kDelayUnitSeed = 4706391;
    static constexpr int64_t kReverbUnitSeed = 4706392;

    explicit CharacterUnit (int64_t seed = kDelayUnitSeed) noexcept;

    // The seed the generator returns to at every reset (and immediately).
    void setSeed (int64_t seed) noexcept;
    int64_t getSeed() const noexcept { return seed; }

    // Allocates the rings and computes the fixed coefficients, then resets.
    void prepare (double sampleRate);

    // Per block. amount, age, wow and sat are fractions 0..1 (the knobs' percent / 100; amount
    // is clamped to 0..1 here); toneHz is the tone corner in Hz (see toneHzForKnob).
    void setParameters (float amount, float age, float wow, float sat, float toneHz) noexcept;

    // Per sample, in place. The pair comes out 24 ms late.
    void processFrame (float& L, float& R) noexcept;

    void reset() noexcept;

    // Moves on what runs without input (oscillators, noise, glides, followers of silence) by n frames,
    // as n frames of silence would; the rings and filters keep what they hold.
    void idle (int n) noexcept;

    // The tone corner for the Tone knob in percent: 2200 Hz at 0, about 7990 Hz at 65, 16000 Hz at 100.
    static float toneHzForKnob (float charTonePercent) noexcept;

private:
    void applyParameters() noexcept;
    float nextUniform() noexcept;
    void stepModulation() noexcept;

    double sampleRate = 44100.0;

    // Last values handed to setParameters, re-applied when the rate changes.
    float amountIn = 0.0f, ageIn = 0.0f, wowIn = 0.0f, satIn = 0.0f, toneHzIn = 16000.0f;

    std::vector<float> ringL, ringR;
    int ringLength = 1;
    int writePos = 0;
    float baseDelay = 0.0f;
    float wowDepth = 0.0f;

    double slowPhase = 0.0, fastPhase = 0.37;
    double slowInc = 0.0, fastInc = 0.0;

    int driftCountdown = 0;
    int driftHoldPeriod = 1;
    float driftTarget = 0.0f, driftValue = 0.0f, driftCoef = 0.0f;

    int64_t seed = kDelayUnitSeed;
    Random48 random;

    float satDrive = 1.0f, satMix = 0.0f;

    float holdPhase = 1.0f, holdRate = 1.0f, holdMix = 0.0f;
    float heldL = 0.0f, heldR = 0.0f;

    float dullCoef = 1.0f, dullL = 0.0f, dullR = 0.0f;

    float hissLevel = 0.0f, hissEnv = 0.0f, hissAttack = 0.0f, hissRelease = 0.0f;
    float noiseCoef = 0.0f, noiseState = 0.0f;

    float toneCoef = 1.0f, toneMix = 0.0f, toneL = 0.0f, toneR = 0.0f;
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
