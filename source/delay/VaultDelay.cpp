/*
 * Runs a stereo digital delay whose loop is held at a reduced rate and mu-law crushed before each
 * write. Character sets the hold rate, word length, drive and hiss; Movement sets the jitter, the
 * wobble and a random drift that glides between targets. prepare sizes the rings and prepares the
 * holds and the wobble before setParameters derives these. Each frame drifts the read position,
 * clamps both taps inside the ring, filters and tanh-bounds the wobbled loop together with the
 * driven output, and writes the held, crushed sum. idle advances the same counters and random
 * draws through silence.
 */
#include "delay/VaultDelay.h"
#include "dsp/Units.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
VaultDelay::VaultDelay()
{
    copyDefaults (kDescription, values);
    prepare (44100.0);
}

void VaultDelay::prepare (double sr)
{
    sampleRate = sr;
    rings.prepare (8 + (int) (3.0 * sr));
    // The holds and the wobble take the rate before setParameters configures them.
    holdL.prepare (sr);
    holdR.prepare (sr);
    wobble.prepare (sr);
    setParameters (values);
    reset();
}

void VaultDelay::reset()
{
    settleDelay();
    rings.clear();
    loop = {};
    outLpL = outLpR = 0.0f;
    holdL.reset();
    holdR.reset();
    wobble.reset();
    driftValue = driftTarget = 0.0f;
    ducker = {};
    driftCountdown = (int) samplesAtRate (1000.0, sampleRate);
    noise.state = kNoiseSeed;
}

void VaultDelay::setParameters (const float* v)
{
    decode (v, sampleRate, rings.length, kFormat);

    const float c = character;
    const float mv = movement;

    // The hold rate is a frequency: 57.6 kHz (no reduction) at Character 0 down to 6 kHz at 1.
    const double fullRate = 1.2 * kVoicingRate;
    // Character 0.5 gives 31.8 kHz, a hold of about 1.5 samples at 48 kHz.
    const double holdRate = fullRate + (6000.0 - fullRate) * c;
    const float jitter = std::clamp (0.6f * mv, 0.0f, 1.0f);
    holdL.setParameters (holdRate, jitter);
    holdR.setParameters (holdRate, jitter);

    // Character 1 leaves 8 bits, 128 levels; Character 0 keeps 16 bits.
    levels = muLawLevels (8.0f, c);
    levelsInv = 1.0f / levels;

    drive = 0.85f * c;
    noiseLevel = 0.0015f * c;

    const float wobbleAmount = std::clamp (0.55f * mv, 0.0f, 1.0f);
    const auto wobbleDepth = (float) (0.0007 * sampleRate * wobbleAmount * wobbleAmount);
    const float rateRatio = (float) (sampleRate / kVoicingRate);
    const int wobblePeriod = std::max ((int) (8.0f * rateRatio),
                                       (int) ((1600.0f - 1480.0f * std::clamp (0.5f * mv + 0.3f, 0.0f, 1.0f)) * rateRatio));
    wobble.setParameters (wobbleDepth, wobblePeriod, mv);

    // Squaring Movement keeps the drift small at low settings: 0.5 gives 30 samples at 48 kHz.
    driftDepth = (float) (0.0025 * sampleRate * mv * mv);
    driftGlide = perSampleCoefAtRate (0.0009, sampleRate);
    // Movement 1 gives a new drift target every 0.03 s, 1440 samples at 48 kHz.
    driftInterval = (int) (sampleRate * 0.05 * (1.6 - std::min (mv, 1.2f)));

    const float darkening = std::clamp ((1.0f - tone) * 0.6f + 0.4f * c, 0.0f, 1.0f);
    loopLowPassCoef = onePoleHz (9000.0 - 7500.0 * darkening, sampleRate);
    loopLowCutCoef = onePoleHz (110.0, sampleRate);
    outputCoef = onePoleHz (3000.0, sampleRate);

    spread = (float) (0.01 * sampleRate * width);
    crossFeed = 0.4f * width;
}

void VaultDelay::processFrame (float inL, float inR, float& outL, float& outR)
{
    glideDelay();
    if (--driftCountdown <= 0)
    {
        driftTarget = noise.next();
        driftCountdown = driftInterval;
    }
    driftValue += (driftTarget - driftValue) * driftGlide;

    const float duckGain = ducker.gain (inL, inR, 0.99965f, 2.6f, duck);

    // Drift and spread may not push a tap across the write head or past the oldest sample.
    const float position = driftValue * driftDepth + delaySamples;
    const float longest = (float) (rings.length - 1);
    const float dL = std::clamp (position + spread * 0.5f, 1.0f, longest);
    const float dR = std::clamp (position - spread * 0.5f, 1.0f, longest);
    const float tapL = rings.readLeft (dL);
    const float tapR = rings.readRight (dR);

    // Only the loop hears the wobble; the output tone reads the plain taps.
    const float wobbledL = wobble.process (0, tapL);
    const float wobbledR = wobble.process (1, tapR);
    // The loop's tanh pair and the driven output's run together.
    float lanes[4];
    loop.filter (wobbledL, wobbledR, loopLowPassCoef, loopLowCutCoef, lanes[0], lanes[1]);
    // Character 1 raises drive to 0.85 and the pre-tanh gain to 2.7.
    const float k = 1.0f + 2.0f * drive;
    lanes[2] = k * outputTone (tapL, outLpL, outputCoef, 1.3f, tone);
    lanes[3] = k * outputTone (tapR, outLpR, outputCoef, 1.3f, tone);
    fastTanh4 (lanes);
    const float fL = lanes[0], fR = lanes[1];

    // The hiss draws are sequenced: left first, then right.
    const float xL = crossFeedback (fL, fR, crossFeed, feedback) + inL + noise.next() * noiseLevel;
    // Each pass is held and crushed on its way onto the ring, so the reduction compounds with
    // every repeat.
    const float writeL = fastMuLawCrush (holdL.process (xL), levels);
    const float xR = crossFeedback (fR, fL, crossFeed, feedback) + inR + noise.next() * noiseLevel;
    const float writeR = fastMuLawCrush (holdR.process (xR), levels);
    rings.write (writeL, writeR);

    outputStage (lanes[2], lanes[3], inL, inR, duckGain, kFormat, outL, outR);
}

void VaultDelay::idle (int n) noexcept
{
    rings.skip (n);
    for (int i = 0; i < n; ++i)
    {
        if (--driftCountdown <= 0)
        {
            driftTarget = noise.next();
            driftCountdown = driftInterval;
        }
        driftValue += (driftTarget - driftValue) * driftGlide;
        glideDelay();
        ducker.follower *= 0.99965f;
        wobble.idle();
        // Drift, wobble and hiss draws follow processFrame's order, and each hold's count and
        // jitter go on, so every random stream resumes in step.
        noise.next(); // left hiss, then the left hold
        holdL.idle();
        noise.next(); // right hiss, then the right hold
        holdR.idle();
    }
}

} // namespace morvane
