// The arithmetic of the character units, for one or more units side by side. Each unit is a stereo
// pair of lanes (L, R) with its own wow, drift and noise generator; every lane does the same
// per-sample work, so the delay and reverb units together fill four float lanes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/Noise.h"

namespace morvane
{
template <int Units>
class CharacterLanes
{
public:
    static constexpr int kUnits = Units;
    static constexpr int kLanes = 2 * Units;

    CharacterLanes() noexcept;

    // The seed a unit's generator returns to at every reset (and immediately).
    void setSeed (int unit, int64_t seed) noexcept;
    int64_t getSeed (int unit) const noexcept { return units[(size_t) unit].seed; }

    void prepare (double sampleRate);
    void setParameters (float amount, float age, float wow, float sat, float toneHz) noexcept;

    // One frame in place: L and R of unit 0, then of unit 1, and so on.
    void processFrame (float* frame) noexcept;

    void reset() noexcept;
    void idle (int n) noexcept;

private:
    struct Unit
    {
        int64_t seed = 0;
        Random48 random;
        int driftCountdown = 0;
    };

    void applyParameters() noexcept;
    float nextUniform (Unit& unit) noexcept;
    template <int Count>
    void idleLockstep (Unit* group, int firstLane, int n) noexcept;
    void idleHiss (Unit& unit, int lane, int from, int count, int tailStart) noexcept;

    double sampleRate = 44100.0;
    float amountIn = 0.0f, ageIn = 0.0f, wowIn = 0.0f, satIn = 0.0f, toneHzIn = 16000.0f;

    // One ring per lane, each a sample longer than it holds (a copy of its first), so the two taps
    // of an interpolated read sit side by side and never wrap.
    std::vector<float> ring;
    int ringStride = 1;
    int ringLength = 1;
    int writePos = 0;
    float baseDelay = 0.0f, maxBehind = 1.0f, restingBehind = 1.0f;
    float wowDepth = 0.0f;

    int driftHoldPeriod = 1;
    float driftCoef = 0.0f;

    float satDrive = 1.0f, invDrive = 1.0f, satMix = 0.0f;
    float holdRate = 1.0f, holdMix = 0.0f;
    float dullCoef = 1.0f;
    float hissLevel = 0.0f, hissAttack = 0.0f, hissRelease = 0.0f, noiseCoef = 0.0f;
    float toneCoef = 1.0f, toneMix = 0.0f;

    std::array<Unit, (size_t) Units> units;

    // The settings above copied into every lane, so the lane loops read each as one packed operand
    // instead of spreading it at every frame.
    void spreadToLanes() noexcept;
    struct LaneSettings
    {
        alignas (16) float wowDepth[(size_t) kLanes] {};
        alignas (16) float baseDelay[(size_t) kLanes] {};
        alignas (16) float maxBehind[(size_t) kLanes] {};
        alignas (16) float restingBehind[(size_t) kLanes] {};
        alignas (16) float satDrive[(size_t) kLanes] {};
        alignas (16) float invDrive[(size_t) kLanes] {};
        alignas (16) float satMix[(size_t) kLanes] {};
        alignas (16) float holdRate[(size_t) kLanes] {};
        alignas (16) float holdMix[(size_t) kLanes] {};
        alignas (16) float dullCoef[(size_t) kLanes] {};
        alignas (16) float hissLevel[(size_t) kLanes] {};
        alignas (16) float hissAttack[(size_t) kLanes] {};
        alignas (16) float hissRelease[(size_t) kLanes] {};
        alignas (16) float noiseCoef[(size_t) kLanes] {};
        alignas (16) float toneCoef[(size_t) kLanes] {};
        alignas (16) float toneMix[(size_t) kLanes] {};
        alignas (16) int ringBase[(size_t) kLanes] {}; // where each lane's ring starts
        // plain constants of the lane loops, as packed operands
        alignas (16) float one[(size_t) kLanes] {};
        alignas (16) float eight[(size_t) kLanes] {};
        alignas (16) float topScale[(size_t) kLanes] {};
        alignas (16) float nextScale[(size_t) kLanes] {};
        alignas (16) float driftCoef[(size_t) kLanes] {};
        alignas (16) float driftScale[(size_t) kLanes] {};
    } lanes;

    // Per lane; the two lanes of a unit carry the same hold phase, hiss follower and noise state.
    // Phases: lane 2u the fast wow oscillator of unit u, lane 2u + 1 its slow one, in cycles as
    // 64-bit fractions so a sleep moves them on exactly in one step.
    alignas (16) uint64_t phase[(size_t) kLanes] {};
    alignas (16) uint64_t phaseInc[(size_t) kLanes] {};
    alignas (16) float phaseOffset[(size_t) kLanes] {};
    alignas (16) float waveMix[(size_t) kLanes] {};
    alignas (16) float swingScale[(size_t) kLanes] {};
    alignas (16) float hissScale[(size_t) kLanes] {};
    alignas (16) float holdPhase[(size_t) kLanes] {};
    alignas (16) float held[(size_t) kLanes] {};
    alignas (16) float dull[(size_t) kLanes] {};
    alignas (16) float hissEnv[(size_t) kLanes] {};
    alignas (16) float noiseState[(size_t) kLanes] {};
    alignas (16) float tone[(size_t) kLanes] {};
    // the drift glide of each unit, in both of its lanes
    alignas (16) float driftTarget[(size_t) kLanes] {};
    alignas (16) float driftValue[(size_t) kLanes] {};
};

extern template class CharacterLanes<1>;
extern template class CharacterLanes<2>;

} // namespace morvane
