/*
 * Runs a stereo slap tape echo with one head per side. setParameters turns Character into input
 * gain, saturation and hiss, Tone and Character into the loop's darkening, and Movement, Character
 * and Width into wow, flutter, drift and spread depths in samples. Each frame steps a countdown
 * that fires random transport kicks, smoothed by two one-poles into a drift that moves the read
 * position and dips the wet level. The saturated, low-passed input and the filtered, tanh-bounded
 * feedback are written back. idle keeps the phases, drift and random stream in step through
 * silence.
 */
#include "delay/TapeWitness.h"
#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
TapeWitness::TapeWitness()
{
    float defaults[8];
    copyDefaults (kDescription, defaults);
    setParameters (defaults);
}

void TapeWitness::prepare (double sr)
{
    sampleRate = sr;
    rings.prepare (8 + (int) (3.0 * sr));
    setParameters (values);
    reset();
}

void TapeWitness::reset()
{
    settleDelay();
    rings.clear();
    loop = {};
    inLpL = inLpR = outLpL = outLpR = 0.0f;
    phaseWow = phaseFlutter = 0.0f;
    driftKick = driftRise = driftValue = 0.0f;
    ducker = {};
    // Restarting the countdown and the seed puts the first drift kick at the same point after
    // every reset.
    driftCountdown = (int) samplesAtRate (2000.0, sampleRate);
    noise.state = 521288629u;
}

void TapeWitness::setParameters (const float* v)
{
    decode (v, sampleRate, rings.length, kFormat);
    const auto sr = (float) sampleRate;

    const float c = character;
    // Character 0.45 drives the input by 1.81 before the saturator.
    preGain = 1.0f + 1.8f * c;
    inputSaturator.set (0.55f * c + 0.3f, 0.7f * c);
    feedbackSaturator.set (0.65f * c + 0.3f, 0.8f * c);
    noiseLevel = 0.0009f * c;

    inputLowPassCoef = onePoleHz (5200.0, sampleRate);
    const float darkening = std::clamp ((1.0f - tone) * 0.6f + 0.45f * c, 0.0f, 1.0f);
    // The defaults, Tone 0.5 and Character 0.45, give a darkening of 0.5025 and a loop cutoff near
    // 5830 Hz.
    loopLowPassCoef = onePoleHz (10000.0 - 8300.0 * darkening, sampleRate);
    loopLowCutCoef = onePoleHz (100.0, sampleRate);
    outputCoef = onePoleHz (3400.0, sampleRate);

    wowDepth = 0.003f * sr * movement;
    flutterDepth = 0.0009f * sr * movement;
    // Drift keeps a floor of 0.4 + 0.5 × Character even at Movement 0; the defaults give 0.745 ×
    // 0.0009 × 48000 ≈ 32 samples at 48 kHz.
    driftDepth = (0.6f * movement + 0.4f + 0.5f * c) * 0.0009f * sr;
    spread = 0.008f * sr * width;
    crossFeed = 0.22f * width;

    driftDecay = perSampleFactorAtRate (0.999, sampleRate);
    driftRiseCoef = onePoleTime (kDriftRiseSeconds, sampleRate);

    incWow = (float) (0.5 / sampleRate);
    incFlutter = (float) (6.0 / sampleRate);
}

inline void TapeWitness::stepDrift() noexcept
{
    if (--driftCountdown <= 0)
    {
        // Each kick is 0.6 plus 0.4 of the draw's magnitude.
        driftKick = std::abs (noise.next()) * 0.4f + 0.6f;
        const float g = 1.2f * movement + 0.6f + 0.8f * character;
        const auto sr = (float) sampleRate;
        // The next kick comes after 1.4 - min(g, 1.1) + 0.2 seconds: the defaults give g = 1.2 and
        // so half a second, while Movement and Character 0 give g = 0.6 and one second.
        driftCountdown = (int) ((1.4f - std::min (g, 1.1f)) * sr + 0.2f * sr);
    }
    // The kick is a pitch blip, not a splice: the transport lurches up over a few milliseconds
    // (two gentle one-poles, so the read speed itself never steps) and then settles back.
    driftKick *= driftDecay;
    driftRise += (driftKick - driftRise) * driftRiseCoef;
    driftValue += (driftRise - driftValue) * driftRiseCoef;
}

void TapeWitness::processFrame (float inL, float inR, float& outL, float& outR)
{
    glideDelay();
    advancePhase (phaseWow, incWow);
    advancePhase (phaseFlutter, incFlutter);

    stepDrift();

    const float position = delaySamples + sinCycles (phaseFlutter) * flutterDepth
                           + sinCycles (phaseWow) * wowDepth + driftValue * driftDepth;

    const float duckGain = ducker.gain (inL, inR, 0.9995f, 3.0f, duck);

    const float s = 0.5f * spread;
    const float tapL = rings.readLeft (position + s);
    const float tapR = rings.readRight (position - s);

    // Lanes 0, 1: what goes round the loop; 2, 3: the input onto the tape.
    float saturated[4] = { tapL, tapR, preGain * inL, preGain * inR };
    asymSaturate4 (feedbackSaturator, inputSaturator, saturated);
    // The saturated input is low-passed at 5.2 kHz before it reaches the tape, which darkens what
    // is recorded but not the dry path.
    inLpL += (saturated[2] - inLpL) * inputLowPassCoef;
    inLpR += (saturated[3] - inLpR) * inputLowPassCoef;

    const float shapedL = outputTone (tapL, outLpL, outputCoef, 1.2f, tone);
    const float shapedR = outputTone (tapR, outLpR, outputCoef, 1.2f, tone);

    const float nL = noise.next();
    const float nR = noise.next();
    // The wet level dips by 18% of the drift, so each lurch is also heard as a slight drop.
    const float level = 1.0f - 0.18f * driftValue;
    const float wL = (shapedL + nL * noiseLevel) * level;
    const float wR = (shapedR + nR * noiseLevel) * level;

    // The loop's tanh pair and the output's run together.
    float shaped[4];
    loop.filter (saturated[0], saturated[1], loopLowPassCoef, loopLowCutCoef, shaped[0], shaped[1]);
    widen (wL, wR, kFormat, shaped[2], shaped[3]);
    fastTanh4 (shaped);
    rings.write (crossFeedback (shaped[0], shaped[1], crossFeed, feedback) + inLpL,
                 crossFeedback (shaped[1], shaped[0], crossFeed, feedback) + inLpR);

    mixOutput (shaped[2], shaped[3], inL, inR, duckGain, kFormat, outL, outR);
}

void TapeWitness::idle (int n) noexcept
{
    rings.skip (n);
    for (int i = 0; i < n; ++i)
    {
        advancePhase (phaseWow, incWow);
        advancePhase (phaseFlutter, incFlutter);
        glideDelay();
        stepDrift();
        ducker.follower *= 0.9995f;
        // stepDrift may draw once and the hiss pair twice, as in processFrame, so the random
        // stream resumes in step.
        noise.next(); // the hiss pair
        noise.next();
    }
}

} // namespace morvane
