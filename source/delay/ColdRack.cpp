/*
 * Runs the rack delay frame by frame: setParameters decodes the vector and derives diffusion,
 * mu-law levels, filters and modulation; processFrame reads modulated spread taps through the
 * diffusers, crushes and filters the loop, shapes the output and writes the cross-fed loop back;
 * idle moves the oscillator, glide and ducker on. The constructor prepares at 44.1 kHz so frames
 * can run before the host prepares.
 */
#include "delay/ColdRack.h"
#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
ColdRack::ColdRack()
{
    copyDefaults (kDescription, values);
    prepare (44100.0);
}

void ColdRack::prepare (double sr)
{
    sampleRate = sr;
    // Three seconds of ring plus 8 spare frames.
    rings.prepare (8 + (int) (3.0 * sr));
    diffuserL.prepare (sr, 0.0123, 0.019);
    diffuserR.prepare (sr, 0.0123, 0.019);
    // The rings are sized first because decoding clamps the time against the ring length.
    setParameters (values);
    reset();
}

void ColdRack::reset()
{
    settleDelay();
    rings.clear();
    diffuserL.reset();
    diffuserR.reset();
    loop = {};
    outLpL = outLpR = 0.0f;
    phase = 0.0f;
    ducker = {};
}

void ColdRack::setParameters (const float* v)
{
    decode (v, sampleRate, rings.length, kFormat);

    // Character 0.3 gives a diffusion of 0.27.
    diffusion = std::clamp (0.9f * character, 0.0f, 0.95f);
    diffuserL.setGain (0.62f);
    diffuserR.setGain (0.62f);

    levels = muLawLevels (3.5f, character);
    levelsInv = 1.0f / levels;

    // Tone 0.6 gives darkening 0.32 and a loop low-pass at 14000 - 3680 = 10320 Hz; tone 1 leaves
    // it at 14 kHz.
    const float darkening = std::clamp ((1.0f - tone) * 0.8f, 0.0f, 1.0f);
    loopLowPassCoef = onePoleHz (14000.0 - 11500.0 * darkening, sampleRate);
    loopLowCutCoef = onePoleHz (120.0, sampleRate);
    outputCoef = onePoleHz (2800.0, sampleRate);

    // Movement 0 still runs a 0.2 Hz oscillator, but with zero depth it moves nothing.
    oscRate = 3.5f * movement + 0.2f;
    phaseIncrement = (float) (oscRate / sampleRate);
    oscDepth = (float) (0.003 * sampleRate * movement);
    rightPhaseOffset = 0.25f * width;
    spread = (float) (0.011 * sampleRate * width);
    crossFeed = 0.45f * width;
}

void ColdRack::processFrame (float inL, float inR, float& outL, float& outR)
{
    glideDelay();
    advancePhase (phase, phaseIncrement);
    const float eL = sinCycles (phase);
    const float eR = sinCycles (phase + rightPhaseOffset);

    const float duckGain = ducker.gain (inL, inR, 0.99965f, 2.6f, duck);

    // Spread and modulation may not push a tap across the write head or past the oldest sample.
    const float longest = (float) (rings.length - 1);
    // The left tap sits spread samples later and the right spread earlier; width 0.6 at 48 kHz
    // gives a spread of 316.8 samples.
    const float dL = std::clamp (delaySamples + spread + eL * oscDepth, 1.0f, longest);
    const float dR = std::clamp (delaySamples - spread + eR * oscDepth, 1.0f, longest);
    const float tapL = diffuserL.process (rings.readLeft (dL), diffusion);
    const float tapR = diffuserR.process (rings.readRight (dR), diffusion);

    const float shapedL = outputTone (tapL, outLpL, outputCoef, 1.6f, tone);
    const float shapedR = outputTone (tapR, outLpR, outputCoef, 1.6f, tone);

    // The loop's tanh pair and the output's run together.
    float lanes[4];
    loop.filter (fastMuLawCrush (tapL, levels), fastMuLawCrush (tapR, levels), loopLowPassCoef, loopLowCutCoef,
                 lanes[0], lanes[1]);
    widen (shapedL, shapedR, kFormat, lanes[2], lanes[3]);
    fastTanh4 (lanes);
    // The dry input joins after the tanh and the cross feed, so only the recirculating part is
    // saturated.
    rings.write (crossFeedback (lanes[0], lanes[1], crossFeed, feedback) + inL,
                 crossFeedback (lanes[1], lanes[0], crossFeed, feedback) + inR);

    mixOutput (lanes[2], lanes[3], inL, inR, duckGain, kFormat, outL, outR);
}

void ColdRack::idle (int n) noexcept
{
    rings.skip (n);
    diffuserL.skip (n);
    diffuserR.skip (n);
    for (int i = 0; i < n; ++i)
    {
        advancePhase (phase, phaseIncrement);
        glideDelay();
        // The follower falls by the same 0.99965 per frame that processFrame passes, as silent
        // input would let it.
        ducker.follower *= 0.99965f;
    }
}

} // namespace morvane
