// One character unit as plain scalar code, a sample at a time and one channel after the other: the
// reference the four-lane character pair is held to.
#pragma once

#include "dsp/Noise.h"

#include <cstdint>
#include <vector>

namespace morvane::test
{
// Tape-and-sampler wear for one stereo pair: a 24 ms delay whose read swings with two sine
// oscillators and a gliding random drift (wow), soft saturation, sample hold, dulling, a hiss bed
// that follows the pair's level, and a tone low-pass. Left and right share the oscillators, the
// drift, the hold clock, the hiss follower and the noise; the right channel swings 0.83 as far and
// carries 0.9 of the hiss.
//
// prepare (sr) once; setParameters (...) per block; processFrame (L, R) per sample.
class ReferenceCharacter
{
public:
    explicit ReferenceCharacter (int64_t seed) noexcept : seed (seed) { random.setSeed (seed); }

    // Sizes the rings, computes the fixed coefficients, re-derives the last settings and resets.
    void prepare (double sampleRate);

    // amount, age, wow and sat are fractions 0..1 (amount clamped here); toneHz the tone corner.
    void setParameters (float amount, float age, float wow, float sat, float toneHz) noexcept;

    // One frame in place; the pair comes out 24 ms late.
    void processFrame (float& L, float& R) noexcept;

    void reset() noexcept;

    // n frames without input, one at a time: the ring position, the oscillators, the drift, the
    // hold clock, the hiss follower (falling towards silence) and the noise move on; what the rings
    // and the dulling and tone filters hold stays.
    void idle (int n) noexcept;

private:
    struct Channel
    {
        float swing = 1.0f;     // how far this channel's read swings with the wow
        float hissShare = 1.0f; // how much of the hiss it carries
        std::vector<float> ring;
        float held = 0.0f, dull = 0.0f, tone = 0.0f;
    };

    void applyParameters() noexcept;
    float nextUniform() noexcept;
    // The oscillators and the drift, one frame on; returns the wow excursion e of this frame.
    float stepModulation() noexcept;
    bool stepHoldClock() noexcept;
    // The delayed, saturated, held and dulled sample of one channel; takeHeld when the hold clock
    // came round this frame.
    float readAndWear (Channel& c, float x, float e, bool takeHeld) noexcept;

    int64_t seed;
    Random48 random;
    double sampleRate = 44100.0;
    float amountIn = 0.0f, ageIn = 0.0f, wowIn = 0.0f, satIn = 0.0f, toneHzIn = 16000.0f;

    Channel left { 1.0f, 1.0f }, right { 0.83f, 0.9f };
    int ringLength = 1, writePos = 0;
    float baseDelay = 0.0f, wowDepth = 0.0f;

    // Oscillator phases in cycles, as 64-bit fractions of a cycle.
    uint64_t fastPhase = 0, slowPhase = 0, fastIncrement = 0, slowIncrement = 0;

    int driftCountdown = 0, driftHoldPeriod = 1;
    float driftTarget = 0.0f, driftValue = 0.0f, driftCoef = 0.0f;

    float satDrive = 1.0f, invDrive = 1.0f, satMix = 0.0f;
    float holdPhase = 1.0f, holdRate = 1.0f, holdMix = 0.0f;
    float dullCoef = 1.0f;
    float hissLevel = 0.0f, hissEnv = 0.0f, hissAttack = 0.0f, hissRelease = 0.0f;
    float noiseState = 0.0f, noiseCoef = 0.0f;
    float toneCoef = 1.0f, toneMix = 0.0f;
};

} // namespace morvane::test
