// Coefficients and unit conversions: one-pole times and corners, rates, decibels. Any thread.
#pragma once

#include "dsp/FastMath.h"
#include <algorithm>
#include <cmath>

namespace morvane
{
constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;

// One-pole coefficient for a time constant of T seconds: 1 - exp(-1 / (T * sr)).
inline float onePoleTime (double seconds, double sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (float) (seconds * sampleRate));
}

// One-pole coefficient for a corner frequency: 1 - exp(-2 pi f / sr).
inline float onePoleHz (double hz, double sampleRate) noexcept
{
    return 1.0f - std::exp (-kTwoPi * (float) hz / (float) sampleRate);
}

// The rate the machines' per-sample constants were voiced at: those constants are rescaled from
// it so that every rate sounds like this one.
constexpr double kVoicingRate = 48000.0;

// Samples at the voicing rate expressed at sampleRate.
inline float samplesAtRate (double samplesAtVoicingRate, double sampleRate) noexcept
{
    return (float) (samplesAtVoicingRate * sampleRate / kVoicingRate);
}

// A per-sample multiplier (a decay such as 0.999) given at the voicing rate, for sampleRate.
inline float perSampleFactorAtRate (double factorAtVoicingRate, double sampleRate) noexcept
{
    return (float) std::pow (factorAtVoicingRate, kVoicingRate / sampleRate);
}

// A per-sample one-pole coefficient (state += (x - state) x c) given at the voicing rate, for sampleRate.
inline float perSampleCoefAtRate (double coefAtVoicingRate, double sampleRate) noexcept
{
    return (float) (1.0 - std::pow (1.0 - coefAtVoicingRate, kVoicingRate / sampleRate));
}

// A per-sample chance given at the voicing rate, for sampleRate: the same events per second.
inline float perSampleChanceAtRate (float chanceAtVoicingRate, double sampleRate) noexcept
{
    return chanceAtVoicingRate * (float) (kVoicingRate / sampleRate);
}


inline float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

inline float gainToDb (float g) noexcept { return g > 0.0f ? std::max (20.0f * std::log10 (g), -90.0f) : -90.0f; }

// 20 log10 (g) from fastLog2: within 1e-4 dB of the library's value for g from 1e-10 to 1e10 and
// within 2e-4 dB for any other positive normal g. For telling which side of a line a level is on
// without the library's logarithm at every sample.
constexpr float kApproxDbError = 1.0e-4f;
inline float approxGainToDb (float g) noexcept
{
    constexpr float dbPerOctave = 6.02059991327962f; // 20 log10 (2)
    return fastLog2 (g) * dbPerOctave;
}
} // namespace morvane
