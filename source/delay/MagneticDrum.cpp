/*
 * A three-head drum echo. setParameters turns the shared 8-entry vector into coefficients held for
 * the block. processFrame reads three heads per channel from the paired rings, feeds only the
 * first head back through a shaped tanh, the diffusers and the loop filter, and sums all three
 * heads for the output. prepare sizes the rings and decodes the stored vector again for the new
 * rate. idle moves the oscillators, the glide and the ducker on without touching what the rings
 * hold.
 */
#include "delay/MagneticDrum.h"
#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
MagneticDrum::MagneticDrum()
{
    float defaults[8];
    copyDefaults (kDescription, defaults);
    setParameters (defaults);
}

void MagneticDrum::prepare (double sr)
{
    sampleRate = sr;
    // Three seconds plus 8 samples. decode keeps the time at least four samples inside this
    // length, so at 48 kHz the longest time is 144004 samples.
    rings.prepare (8 + (int) (3.0 * sr));
    diffuserL.prepare (sr, 0.0056, 0.0093);
    diffuserR.prepare (sr, 0.0056, 0.0093);
    // Hz and ms values depend on the rate, so they must be worked out again. The reset after it
    // clears delaySettled, so the next decode takes the time at once.
    setParameters (values);
    reset();
}

void MagneticDrum::reset()
{
    settleDelay();
    rings.clear();
    diffuserL.reset();
    diffuserR.reset();
    loop = {};
    outLpL = outLpR = 0.0f;
    lastHeadL = lastHeadR = 0.0f;
    phaseWow = phaseWowSlow = phaseWobble = phaseHum = 0.0f;
    ducker = {};
}

void MagneticDrum::setParameters (const float* v)
{
    decode (v, sampleRate, rings.length, kFormat);
    const auto sr = (float) sampleRate;

    const float c = character;
    inputSaturator.set (0.45f * c + 0.1f, 0.5f * character);
    feedbackDrive = 0.55f * c + 0.2f;
    humLevel = 0.0007f * c;
    // The small-signal gain of the feedback shaper is feedbackShape x feedbackNorm. At Character 0
    // that is 1.2 / 1.14, about 1.05; at Character 1 it is 1.75 / 1.525, about 1.15.
    feedbackShape = feedbackDrive + 1.0f;
    feedbackNorm = 1.0f / (0.7f * feedbackDrive + 1.0f);

    diffusion = std::clamp (0.25f * feedback + 0.45f * c + 0.2f, 0.0f, 0.9f);
    const float apGain = 0.18f * c + 0.5f;
    diffuserL.setGain (apGain);
    diffuserR.setGain (apGain);

    // At Tone 1 and Character 0 darkening is 0 and the loop low-pass sits at 9000 Hz. At Tone 0
    // and Character 1 it clamps to 1, giving 1400 Hz.
    const float darkening = std::clamp ((1.0f - tone) * 0.65f + 0.4f * c, 0.0f, 1.0f);
    loopLowPassCoef = onePoleHz (9000.0 - 7600.0 * darkening, sampleRate);
    head2Offset = samplesAtRate (7.0, sampleRate);
    head3Offset = samplesAtRate (13.0, sampleRate);
    loopLowCutCoef = onePoleHz (110.0, sampleRate);
    outputCoef = onePoleHz (3000.0, sampleRate);

    wowDepth = 0.0045f * sr * movement;
    headSpread = 0.012f * sr * width;
    wobbleDepth = 0.3f * width;
    crossFeed = 0.28f * width;

    incWow = (float) (0.3 / sampleRate);
    incWowSlow = (float) (0.077 / sampleRate);
    incWobble = (float) (0.15 / sampleRate);
    incHum = (float) (60.0 / sampleRate);
}

void MagneticDrum::processFrame (float inL, float inR, float& outL, float& outR)
{
    glideDelay();
    advancePhase (phaseWow, incWow);
    advancePhase (phaseWowSlow, incWowSlow);
    advancePhase (phaseWobble, incWobble);
    advancePhase (phaseHum, incHum);

    const float duckGain = ducker.gain (inL, inR, 0.99975f, 2.6f, duck);

    // The two wow weights sum to 1, so the modulation stays within +-wowDepth samples.
    const float mod = (0.6f * sinCycles (phaseWow) + 0.4f * sinCycles (phaseWowSlow)) * wowDepth;
    const float hum = sinCycles (phaseHum) * humLevel;

    const float d = delaySamples;
    // Half the head spread is added on the left and taken off on the right, so the channels read
    // apart by headSpread.
    const float o = 0.5f * headSpread;
    const float h1L = rings.readLeft (d + mod + o);
    const float h2L = rings.readLeft (0.5f * d + 0.6f * mod + o - head2Offset);
    const float h3L = rings.readLeft (0.75f * d + 0.8f * mod + o + head3Offset);
    const float h1R = rings.readRight (d + mod - o);
    const float h2R = rings.readRight (0.5f * d + 0.6f * mod - o - head2Offset);
    const float h3R = rings.readRight (0.75f * d + 0.8f * mod - o + head3Offset);
    lastHeadL = h1L;
    lastHeadR = h1R;
    // With equal heads the sum reaches 2.1 times one head. The host trims the dub feed for this.
    const float sumL = h1L + 0.45f * h2L + 0.65f * h3L;
    const float sumR = h1R + 0.45f * h2R + 0.65f * h3R;

    // Only head 1 regenerates; heads 2 and 3 are heard but never written back.
    const float bL = fastTanh (feedbackShape * h1L) * feedbackNorm;
    const float bR = fastTanh (feedbackShape * h1R) * feedbackNorm;
    const float xL = diffuserL.process (bL, diffusion);
    const float xR = diffuserR.process (bR, diffusion);
    float fL, fR;
    loop.process (xL, xR, loopLowPassCoef, loopLowCutCoef, fL, fR);

    rings.write (inputSaturator.process (inL) + crossFeedback (fL, fR, crossFeed, feedback),
                 inputSaturator.process (inR) + crossFeedback (fR, fL, crossFeed, feedback));

    // Opposite signs on the two channels make the wobble a slow left-right sway.
    const float w = sinCycles (phaseWobble) * wobbleDepth;
    const float wL = (1.0f + w) * (outputTone (sumL, outLpL, outputCoef, 1.4f, tone) + hum);
    const float wR = (1.0f - w) * (outputTone (sumR, outLpR, outputCoef, 1.4f, tone) + hum);

    outputStage (wL, wR, inL, inR, duckGain, kFormat, outL, outR);
}

void MagneticDrum::idle (int n) noexcept
{
    rings.skip (n);
    diffuserL.skip (n);
    diffuserR.skip (n);
    for (int i = 0; i < n; ++i)
    {
        advancePhase (phaseWow, incWow);
        advancePhase (phaseWowSlow, incWowSlow);
        advancePhase (phaseWobble, incWobble);
        advancePhase (phaseHum, incHum);
        glideDelay();
        // With silent input the follower's max reduces to this decay.
        ducker.follower *= 0.99975f;
    }
}

} // namespace morvane
