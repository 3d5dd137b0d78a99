/*
 * Runs a clean stereo digital delay. prepare sizes the rings, sets the tilt pole and re-derives
 * every value from the stored vector before reset clears the state. Each frame reads both rings at
 * the modulated delay, tilts and optionally crushes the taps, writes input plus tanh-bounded
 * feedback, and hands the echoes to the shared output stage. idle advances the same ring, phase,
 * glide and follower state through silence.
 */
#include "delay/PedalDigital.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
PedalDigital::PedalDigital()
{
    copyDefaults (kDescription, values);
    prepare (44100.0);
}

void PedalDigital::prepare (double sr)
{
    sampleRate = sr;
    rings.prepare (4 + (int) (2.5 * sr));
    // At 48 kHz the pole is exp(-2π·3000/48000) ≈ 0.675.
    pole = (float) std::exp (-2.0 * 3.14159265358979323846 * 3000.0 / sr);
    setParameters (values);
    reset();
}

void PedalDigital::reset()
{
    settleDelay();
    rings.clear();
    smoothL = smoothR = 0.0f;
    phase = 0.0f;
    ducker = {};
}

void PedalDigital::setParameters (const float* v)
{
    decode (v, sampleRate, rings.length, kFormat);

    levels = muLawLevels (10.0f, character);
    levelsInv = 1.0f / levels;

    phaseIncrement = (float) (1.2 / sampleRate);
    // The sweep is in samples: Mod 1 at 48 kHz swings by 192 samples.
    modDepth = (float) (movement * 0.004 * sampleRate);
}

float PedalDigital::echo (float tap, float& smooth) const noexcept
{
    smooth = pole * smooth + (1.0f - pole) * tap;
    // Tone 0 leaves only the smoothed low part; Tone 1 adds 1.8 times the part above it.
    const float h = (tap - smooth) * 1.8f * tone + smooth;
    return character > 0.001f ? fastMuLawCrush (h, levels) : h;
}

void PedalDigital::processFrame (float inL, float inR, float& outL, float& outR)
{
    glideDelay();
    advancePhase (phase, phaseIncrement);
    const float modulation = sinCycles (phase) * modDepth;

    const float duckGain = ducker.gain (inL, inR, 0.9995f, 4.0f, duck);

    // A modulated read may not cross the write head or run past the oldest sample.
    const float readDelay = std::clamp (modulation + delaySamples, 1.0f, (float) (rings.length - 1));
    const float echoL = echo (rings.readLeft (readDelay), smoothL);
    const float echoR = echo (rings.readRight (readDelay), smoothR);
    rings.write (fastTanh (echoL) * feedback + inL, fastTanh (echoR) * feedback + inR);

    outputStage (echoL, echoR, inL, inR, duckGain, kFormat, outL, outR);
}

void PedalDigital::idle (int n) noexcept
{
    rings.skip (n);
    for (int i = 0; i < n; ++i)
    {
        advancePhase (phase, phaseIncrement);
        glideDelay();
        ducker.follower *= 0.9995f;
    }
}

} // namespace morvane
