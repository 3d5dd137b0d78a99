// Signal makers and measurements shared by the DSP tests.
#pragma once

#include "dsp/Noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
    #include <xmmintrin.h>
    #define MORVANE_TEST_HAS_SSE 1
#endif

namespace morvane::test
{
// Flushes denormals like the plug-in's audio callback does, so long decays run at full speed.
struct ScopedFlushDenormals
{
#if MORVANE_TEST_HAS_SSE
    unsigned int saved = _mm_getcsr();
    ScopedFlushDenormals() { _mm_setcsr (saved | 0x8040u); } // FTZ | DAZ
    ~ScopedFlushDenormals() { _mm_setcsr (saved); }
#endif
};

inline std::vector<float> impulse (int length, float amplitude = 1.0f)
{
    std::vector<float> v ((size_t) length, 0.0f);
    if (length > 0)
        v[0] = amplitude;
    return v;
}

// Uniform white noise in [-amplitude, amplitude) from the shared 32-bit generator.
inline std::vector<float> whiteNoise (int length, float amplitude, uint32_t seed = 12345u)
{
    Lcg32 lcg;
    lcg.state = seed;
    std::vector<float> v ((size_t) length);
    for (auto& s : v)
        s = amplitude * lcg.next();
    return v;
}

inline double rms (const float* x, int n)
{
    double acc = 0.0;
    for (int i = 0; i < n; ++i)
        acc += (double) x[i] * x[i];
    return n > 0 ? std::sqrt (acc / n) : 0.0;
}

inline float peakAbs (const float* x, int n)
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

inline bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float s) { return std::isfinite (s); });
}

// Decay time (T60, seconds) of an impulse response by Schroeder backward integration: the
// energy decay curve is fitted by least squares between fromDb and toDb (relative to the
// total energy) and extrapolated to -60 dB. energy[i] is the summed squared output of all
// channels at sample i. Returns NaN when the curve never reaches toDb.
inline double schroederDecaySeconds (const std::vector<double>& energy, double sampleRate,
                                     double fromDb = -5.0, double toDb = -35.0)
{
    const size_t n = energy.size();
    std::vector<double> edc (n);
    double acc = 0.0;
    for (size_t i = n; i-- > 0;)
    {
        acc += energy[i];
        edc[i] = acc;
    }
    if (acc <= 0.0)
        return std::numeric_limits<double>::quiet_NaN();

    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    size_t count = 0;
    bool reached = false;
    for (size_t i = 0; i < n; ++i)
    {
        const double db = 10.0 * std::log10 (std::max (edc[i] / acc, 1e-300));
        if (db > fromDb)
            continue;
        if (db < toDb)
        {
            reached = true;
            break;
        }
        const double t = (double) i / sampleRate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    if (! reached || count < 2)
        return std::numeric_limits<double>::quiet_NaN();
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

inline double schroederDecaySeconds (const std::vector<float>& left, const std::vector<float>& right,
                                     double sampleRate, double fromDb = -5.0, double toDb = -35.0)
{
    std::vector<double> energy (left.size());
    for (size_t i = 0; i < left.size(); ++i)
        energy[i] = (double) left[i] * left[i] + (i < right.size() ? (double) right[i] * right[i] : 0.0);
    return schroederDecaySeconds (energy, sampleRate, fromDb, toDb);
}

// Second-order band-pass (0 dB at the centre, bandwidth centre/q), run in double precision:
// isolates one band of an impulse response before its decay is measured.
inline std::vector<float> bandPass (const std::vector<float>& x, double sampleRate, double centreHz, double q)
{
    const double w = 2.0 * 3.14159265358979323846 * centreHz / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::vector<float> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double in = x[i];
        const double out = b0 * in + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        y[i] = (float) out;
    }
    return y;
}
} // namespace morvane::test

namespace morvane::test
{
// Power of one frequency in x[from..end) (Hann-windowed Goertzel, normalised by the window length
// squared): compares tones in a spectrum without an FFT.
inline double tonePower (const std::vector<float>& x, size_t from, double hz, double sampleRate)
{
    const size_t n = x.size() > from ? x.size() - from : 0;
    if (n < 2)
        return 0.0;
    const double pi = 3.14159265358979323846;
    const double c = 2.0 * std::cos (2.0 * pi * hz / sampleRate);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) n);
        const double s = x[from + i] * window + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / ((double) n * (double) n);
}
} // namespace morvane::test

namespace morvane::test
{
// Eighth-order Butterworth high-pass (four biquads, double precision): what is left above the
// corner of a signal, for finding clicks and splices under a tone well below it.
inline std::vector<float> highPass8 (const std::vector<float>& x, double sampleRate, double cornerHz)
{
    std::vector<float> y (x);
    const double pi = 3.14159265358979323846;
    for (const double q : { 0.5098, 0.6013, 0.9000, 2.5629 })
    {
        const double w = 2.0 * pi * cornerHz / sampleRate;
        const double c = std::cos (w), alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double z1 = 0.0, z2 = 0.0;
        for (auto& s : y)
        {
            const double in = s;
            const double out = b0 * in + z1;
            z1 = b1 * in - a1 * out + z2;
            z2 = b0 * in - a2 * out;
            s = (float) out;
        }
    }
    return y;
}

// A sine of `seconds` with 10 ms raised-cosine edges (so the burst itself adds no click), then silence
// up to `totalSeconds`.
inline std::vector<float> toneBurst (double sampleRate, double hz, float amplitude, double seconds, double totalSeconds)
{
    const double pi = 3.14159265358979323846;
    std::vector<float> v ((size_t) (totalSeconds * sampleRate), 0.0f);
    const auto n = (size_t) (seconds * sampleRate);
    const double edge = 0.01 * sampleRate;
    for (size_t i = 0; i < n && i < v.size(); ++i)
    {
        const double k = std::min ({ 1.0, (double) i / edge, (double) (n - i) / edge });
        const double w = 0.5 - 0.5 * std::cos (pi * k);
        v[i] = (float) (amplitude * w * std::sin (2.0 * pi * hz * (double) i / sampleRate));
    }
    return v;
}
// Every `cycle` samples a tone burst over its first `burst`, silence, then white noise from `noiseFrom`:
// tails, silence and steady input.
inline std::vector<float> burstsWithGaps (int length, int cycle, int burst, int noiseFrom, float toneStep)
{
    std::vector<float> x ((size_t) length, 0.0f);
    const auto noise = whiteNoise (length, 0.4f);
    for (int i = 0; i < length; ++i)
    {
        const int phase = i % cycle;
        if (phase < burst)
            x[(size_t) i] = 0.5f * std::sin (toneStep * (float) i);
        else if (phase >= noiseFrom)
            x[(size_t) i] = noise[(size_t) i];
    }
    return x;
}

// Block lengths summing to total: every one from 1 to longest in turn, then random ones up to longest.
inline std::vector<int> blockLengths (int total, int longest)
{
    std::vector<int> lengths;
    std::mt19937 rng (2024u);
    for (int sum = 0, i = 0; sum < total; ++i)
    {
        const int n = i < longest ? i + 1 : 1 + (int) (rng() % (unsigned) longest);
        lengths.push_back (std::min (n, total - sum));
        sum += lengths.back();
    }
    return lengths;
}

} // namespace morvane::test
