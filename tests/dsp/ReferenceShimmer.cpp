/*
 * Builds a pitch-shifted shimmer layer and adds it onto a reverb pair, one sample at a time. The
 * mid of the delay inputs, softened by an envelope limiter, is added to the reverb pair, filtered,
 * and written into one ring together with the regenerated previous output. Windowed grains read
 * the ring back at about twice the speed, detuned by cents, and pass through an allpass chain, an
 * optional four-line bloom network, tone and silk low-passes and a tanh ceiling. The output gain
 * follows amount squared, a gate driven by B and V, and a duck driven by Dv. The result is added
 * to verbL/verbR and, according to the into setting, exposed as shimmerReturn. idleSample keeps
 * the followers, positions and phases moving when no sample is processed.
 */
#include "dsp/ReferenceShimmer.h"
#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"
#include "dsp/Rings.h"

#include <algorithm>
#include <cmath>

namespace morvane::test
{
namespace
{
// Plain allpass lengths in ms; the left and right sets differ.
constexpr float plainMsL[4] { 7.9f, 13.7f, 23.3f, 31.1f };
constexpr float plainMsR[4] { 8.7f, 14.9f, 21.7f, 33.9f };

constexpr float modMsL[6] { 7.9f, 11.3f, 17.1f, 23.3f, 29.7f, 37.9f };
constexpr float modRateL[6] { 0.37f, 0.53f, 0.67f, 0.83f, 0.97f, 1.13f };
constexpr float modPhaseL[6] { 0.0f, 0.17f, 0.39f, 0.58f, 0.71f, 0.93f };
constexpr float modMsR[6] { 8.7f, 12.7f, 18.9f, 21.7f, 31.1f, 41.3f };
constexpr float modRateR[6] { 1.13f, 0.97f, 0.83f, 0.67f, 0.53f, 0.37f };
constexpr float modPhaseR[6] { 0.44f, 0.62f, 0.08f, 0.86f, 0.25f, 0.51f };

constexpr float bloomMs[4] { 37.1f, 53.3f, 71.9f, 89.3f };

// Halved before it reaches hadamardFeedback.
constexpr float bloomFeedback = 0.68f;
// Scales the tanh, so each output channel stays below 0.769 in magnitude.
constexpr float outputCeiling = 0.769f;
// Output gain at full amount; the gain grows with amount squared.
constexpr float maxOutputGain = 6.2f;
} // namespace

void ReferenceShimmer::ModAllpass::prepare (double sr, double ms, double rateHz, float startPhase)
{
    // Capacity is the base delay plus 6 ms of swing plus 4, and at least 16; for example, 7.9 ms
    // at 48000 Hz gives 671.
    length = std::max (16, (int) std::floor (0.006 * sr + ms * sr / 1000.0) + 4);
    ring.assign ((size_t) length, 0.0f);
    position = 0;
    baseDelay = (float) (ms * sr / 1000.0);
    increment = (float) (rateHz / sr);
    phase = startPhase;
}

// Clears the ring and position but keeps the LFO phase running.
void ReferenceShimmer::ModAllpass::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    position = 0;
}

float ReferenceShimmer::ModAllpass::process (float x, float coefficient, float depth) noexcept
{
    advancePhase (phase, increment);
    // The clamp keeps the interpolated read between 2 samples and length minus 3.
    const float delay = std::clamp (baseDelay + depth * sinCycles (phase), 2.0f, (float) (length - 3));
    const float v = readInterpolated (ring.data(), length, (float) position - delay);
    const float y = v - coefficient * x;
    ring[(size_t) position] = x + coefficient * y;
    if (++position >= length)
        position = 0;
    return y;
}

void ReferenceShimmer::prepare (double sr)
{
    sampleRate = sr;

    // One shared grain ring of 0.35 s plus 8 samples, 16808 at 48000 Hz.
    ringLength = 8 + (int) std::floor (0.35 * sr);
    ring.assign ((size_t) ringLength, 0.0f);

    for (int k = 0; k < 4; ++k)
    {
        plainL[(size_t) k].prepare (std::max (4, (int) std::floor (plainMsL[k] * sr / 1000.0)));
        plainR[(size_t) k].prepare (std::max (4, (int) std::floor (plainMsR[k] * sr / 1000.0)));
    }
    for (int k = 0; k < 6; ++k)
    {
        modL[(size_t) k].prepare (sr, modMsL[k], modRateL[k], modPhaseL[k]);
        modR[(size_t) k].prepare (sr, modMsR[k], modRateR[k], modPhaseR[k]);
    }
    regenAllpass.prepare (sr, 19.7, 0.041, 0.29f);
    for (int k = 0; k < 4; ++k)
    {
        auto& line = bloomLines[(size_t) k];
        // Each bloom line is read and written at the same position, so its delay equals its
        // length.
        line.length = std::max (8, (int) std::floor (bloomMs[k] * sr / 1000.0));
        line.ring.assign ((size_t) line.length, 0.0f);
    }

    // In dual-voice mode the second voice reads 11.3 ms further back.
    voiceOffset = (float) (0.0113 * sr);
    regenHpCoef = onePoleHz (300.0, sr);
    bloomSmoothCoef = onePoleHz (3500.0, sr);
    gateRise = onePoleTime (0.300, sr);
    gateFall = onePoleTime (0.260, sr);
    duckRise = onePoleTime (0.180, sr);
    duckFall = onePoleTime (0.012, sr);
    limRise = onePoleTime (0.045, sr);
    limFall = onePoleTime (0.320, sr);
    renvRise = onePoleTime (0.005, sr);
    renvFall = onePoleTime (0.300, sr);

    // Recomputes the length and filter values from the stored settings at the new sample rate.
    setParameters (amountPercentIn, tonePercentIn, smoothPercentIn, bloomPercentIn, duckPercentIn, voicingIn);
    reset();
}

void ReferenceShimmer::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    for (auto& ap : plainL)
        ap.reset();
    for (auto& ap : plainR)
        ap.reset();
    for (auto& ap : modL)
        ap.clear();
    for (auto& ap : modR)
        ap.clear();
    regenAllpass.clear();
    for (auto& line : bloomLines)
    {
        std::fill (line.ring.begin(), line.ring.end(), 0.0f);
        line.position = 0;
        line.smooth = 0.0f;
    }

    input = {};
    regenLp = regenHp = 0.0f;
    toneL = toneR = silkL = silkR = 0.0f;
    gate = 0.0f;
    duckGain = 1.0f;
    limiterEnv = regenEnv = 0.0f;
    lastOutput = 0.0f;
    shimmerReturn = 0.0f;
    idle = false;

    phaseL = 0.0f;
    phaseR = 0.31f;
    phaseLDown = 0.0f;
    phaseLUp = 0.53f;
    phaseRDown = 0.31f;
    phaseRUp = 0.77f;
}

void ReferenceShimmer::setParameters (float amountPercent, float tonePercent, float smoothPercent, float bloomPercent,
                                  float duckPercent, int voicingIndex) noexcept
{
    amountPercentIn = amountPercent;
    tonePercentIn = tonePercent;
    smoothPercentIn = smoothPercent;
    bloomPercentIn = bloomPercent;
    duckPercentIn = duckPercent;
    voicingIn = voicingIndex;

    amount = std::clamp (amountPercent / 100.0f, 0.0f, 1.0f);
    // Tone runs from −1 to 1, so toneHz spans toneBase · 2^-1.1 to toneBase · 2^1.1.
    const float t = std::clamp (tonePercent / 100.0f, -1.0f, 1.0f);
    const float s = std::clamp (smoothPercent / 100.0f, 0.0f, 1.0f);
    bloomGain = 0.5f * std::clamp (bloomPercent / 100.0f, 0.0f, 1.0f);
    duckDepth = std::clamp (duckPercent / 100.0f, 0.0f, 1.0f);
    // The clamp keeps the index within the enum; the default branch shares air's settings.
    voicing = std::clamp (voicingIndex, (int) velvet, (int) air);

    const float baseMs = 50.0f + 80.0f * s;
    // These defaults are overwritten by every case below.
    float inHpHz = 350.0f, inLpHz = 9000.0f, silkHz = 10500.0f, regenLpHz = 5200.0f, toneBase = 6000.0f;
    float lenLMs = baseMs, lenRFactor = 1.045f;
    float cents = 0.0f, depthMs = 0.0f;
    apCoef = 0.42f + 0.28f * s;
    grains = 2;
    dualVoice = false;
    bloomNetwork = false;

    switch (voicing)
    {
        case velvet:
            cents = 8.0f;
            lenLMs = 2.0f * baseMs;
            inHpHz = 350.0f, inLpHz = 9000.0f, silkHz = 6500.0f, regenLpHz = 3000.0f, toneBase = 4000.0f;
            apCoef = 0.64f + 0.14f * s;
            break;
        case choir:
            dualVoice = true;
            grains = 3;
            cents = 14.0f;
            lenLMs = 1.9f * baseMs;
            lenRFactor = 1.07f;
            inHpHz = 470.0f, inLpHz = 11000.0f, silkHz = 14000.0f, regenLpHz = 6000.0f, toneBase = 9000.0f;
            apCoef = 0.6f + 0.18f * s;
            depthMs = 0.7f;
            break;
        case halo:
            dualVoice = true;
            grains = 3;
            cents = 5.0f;
            lenLMs = 220.0f + 90.0f * s; // long grains whatever the smooth setting
            inHpHz = 400.0f, inLpHz = 9000.0f, silkHz = 12000.0f, regenLpHz = 5200.0f, toneBase = 7500.0f;
            apCoef = 0.55f + 0.18f * s;
            depthMs = 0.9f;
            bloomNetwork = true;
            break;
        case glass:
            grains = 3;
            lenLMs = 1.4f * baseMs;
            inHpHz = 460.0f, inLpHz = 12000.0f, silkHz = 15000.0f, regenLpHz = 6500.0f, toneBase = 9000.0f;
            break;
        case air:
        default:
            lenLMs = baseMs;
            inHpHz = 450.0f, inLpHz = 12000.0f, silkHz = 16000.0f, regenLpHz = 7000.0f, toneBase = 10000.0f;
            break;
    }

    const auto sr = sampleRate;
    lenL = lenLMs * 0.001f * (float) sr;
    lenR = lenRFactor * lenL;
    // Evenly spaced Hann windows sum to grains/2, so this factor makes the window sum 1: 1 for two
    // grains and 2/3 for three.
    grainNorm = 2.0f / (float) grains;

    // A ratio near 2 plays an octave up; for example, 8 cents gives a ratioDown of about 1.9908.
    ratioDown = 2.0f * std::exp2 (-cents / 1200.0f);
    ratioUp = 2.0f * std::exp2 (cents / 1200.0f);
    // The phase step is (ratio − 1)/length: the read delay shrinks by ratio − 1 per sample while
    // the write position moves 1, so the read moves ratio samples per sample.
    incL = (ratioDown - 1.0f) / lenL;
    incR = (ratioUp - 1.0f) / lenR;
    incLDown = (ratioDown - 1.0f) / lenL;
    incLUp = (ratioUp - 1.0f) / lenL;
    incRDown = (ratioDown - 1.0f) / lenR;
    incRUp = (ratioUp - 1.0f) / lenR;

    // Only voicings that set depthMs, which are choir and halo, use the modulated chains and
    // regenAllpass.
    modulated = depthMs > 0.0f;
    depthSamples = depthMs * 0.001f * (float) sr;

    // Example: velvet at tone 0 gives 4000 Hz, and at tone 100% about 8574 Hz.
    toneHz = toneBase * std::exp2 (1.1f * t);
    inHpCoef = onePoleHz (inHpHz, sr);
    inLpCoef = onePoleHz (inLpHz, sr);
    silkCoef = onePoleHz (silkHz, sr);
    regenLpCoef = onePoleHz (regenLpHz, sr);
    toneCoef = onePoleHz (toneHz, sr);

    for (auto& ap : plainL)
        ap.gain = apCoef;
    for (auto& ap : plainR)
        ap.gain = apCoef;
}

void ReferenceShimmer::setIntoVerb (float intoVerbPercent) noexcept
{
    // The percentage is used as given, without a clamp.
    into = intoVerbPercent / 100.0f;
}

// Grains sit evenly spaced in phase; as f goes from 0 to 1 a grain's delay falls from length + 2
// to 2, and the Hann window is zero at the wrap, so the jump back is silent.
float ReferenceShimmer::grainSingle (float& phase, float increment, float length) const noexcept
{
    advancePhase (phase, increment);

    const float step = 1.0f / (float) grains;
    const auto writeF = (float) writePosition;
    float sum = 0.0f;
    for (int i = 0; i < grains; ++i)
    {
        float f = (float) i * step + phase;
        if (f >= 1.0f)
            f -= 1.0f;
        const float v = readInterpolated (ring.data(), ringLength, writeF - ((1.0f - f) * length + 2.0f));
        sum += v * (0.5f - 0.5f * cosCycles (f));
    }
    return grainNorm * sum;
}

// Two voices with their own phases and rates, the second offset by voiceOffset, averaged with 0.5.
float ReferenceShimmer::grainDual (float& phase0, float& phase1, float increment0, float increment1, float length) const noexcept
{
    advancePhase (phase0, increment0);
    advancePhase (phase1, increment1);

    const float step = 1.0f / (float) grains;
    const auto writeF = (float) writePosition;
    float sum0 = 0.0f, sum1 = 0.0f;
    for (int i = 0; i < grains; ++i)
    {
        float f0 = (float) i * step + phase0;
        if (f0 >= 1.0f)
            f0 -= 1.0f;
        sum0 += readInterpolated (ring.data(), ringLength, writeF - ((1.0f - f0) * length + 2.0f))
              * (0.5f - 0.5f * cosCycles (f0));

        float f1 = (float) i * step + phase1;
        if (f1 >= 1.0f)
            f1 -= 1.0f;
        sum1 += readInterpolated (ring.data(), ringLength, writeF - ((1.0f - f1) * length + 2.0f + voiceOffset))
              * (0.5f - 0.5f * cosCycles (f1));
    }
    return 0.5f * grainNorm * (sum0 + sum1);
}

void ReferenceShimmer::processSample (float delayL, float delayR, float& verbL, float& verbR, float B, float V, float Dv) noexcept
{
    // The cloud needs both blooms open; x^1.25 keeps it back while they are still opening.
    const float open = std::clamp (std::min (B, V), 0.0f, 1.0f);
    follow (gate, open * std::sqrt (std::sqrt (open)), gateRise, gateFall);
    // duckDepth is scaled by 1.35 and capped at 1, so with Dv at 1 any depth of about 0.74 or more
    // sends the target to 0.
    follow (duckGain, 1.0f - Dv * std::min (1.35f * duckDepth, 1.0f), duckRise, duckFall);

    // When fully quiet nothing is written or advanced, and the return is zeroed.
    if (amount < 0.001f && std::abs (lastOutput) < 1.0e-6f && gate < 0.001f)
    {
        idle = true;
        shimmerReturn = 0.0f;
        return;
    }
    idle = false;

    // Input: sudden repeats are softened before they reach the shifter.
    const float m = 0.5f * (delayL + delayR);
    const float am = std::abs (m);
    follow (limiterEnv, am, limRise, limFall);
    // The limiter gain is env/|m|, at most 1; the 45 ms rise lets a sudden onset through reduced.
    // For example, env 0.1 against |m| 0.5 gives 0.2.
    const float x = input.process (0.55f * m * std::min (limiterEnv / (am + 1.0e-6f), 1.0f) + 0.7f * (verbL + verbR),
                                   inHpCoef, inLpCoef);

    // Regeneration: the previous output goes round again and is shifted once more.
    regenLp += (lastOutput - regenLp) * regenLpCoef;
    regenHp += (regenLp - regenHp) * regenHpCoef;
    // Band-passes the previous output between 300 Hz and regenLpHz.
    const float r = regenLp - regenHp;
    follow (regenEnv, std::abs (r), renvRise, renvFall);
    // Example: regenEnv 0.25 gives comp 0.5.
    const float comp = 1.0f / (1.0f + 16.0f * regenEnv * regenEnv);

    // The gate scales both the new input and the regeneration, which is added only when bloom is
    // above zero.
    ring[(size_t) writePosition] = gate * x + (bloomGain > 0.0f ? fastTanh (r) * bloomGain * gate * comp : 0.0f);
    if (++writePosition >= ringLength)
        writePosition = 0;

    float L, R;
    if (dualVoice)
    {
        L = grainDual (phaseLDown, phaseLUp, incLDown, incLUp, lenL);
        R = grainDual (phaseRDown, phaseRUp, incRDown, incRUp, lenR);
    }
    else
    {
        L = grainSingle (phaseL, incL, lenL);
        R = grainSingle (phaseR, incR, lenR);
    }

    // The two channels' chains are independent; running them side by side keeps both in flight.
    if (modulated)
    {
        for (size_t k = 0; k < modL.size(); ++k)
        {
            L = modL[k].process (L, apCoef, depthSamples);
            R = modR[k].process (R, apCoef, depthSamples);
        }
    }
    else
    {
        for (size_t k = 0; k < plainL.size(); ++k)
        {
            L = plainL[k].process (L);
            R = plainR[k].process (R);
        }
    }

    if (bloomNetwork)
    {
        float b[4];
        for (size_t k = 0; k < 4; ++k)
        {
            auto& line = bloomLines[k];
            // Smooths the oldest sample of each line at 3500 Hz before it is fed back.
            line.smooth += (line.ring[(size_t) line.position] - line.smooth) * bloomSmoothCoef;
            b[k] = line.smooth;
        }
        float in[4];
        hadamardFeedback (b, bloomFeedback * 0.5f, 0.5f * (L + R), in);
        for (size_t k = 0; k < 4; ++k)
        {
            auto& line = bloomLines[k];
            line.ring[(size_t) line.position] = in[k];
            if (++line.position >= line.length)
                line.position = 0;
        }
        L = 0.35f * L + 0.75f * 0.5f * (b[0] + b[2]);
        R = 0.35f * R + 0.75f * 0.5f * (b[1] + b[3]);
    }

    toneL += (L - toneL) * toneCoef;
    toneR += (R - toneR) * toneCoef;
    silkL += (toneL - silkL) * silkCoef;
    silkR += (toneR - silkR) * silkCoef;
    const float yL = outputCeiling * fastTanh (1.3f * silkL);
    const float yR = outputCeiling * fastTanh (1.3f * silkR);

    // lastOutput feeds the next sample's regeneration; the modulated voicings diffuse it through
    // regenAllpass first.
    lastOutput = 0.5f * (yL + yR);
    if (modulated)
        lastOutput = regenAllpass.process (lastOutput, 0.5f, depthSamples);

    // Example: amount 0.5 gives 0.25 · 6.2 = 1.55 before the gate and duck.
    const float g = amount * amount * maxOutputGain * gate * duckGain;
    const float sL = yL * g;
    const float sR = yR * g;
    shimmerReturn = into != 0.0f ? 0.85f * fastTanh (0.6f * (sL + sR)) * into : 0.0f;
    // The more goes into the reverb, the less is added directly: into 1 leaves 0.4.
    const float onTop = 1.0f - 0.6f * into;
    verbL += sL * onTop;
    verbR += sR * onTop;
}

// Keeps the gate and duck followers, write position, grain phases, allpass state and bloom
// positions moving as processSample would, without writing to the ring.
void ReferenceShimmer::idleSample (float B, float V, float Dv) noexcept
{
    const float open = std::clamp (std::min (B, V), 0.0f, 1.0f);
    follow (gate, open * std::sqrt (std::sqrt (open)), gateRise, gateFall);
    follow (duckGain, 1.0f - Dv * std::min (1.35f * duckDepth, 1.0f), duckRise, duckFall);
    shimmerReturn = 0.0f;
    if (amount < 0.001f && std::abs (lastOutput) < 1.0e-6f && gate < 0.001f)
    {
        idle = true;
        return;
    }
    idle = false;
    // The limiter envelope decays as if the input were silent.
    follow (limiterEnv, 0.0f, limRise, limFall);
    if (++writePosition >= ringLength)
        writePosition = 0;
    if (dualVoice)
    {
        advancePhase (phaseLDown, incLDown);
        advancePhase (phaseLUp, incLUp);
        advancePhase (phaseRDown, incRDown);
        advancePhase (phaseRUp, incRUp);
    }
    else
    {
        advancePhase (phaseL, incL);
        advancePhase (phaseR, incR);
    }
    if (modulated)
    {
        for (auto* bank : { &modL, &modR })
            for (auto& ap : *bank)
                ap.skip();
        regenAllpass.skip();
    }
    else
    {
        for (auto& ap : plainL)
            ap.skip (1);
        for (auto& ap : plainR)
            ap.skip (1);
    }
    if (bloomNetwork)
        for (auto& line : bloomLines)
            if (++line.position >= line.length)
                line.position = 0;
}

} // namespace morvane::test
