/*
 * Runs a stereo tape echo with a full-time and a half-time head. setParameters turns Character,
 * Tone, Movement and Width into saturator settings, hiss and dropout rates, filter coefficients
 * and modulation depths in samples, so it must follow prepare whenever the rate changes. Each
 * frame sums wow, flutter and drift into one read offset, saturates the main taps and the input
 * together, filters and tanh-bounds the loop and the widened output in one pass, and writes input
 * plus feedback. idle keeps the phases, glide, dropouts and random stream in step through silence.
 */
#include "delay/TapeEcho.h"
#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
TapeEcho::TapeEcho()
{
    float defaults[8];
    copyDefaults (kDescription, defaults);
    // Derives the coefficients from the description's defaults at 44.1 kHz; only prepare sizes the
    // rings.
    setParameters (defaults);
}

void TapeEcho::prepare (double sr)
{
    sampleRate = sr;
    // Three seconds cover the 2 s longest Time plus about 0.014 s of modulation and half-spread at
    // full Movement and Width.
    rings.prepare (8 + (int) (3.0 * sr));
    setParameters (values);
    reset();
}

void TapeEcho::reset()
{
    settleDelay();
    rings.clear();
    loop = {};
    outLpL = outLpR = 0.0f;
    lastMainL = lastMainR = 0.0f;
    phaseWow = phaseWowSlow = phaseFlutter = phaseDrift = 0.0f;
    ducker = {};
    dropoutGain = 1.0f;
    // Restoring the seed makes hiss and dropouts repeat the same way after every reset.
    noise.state = 625341585u;
}

void TapeEcho::setParameters (const float* v)
{
    decode (v, sampleRate, rings.length, kFormat);
    const auto sr = (float) sampleRate;

    const float c = character;
    inputSaturator.set (0.55f * c + 0.15f, c);
    feedbackSaturator.set (0.6f * c + 0.25f, c);
    noiseLevel = 0.0012f * c;
    dropoutChance = perSampleChanceAtRate (4.0e-5f * c * c, sampleRate);
    dropoutRecovery = perSampleCoefAtRate (0.0009, sampleRate);
    dropoutGlide = perSampleCoefAtRate (0.01, sampleRate);

    const float darkening = std::clamp ((1.0f - tone) * 0.7f + 0.45f * c, 0.0f, 1.0f);
    // The defaults, Tone 0.55 and Character 0.35, give a darkening of 0.4725 and a loop cutoff
    // near 6560 Hz.
    loopLowPassCoef = onePoleHz (11000.0 - 9400.0 * darkening, sampleRate);
    loopLowCutCoef = onePoleHz (95.0, sampleRate);
    outputCoef = onePoleHz (3200.0, sampleRate);

    // At 48 kHz, Movement 0.2 gives a wow depth of 33.6 samples.
    wowDepth = 0.0035f * sr * movement;
    flutterDepth = 0.0006f * sr * movement;
    driftDepth = 0.005f * sr * movement;
    spread = 0.01f * sr * width;
    crossFeed = 0.3f * width;

    incWow = (float) (0.7 / sampleRate);
    incWowSlow = (float) (0.13 / sampleRate);
    incFlutter = (float) (7.0 / sampleRate);
    incDrift = (float) (0.07 / sampleRate);
}

inline void TapeEcho::stepDropout() noexcept
{
    const float r = noise.next() * 0.5f + 0.5f;
    if (dropoutChance > r)
        dropoutTarget = 0.35f;
    // A dropout sets the target to 0.35; the target then recovers toward 1 and the gain glides
    // after it, so the level dips and returns without stepping.
    dropoutTarget += (1.0f - dropoutTarget) * dropoutRecovery;
    dropoutGain += (dropoutTarget - dropoutGain) * dropoutGlide;
}

void TapeEcho::processFrame (float inL, float inR, float& outL, float& outR)
{
    glideDelay();
    advancePhase (phaseWow, incWow);
    advancePhase (phaseWowSlow, incWowSlow);
    advancePhase (phaseFlutter, incFlutter);
    advancePhase (phaseDrift, incDrift);

    const float mod = (0.7f * sinCycles (phaseWow) + 0.3f * sinCycles (phaseWowSlow)) * wowDepth
                      + sinCycles (phaseFlutter) * flutterDepth
                      + sinCycles (phaseDrift) * driftDepth;

    const float duckGain = ducker.gain (inL, inR, 0.9995f, 3.0f, duck);

    stepDropout();

    const float d = delaySamples;
    const float s = 0.5f * spread;
    const float mainL = rings.readLeft (d + mod + s);
    // The second head reads at half the delay with 0.7 of the modulation; the spread moves the
    // left taps later and the right taps earlier.
    const float secondL = rings.readLeft (0.5f * d + 0.7f * mod + s);
    const float mainR = rings.readRight (d + mod - s);
    const float secondR = rings.readRight (0.5f * d + 0.7f * mod - s);
    lastMainL = mainL;
    lastMainR = mainR;

    // Lanes 0, 1: what goes round the loop; 2, 3: the input onto the tape.
    float saturated[4] = { mainL, mainR, inL, inR };
    asymSaturate4 (feedbackSaturator, inputSaturator, saturated);

    const float shapedL = outputTone (mainL + 0.55f * secondL, outLpL, outputCoef, 1.8f, tone);
    const float shapedR = outputTone (mainR + 0.55f * secondR, outLpR, outputCoef, 1.8f, tone);

    const float nL = noise.next();
    const float nR = noise.next();
    const float wL = dropoutGain * (shapedL + nL * noiseLevel);
    const float wR = dropoutGain * (shapedR + nR * noiseLevel);

    // The loop's tanh pair and the output's run together.
    float shaped[4];
    loop.filter (saturated[0], saturated[1], loopLowPassCoef, loopLowCutCoef, shaped[0], shaped[1]);
    widen (wL, wR, kFormat, shaped[2], shaped[3]);
    fastTanh4 (shaped);
    rings.write (saturated[2] + crossFeedback (shaped[0], shaped[1], crossFeed, feedback),
                 saturated[3] + crossFeedback (shaped[1], shaped[0], crossFeed, feedback));

    mixOutput (shaped[2], shaped[3], inL, inR, duckGain, kFormat, outL, outR);
}

void TapeEcho::idle (int n) noexcept
{
    rings.skip (n);
    for (int i = 0; i < n; ++i)
    {
        advancePhase (phaseWow, incWow);
        advancePhase (phaseWowSlow, incWowSlow);
        advancePhase (phaseFlutter, incFlutter);
        advancePhase (phaseDrift, incDrift);
        glideDelay();
        ducker.follower *= 0.9995f;
        stepDropout();
        // Three draws per frame, one for the dropout and two for hiss, in processFrame's order, so
        // the stream resumes where processing would have left it.
        noise.next(); // the hiss pair
        noise.next();
    }
}

} // namespace morvane
