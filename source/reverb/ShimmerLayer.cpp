#include "reverb/ShimmerLayer.h"
#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/LaneMath.h"
#include "dsp/Smoothing.h"
#include "dsp/Rings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace morvane
{
namespace
{
constexpr float plainMsL[4] { 7.9f, 13.7f, 23.3f, 31.1f };
constexpr float plainMsR[4] { 8.7f, 14.9f, 21.7f, 33.9f };

constexpr float modMsL[6] { 7.9f, 11.3f, 17.1f, 23.3f, 29.7f, 37.9f };
constexpr float modRateL[6] { 0.37f, 0.53f, 0.67f, 0.83f, 0.97f, 1.13f };
constexpr float modPhaseL[6] { 0.0f, 0.17f, 0.39f, 0.58f, 0.71f, 0.93f };
constexpr float modMsR[6] { 8.7f, 12.7f, 18.9f, 21.7f, 31.1f, 41.3f };
constexpr float modRateR[6] { 1.13f, 0.97f, 0.83f, 0.67f, 0.53f, 0.37f };
constexpr float modPhaseR[6] { 0.44f, 0.62f, 0.08f, 0.86f, 0.25f, 0.51f };

constexpr float bloomMs[4] { 37.1f, 53.3f, 71.9f, 89.3f };

constexpr float bloomFeedback = 0.68f;
constexpr float outputCeiling = 0.769f;
constexpr float maxOutputGain = 6.2f;
} // namespace

void ShimmerLayer::prepare (double sr)
{
    sampleRate = sr;
    pendingSteps = 0;
    pendingMoves = 0;

    ringLength = 8 + (int) std::floor (0.35 * sr);
    ring.assign ((size_t) ringLength + 1, 0.0f); // and a guard slot that repeats the first

    for (int k = 0; k < 4; ++k)
    {
        plainEnd[k] = std::max (4, (int) std::floor (plainMsL[k] * sr / 1000.0));
        plainEnd[4 + k] = std::max (4, (int) std::floor (plainMsR[k] * sr / 1000.0));
    }
    int plainTotal = 0;
    for (int k = 0; k < 8; ++k)
    {
        plainStart[k] = plainTotal;
        plainTotal += plainEnd[k];
        plainEnd[k] = plainTotal;
        plainAt[k] = plainStart[k];
    }
    plainRing.assign ((size_t) plainTotal, 0.0f);
    int modTotal = 0;
    for (int k = 0; k < modLanes; ++k)
    {
        // The left chain, the right chain, the regeneration allpass; the spare lanes read a short
        // ring of their own that nothing writes.
        double ms = 1.0, rateHz = 0.0;
        float startPhase = 0.0f;
        if (k < 6)
            ms = (double) modMsL[k], rateHz = (double) modRateL[k], startPhase = modPhaseL[k];
        else if (k < regenLane)
            ms = (double) modMsR[k - 6], rateHz = (double) modRateR[k - 6], startPhase = modPhaseR[k - 6];
        else if (k == regenLane)
            ms = 19.7, rateHz = 0.041, startPhase = 0.29f;

        const int length = std::max (16, (int) std::floor (0.006 * sr + ms * sr / 1000.0) + 4);
        modLength[k] = length;
        modMax[k] = (float) (length - 3);
        modStart[k] = modTotal;
        modPosition[k] = 0;
        modBase[k] = (float) (ms * sr / 1000.0);
        modInc[k] = (float) (rateHz / sr);
        modPhase[k] = startPhase;
        modTotal += 2 * length;
    }
    lfoSteps = 0;
    // No rotation yet: the first resync works every one out.
    std::fill (std::begin (lfoStep), std::end (lfoStep), std::numeric_limits<float>::quiet_NaN());
    modRing.assign ((size_t) modTotal, 0.0f);
    int bloomTotal = 0;
    for (int k = 0; k < 4; ++k)
    {
        bloomLength[k] = std::max (8, (int) std::floor (bloomMs[k] * sr / 1000.0));
        bloomStart[k] = bloomTotal;
        bloomTotal += bloomLength[k];
    }
    bloomRing.assign ((size_t) bloomTotal, 0.0f);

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
    const float rise[4] { gateRise, duckRise, limRise, renvRise }, fall[4] { gateFall, duckFall, limFall, renvFall };
    std::copy_n (rise, 4, envRise);
    std::copy_n (fall, 4, envFall);

    setParameters (amountPercentIn, tonePercentIn, smoothPercentIn, bloomPercentIn, duckPercentIn, voicingIn);
    reset();
}

void ShimmerLayer::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    std::fill (plainRing.begin(), plainRing.end(), 0.0f);
    for (int k = 0; k < 8; ++k)
        plainAt[k] = plainStart[k];
    wrapPlainRings();
    std::fill (modRing.begin(), modRing.end(), 0.0f);
    for (auto& p : modPosition)
        p = 0;
    std::fill (bloomRing.begin(), bloomRing.end(), 0.0f);
    for (int k = 0; k < 4; ++k)
    {
        bloomPosition[k] = 0;
        bloomSmooth[k] = 0.0f;
    }

    input = {};
    regenLp = regenHp = 0.0f;
    for (int k = 0; k < 4; ++k)
        tone[k] = silk[k] = 0.0f;
    env[gateLane] = 0.0f;
    env[duckLane] = 1.0f;
    env[limiterLane] = env[regenEnvLane] = 0.0f;
    lastOutput = 0.0f;
    startRegeneration();
    shimmerReturn = 0.0f;
    idle = false;
    pendingSteps = 0;
    pendingMoves = 0;
    empty = true;
    followersSettled = false;

    phaseL = 0.0f;
    phaseR = 0.31f;
    phaseLDown = 0.0f;
    phaseLUp = 0.53f;
    phaseRDown = 0.31f;
    phaseRUp = 0.77f;
    loadGrainPhases();
}

void ShimmerLayer::storeGrainPhases() noexcept
{
    if (dualVoice)
    {
        phaseLDown = grainPhase[0];
        phaseLUp = grainPhase[3];
        phaseRDown = grainPhase[6];
        phaseRUp = grainPhase[9];
    }
    else
    {
        phaseL = grainPhase[0];
        phaseR = grainPhase[grains];
    }
}

void ShimmerLayer::loadGrainPhases() noexcept
{
    const float step = 1.0f / (float) grains;
    const int lanes = dualVoice ? 4 * grains : 2 * grains;
    grainLanes = (lanes + 3) & ~3;
    for (int k = 0; k < maxGrainLanes; ++k)
    {
        const int lane = k < lanes ? k : 0;
        const int group = lane / grains; // single: L, R; dual: L down, L up, R down, R up
        const int i = lane % grains;
        float phase = 0.0f, inc = 0.0f, length = 0.0f, extra = 0.0f;
        if (dualVoice)
        {
            const float phases[4] { phaseLDown, phaseLUp, phaseRDown, phaseRUp };
            const float incs[4] { incLDown, incLUp, incRDown, incRUp };
            phase = phases[group];
            inc = incs[group];
            length = group < 2 ? lenL : lenR;
            extra = (group & 1) != 0 ? voiceOffset : 0.0f;
        }
        else
        {
            phase = group == 0 ? phaseL : phaseR;
            inc = group == 0 ? incL : incR;
            length = group == 0 ? lenL : lenR;
        }
        grainPhase[k] = phase;
        grainInc[k] = inc;
        grainOffset[k] = (float) i * step;
        grainLength[k] = length;
        grainExtra[k] = extra;
    }
}

void ShimmerLayer::setParameters (float amountPercent, float tonePercent, float smoothPercent, float bloomPercent,
                                  float duckPercent, int voicingIndex) noexcept
{
    takePendingSteps();
    storeGrainPhases();
    followersSettled = false;

    amountPercentIn = amountPercent;
    tonePercentIn = tonePercent;
    smoothPercentIn = smoothPercent;
    bloomPercentIn = bloomPercent;
    duckPercentIn = duckPercent;
    voicingIn = voicingIndex;

    amount = std::clamp (amountPercent / 100.0f, 0.0f, 1.0f);
    const float t = std::clamp (tonePercent / 100.0f, -1.0f, 1.0f);
    const float s = std::clamp (smoothPercent / 100.0f, 0.0f, 1.0f);
    bloomGain = 0.5f * std::clamp (bloomPercent / 100.0f, 0.0f, 1.0f);
    duckDepth = std::clamp (duckPercent / 100.0f, 0.0f, 1.0f);
    duckReach = std::min (1.35f * duckDepth, 1.0f);
    outputGain = amount * amount * maxOutputGain;
    voicing = std::clamp (voicingIndex, (int) velvet, (int) air);

    const float baseMs = 50.0f + 80.0f * s;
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
    // n evenly spaced Hann grains add up to n / 2; the dual voicings average their two voices.
    channelGrains = dualVoice ? 2 * grains : grains;
    grainNorm = (dualVoice ? 1.0f : 2.0f) / (float) grains;

    ratioDown = 2.0f * std::exp2 (-cents / 1200.0f);
    ratioUp = 2.0f * std::exp2 (cents / 1200.0f);
    incL = (ratioDown - 1.0f) / lenL;
    incR = (ratioUp - 1.0f) / lenR;
    incLDown = (ratioDown - 1.0f) / lenL;
    incLUp = (ratioUp - 1.0f) / lenL;
    incRDown = (ratioDown - 1.0f) / lenR;
    incRUp = (ratioUp - 1.0f) / lenR;

    modulated = depthMs > 0.0f;
    depthSamples = depthMs * 0.001f * (float) sr;
    // At any usual rate the swing stays well inside every ring (at least 2 samples back, and the
    // rings hold 6 ms beyond the base), so the reads need no clamp; a sample of margin either side
    // covers the rounding of the delay.
    modDelayInRange = true;
    for (int k = 0; k <= regenLane; ++k)
        modDelayInRange = modDelayInRange && modBase[k] - depthSamples >= 3.0f
                       && modBase[k] + depthSamples <= modMax[k] - 1.0f;

    toneHz = toneBase * std::exp2 (1.1f * t);
    inHpCoef = onePoleHz (inHpHz, sr);
    inLpCoef = onePoleHz (inLpHz, sr);
    silkCoef = onePoleHz (silkHz, sr);
    const float newRegenLpCoef = onePoleHz (regenLpHz, sr);
    const bool newRegenCorner = newRegenLpCoef != regenLpCoef;
    regenLpCoef = newRegenLpCoef;
    if (newRegenCorner)
        startRegeneration();
    toneCoef = onePoleHz (toneHz, sr);

    loadGrainPhases();
}

void ShimmerLayer::setIntoVerb (float intoVerbPercent) noexcept
{
    into = intoVerbPercent / 100.0f;
    onTop = 1.0f - 0.6f * into;
}

// The regeneration's next step from the state as it is, for after a reset or a new corner; every
// heard sample works out the one after it.
void ShimmerLayer::startRegeneration() noexcept
{
    nextRegen = filteredRegeneration();
    nextRegen.saturated = fastTanh (nextRegen.r);
}

// Steps a phase in [0, 1) on, wrapping once at 1, as advancePhase does; a quiet comparison keeps
// the loops over lanes free of branches.
static inline float stepPhase (float phase, float increment) noexcept
{
    const float p = phase + increment;
    return p + (std::isless (p, 1.0f) ? 0.0f : -1.0f);
}

void ShimmerLayer::processSample (float delayL, float delayR, float& verbL, float& verbR, float B, float V, float Dv) noexcept
{
    if (pendingSteps > 0)
        takePendingSteps();
    followersSettled = false;

    const RegenStep regen = nextRegen;
    const float m = 0.5f * (delayL + delayR);
    const float am = std::abs (m);
    alignas (16) float next[4];
    stepFollowers (B, V, Dv, am, regen.r, next);
    const float gate = next[gateLane];

    // Turned down, silent and out of the throw: only the gate and the duck move.
    if (amount < 0.001f && std::abs (lastOutput) < 1.0e-6f && gate < 0.001f)
    {
        takeFollowers<2> (next);
        idle = true;
        shimmerReturn = 0.0f;
        return;
    }
    idle = false;

    const float x = heardInput (m, am, next[limiterLane], verbL, verbR);
    if (empty && skipWhileEmpty (gate * x, next))
        return;

    takeFollowers<4> (next);
    regenLp = regen.lp;
    regenHp = regen.hp;
    feedGrainRing (gate * x, gate, regen.saturated);

    float L, R;
    readGrainPair (L, R);
    ModulatedTaps taps;
    if (modulated)
        diffuseModulated (L, R, taps);
    else
        diffusePlain (L, R);
    if (bloomNetwork)
        bloom (L, R);

    float yL, yR;
    colour (L, R, yL, yR);
    lastOutput = regenerationTap (yL, yR, taps);
    mixOut (yL, yR, gate, verbL, verbR);
}

// The band-passed last output, which goes round again at the next sample.
[[gnu::always_inline]] inline ShimmerLayer::RegenStep ShimmerLayer::filteredRegeneration() const noexcept
{
    RegenStep step;
    step.lp = regenLp + (lastOutput - regenLp) * regenLpCoef;
    step.hp = regenHp + (step.lp - regenHp) * regenHpCoef;
    step.r = step.lp - step.hp;
    return step;
}

// The four followers' next values. The cloud needs both blooms open; x^1.25 keeps it back while
// they are still opening. The duck reaches down by its depth; the limiter follows the delay
// pair's level and the regeneration's envelope the feedback's.
[[gnu::always_inline]] inline void ShimmerLayer::stepFollowers (float B, float V, float Dv, float am, float r,
                                                                 float* next) const noexcept
{
    const float open = std::clamp (std::min (B, V), 0.0f, 1.0f);
    alignas (16) const float target[4] { open * std::sqrt (std::sqrt (open)), 1.0f - Dv * duckReach, am, std::abs (r) };
    const Float4 state = Float4::load (env), goal = Float4::load (target);
    (state + (goal - state) * select (goal > state, Float4::load (envRise), Float4::load (envFall))).storeUnaligned (next);
}

template <int count>
[[gnu::always_inline]] inline void ShimmerLayer::takeFollowers (const float* next) noexcept
{
    for (int k = 0; k < count; ++k)
        env[k] = next[k];
}

// Sudden repeats on the delay pair are softened before they reach the shifter.
[[gnu::always_inline]] inline float ShimmerLayer::heardInput (float m, float am, float limiterEnv, float verbL,
                                                              float verbR) noexcept
{
    return input.process (0.55f * m * std::min (limiterEnv / (am + 1.0e-6f), 1.0f) + 0.7f * (verbL + verbR),
                          inHpCoef, inLpCoef);
}

// Until something reaches the grain ring after a reset, every ring and filter holds zeros and the
// cloud is silent: only the positions and phases move on, and they are counted and taken together
// once it wakes. True when this sample was such a one.
[[gnu::always_inline]] inline bool ShimmerLayer::skipWhileEmpty (float heard, const float* next) noexcept
{
    if (heard == 0.0f)
    {
        takeFollowers<3> (next);
        ++pendingMoves;
        shimmerReturn = 0.0f;
        return true;
    }
    empty = false;
    takePendingSteps();
    return false;
}

// The heard sample and the regeneration, held back while the feedback is loud, go into the ring.
[[gnu::always_inline]] inline void ShimmerLayer::feedGrainRing (float heard, float gate, float saturated) noexcept
{
    const float regenEnv = env[regenEnvLane];
    const float comp = 1.0f / (1.0f + 16.0f * regenEnv * regenEnv);
    const float written = heard + (bloomGain > 0.0f ? saturated * bloomGain * gate * comp : 0.0f);
    ring[(size_t) writePosition] = written;
    if (writePosition == 0)
        ring[(size_t) ringLength] = written; // the guard slot
    if (++writePosition >= ringLength)
        writePosition = 0;
}

[[gnu::always_inline]] inline void ShimmerLayer::readGrainPair (float& L, float& R) noexcept
{
    alignas (16) float grain[maxGrainLanes];
    if (channelGrains == 3)
    {
        readGrains<8> (grain);
        sumGrainPair<3> (grain, L, R);
    }
    else if (channelGrains == 2)
    {
        readGrains<4> (grain);
        sumGrainPair<2> (grain, L, R);
    }
    else
    {
        readGrains<12> (grain);
        sumGrainPair<6> (grain, L, R);
    }
}

// The left channel's lanes come first, then the right's; each channel sums its own.
template <int perChannel>
[[gnu::always_inline]] inline void ShimmerLayer::sumGrainPair (const float* grain, float& L, float& R) const noexcept
{
    float sumL = grain[0], sumR = grain[perChannel];
    for (int k = 1; k < perChannel; ++k)
    {
        sumL += grain[k];
        sumR += grain[perChannel + k];
    }
    L = grainNorm * sumL;
    R = grainNorm * sumR;
}

// Each lane: its phase steps on, its Hann window, and the ring read where the grain is now. The
// ring is read one lane at a time, both taps at once (the guard slot after the ring end holds the
// first sample again), into arrays so that everything around the reads runs in lanes.
template <int lanes>
[[gnu::always_inline]] inline void ShimmerLayer::readGrains (float* out) noexcept
{
    const auto writeF = (float) writePosition;
    const auto ringF = (float) ringLength;
    const int length = ringLength;
    alignas (16) float cycle[lanes], window[lanes], frac[lanes], taps[2 * lanes], a[lanes], b[lanes];
    alignas (16) int at[lanes];
    for (int k = 0; k < lanes; ++k)
    {
        const float phase = stepPhase (grainPhase[k], grainInc[k]);
        grainPhase[k] = phase;
        float f = grainOffset[k] + phase;
        f += std::isless (f, 1.0f) ? 0.0f : -1.0f;
        cycle[k] = f;
        // Every grain reads between 2 samples and the ring's length back, so one wrap is enough.
        float position = writeF - ((1.0f - f) * grainLength[k] + 2.0f + grainExtra[k]);
        position += std::isless (position, 0.0f) ? ringF : 0.0f;
        // The wrapped position is at most the length (reached by rounding alone), so the index
        // needs one step back at most.
        int i = (int) position;
        i -= i == length ? 1 : 0;
        frac[k] = position - (float) i;
        at[k] = i;
    }
    for (int k = 0; k < lanes; k += 4)
        hannCyclesLanes<4> (cycle + k, window + k);
    const float* r = ring.data();
    for (int k = 0; k < lanes; ++k)
        std::memcpy (taps + 2 * k, r + at[k], 2 * sizeof (float));
    for (int k = 0; k < lanes; ++k)
    {
        a[k] = taps[2 * k];
        b[k] = taps[2 * k + 1];
    }
    for (int k = 0; k < lanes; ++k)
        out[k] = ((1.0f - frac[k]) * a[k] + frac[k] * b[k]) * window[k];
}

// Schroeder allpasses as Allpass::process runs them, the two channels' chains side by side.
[[gnu::always_inline]] inline void ShimmerLayer::diffusePlain (float& L, float& R) noexcept
{
    float* rings = plainRing.data();
    const float c = apCoef;
    for (int k = 0; k < 4; ++k)
    {
        float& zL = rings[plainAt[k]];
        const float yL = zL - c * L;
        zL = c * yL + L;
        L = yL;
        float& zR = rings[plainAt[4 + k]];
        const float yR = zR - c * R;
        zR = c * yR + R;
        R = yR;
    }
    for (int k = 0; k < 8; ++k)
        ++plainAt[k];
    if (--plainSteps == 0)
        wrapPlainRings();
}

// The modulated allpasses, all read first, then the two channels' chains side by side.
[[gnu::always_inline]] inline void ShimmerLayer::diffuseModulated (float& L, float& R, ModulatedTaps& taps) noexcept
{
    if (modDelayInRange)
        readModulated<false> (taps);
    else
        readModulated<true> (taps);
    const float c = apCoef;
    for (int k = 0; k < 6; ++k)
    {
        const float yL = taps.read[k] - c * L;
        writeModulated (taps, k, L + c * yL);
        L = yL;
        const float yR = taps.read[6 + k] - c * R;
        writeModulated (taps, 6 + k, R + c * yR);
        R = yR;
    }
}

// The four smoothed lines of the Halo voicing feed back through a Hadamard mix; their even lines
// join the left channel, the odd ones the right.
[[gnu::always_inline]] inline void ShimmerLayer::bloom (float& L, float& R) noexcept
{
    float* lines = bloomRing.data();
    alignas (16) float b[4], in[4];
    alignas (16) int at[4];
    for (int k = 0; k < 4; ++k)
        at[k] = bloomStart[k] + bloomPosition[k];
    for (int k = 0; k < 4; ++k)
        b[k] = lines[at[k]];
    const float smoothCoef = bloomSmoothCoef;
    for (int k = 0; k < 4; ++k)
    {
        const float smooth = bloomSmooth[k] + (b[k] - bloomSmooth[k]) * smoothCoef;
        bloomSmooth[k] = smooth;
        b[k] = smooth;
    }
    hadamardFeedback (b, bloomFeedback * 0.5f, 0.5f * (L + R), in);
    for (int k = 0; k < 4; ++k)
        lines[at[k]] = in[k];
    for (int k = 0; k < 4; ++k)
    {
        const int next = bloomPosition[k] + 1;
        bloomPosition[k] = next & (next == bloomLength[k] ? 0 : -1);
    }
    L = 0.35f * L + 0.75f * 0.5f * (b[0] + b[2]);
    R = 0.35f * R + 0.75f * 0.5f * (b[1] + b[3]);
}

// The voicing's tone low-pass under its fixed silk ceiling, then a soft saturation. The two
// filters run per channel; the saturation takes them from their state side by side.
[[gnu::always_inline]] inline void ShimmerLayer::colour (float L, float R, float& yL, float& yR) noexcept
{
    const float toneC = toneCoef, silkC = silkCoef;
    tone[0] += (L - tone[0]) * toneC;
    silk[0] += (tone[0] - silk[0]) * silkC;
    tone[1] += (R - tone[1]) * toneC;
    silk[1] += (tone[1] - silk[1]) * silkC;
    alignas (16) float pair[4];
    lanes::fastTanh (Float4::expand (1.3f) * Float4::load (silk)).store (pair);
    yL = outputCeiling * pair[0];
    yR = outputCeiling * pair[1];
}

// The cloud's own output, which the regeneration hears at the next sample; the modulated
// voicings smear it through one more slow allpass first.
[[gnu::always_inline]] inline float ShimmerLayer::regenerationTap (float yL, float yR, const ModulatedTaps& taps) noexcept
{
    const float out = 0.5f * (yL + yR);
    if (! modulated)
        return out;
    const float y = taps.read[regenLane] - 0.5f * out;
    writeModulated (taps, regenLane, out + 0.5f * y);
    return y;
}

// Gated and ducked, the cloud is partly laid on the reverb pair and partly saturated into the
// return for the reverb's next input.
[[gnu::always_inline]] inline void ShimmerLayer::mixOut (float yL, float yR, float gate, float& verbL, float& verbR) noexcept
{
    const float g = outputGain * gate * env[duckLane];
    const float sL = yL * g;
    const float sR = yR * g;
    // The next sample's regeneration step only needs this sample's output, so its saturation
    // runs here beside the return's.
    nextRegen = filteredRegeneration();
    const float returned = 0.6f * (sL + sR);
    alignas (16) float late[4] { returned, nextRegen.r, returned, nextRegen.r };
    fastTanhLanes<4> (late, late);
    nextRegen.saturated = late[1];
    shimmerReturn = into != 0.0f ? 0.85f * late[0] * into : 0.0f;
    verbL += sL * onTop;
    verbR += sR * onTop;
}

// Each modulated allpass: its ring is read at the delay its LFO gives. Every read lies at least
// two samples back, so all of them can be taken before the chains run. The spare lanes run along
// (their short rings hold nothing) so that every step is whole groups of four; only the live
// lanes are read.
template <bool clampDelay>
[[gnu::always_inline]] inline void ShimmerLayer::readModulated (ModulatedTaps& taps) noexcept
{
    turnLfos();
    const float depth = depthSamples;
    alignas (16) float frac[modLanes];
    alignas (16) int at[modLanes];
    for (int k = 0; k < modLanes; ++k)
    {
        float delay = modBase[k] + depth * lfoSin[k];
        if constexpr (clampDelay)
        {
            delay = std::isless (delay, 2.0f) ? 2.0f : delay;
            delay = std::isless (modMax[k], delay) ? modMax[k] : delay;
        }
        const int p = modPosition[k];
        const int length = modLength[k];
        // Read from the second copy's side: the delay lies between 2 samples and 3 short of the
        // ring, so the position is at least 3 and its next tap at most the pair's last sample.
        const float position = (float) (p + length) - delay;
        const int i = (int) position;
        frac[k] = position - (float) i;
        const int start = modStart[k];
        at[k] = start + i;
        taps.write[k] = start + p;
        taps.write[modLanes + k] = start + p + length;
        modPosition[k] = (p + 1) & (p + 1 == length ? 0 : -1);
    }
    const float* r = modRing.data();
    for (int k = 0; k < liveModLanes; ++k)
        taps.read[k] = (1.0f - frac[k]) * r[at[k]] + frac[k] * r[at[k] + 1];
}

// The LFO phases step on; their sines turn with them, or are set again when due.
[[gnu::always_inline]] inline void ShimmerLayer::turnLfos() noexcept
{
    for (int k = 0; k < modLanes; ++k)
        modPhase[k] = stepPhase (modPhase[k], modInc[k]);
    if (--lfoSteps <= 0)
    {
        resyncLfos();
        return;
    }
    for (int k = 0; k < modLanes; ++k)
    {
        const float s = lfoSin[k], c = lfoCos[k];
        lfoSin[k] = s * lfoTurnCos[k] + c * lfoTurnSin[k];
        lfoCos[k] = c * lfoTurnCos[k] - s * lfoTurnSin[k];
    }
}

namespace
{
// The power of two just above a phase in (0, 1): from half of it up to it, the floats are evenly
// spaced.
float powerOfTwoAbove (float phase) noexcept
{
    float top = 1.0f;
    while (phase < 0.5f * top)
        top *= 0.5f;
    return top;
}

// How many more steps of `step` a phase takes before one of them could come out a different
// size: none once it wraps (the wrapping step is negative) or while it sits at 0 (its first steps
// from 0 are exact multiples of the increment, not yet even); otherwise the steps that stay below
// the power of two above it, counted short by one when they end on it exactly. A lane that does
// not move never needs a new rotation.
int evenStepsAhead (float phase, float step, int most) noexcept
{
    if (step == 0.0f)
        return most;
    if (step < 0.0f || phase == 0.0f)
        return 0;
    const float room = (powerOfTwoAbove (phase) - phase) / step;
    if (! (room < (float) most + 1.0f))
        return most;
    const int whole = (int) room;
    return (float) whole == room ? whole - 1 : whole;
}
} // namespace

// Sets every LFO from its phase (as sinCycles of it) and counts the samples until a phase leaves
// the span between its powers of two; the rotation that carries an LFO on is worked out again
// only when its step has changed.
void ShimmerLayer::resyncLfos() noexcept
{
    constexpr int half = modLanes / 2;
    alignas (16) float quarterOn[modLanes], step[modLanes];
    sinPhaseLanes<half> (modPhase, lfoSin);
    sinPhaseLanes<half> (modPhase + half, lfoSin + half);
    for (int k = 0; k < modLanes; ++k)
        quarterOn[k] = stepPhase (modPhase[k], 0.25f);
    sinPhaseLanes<half> (quarterOn, lfoCos);
    sinPhaseLanes<half> (quarterOn + half, lfoCos + half);

    // The step each phase takes next, exactly as the float arithmetic gives it.
    for (int k = 0; k < modLanes; ++k)
        step[k] = stepPhase (modPhase[k], modInc[k]) - modPhase[k];
    int steps = lfoResyncInterval;
    for (int k = 0; k < liveModLanes; ++k)
        steps = std::min (steps, evenStepsAhead (modPhase[k], step[k], lfoResyncInterval));
    lfoSteps = steps + 1;

    if (! std::equal (step, step + modLanes, lfoStep))
    {
        std::copy_n (step, modLanes, lfoStep);
        for (int k = 0; k < modLanes; ++k)
            step[k] = std::isless (0.0f, step[k]) ? step[k] : 0.0f;
        sinPhaseLanes<half> (step, lfoTurnSin);
        sinPhaseLanes<half> (step + half, lfoTurnSin + half);
        for (int k = 0; k < modLanes; ++k)
            quarterOn[k] = step[k] + 0.25f;
        sinPhaseLanes<half> (quarterOn, lfoTurnCos);
        sinPhaseLanes<half> (quarterOn + half, lfoTurnCos + half);
    }
}

// The plain rings all step on together, so only the one nearest its end is watched.
void ShimmerLayer::wrapPlainRings() noexcept
{
    int steps = plainEnd[0] - plainStart[0];
    for (int k = 0; k < 8; ++k)
    {
        if (plainAt[k] == plainEnd[k])
            plainAt[k] = plainStart[k];
        steps = std::min (steps, plainEnd[k] - plainAt[k]);
    }
    plainSteps = steps;
}

void ShimmerLayer::idleSampleFollowing (float B, float V, float Dv) noexcept
{
    const float duckBefore = env[duckLane];
    const float open = std::clamp (std::min (B, V), 0.0f, 1.0f);
    heldGateTarget = open * std::sqrt (std::sqrt (open));
    follow (env[gateLane], heldGateTarget, gateRise, gateFall);
    follow (env[duckLane], 1.0f - Dv * duckReach, duckRise, duckFall);
    shimmerReturn = 0.0f;
    // A duck that did not move this time stays put for as long as the blooms hold; the gate then
    // only has to follow its held target.
    followersSettled = env[duckLane] == duckBefore;
    heldB = B;
    heldV = V;
    heldDv = Dv;
    mayIdle = amount < 0.001f && std::abs (lastOutput) < 1.0e-6f;
    idle = mayIdle && env[gateLane] < 0.001f;
    if (! idle)
        ++pendingSteps;
}

// The silent samples counted since the last sample that was heard: the limiter lets go, the grains
// and the LFOs step on one sample at a time as they would have, the rings move on at once.
void ShimmerLayer::takePendingSteps() noexcept
{
    const int n = pendingSteps;
    const int moves = n + pendingMoves;
    if (moves == 0)
        return;
    pendingSteps = 0;
    pendingMoves = 0;

    // The limiter lets go towards 0: env - env c is the fall step of follow (env, 0, ...) to the bit,
    // since the product's rounding does not depend on the sign. Once a step leaves it where it was
    // every later one would too, so the steps are taken eight at a time until it stops moving.
    float limiter = env[limiterLane];
    if (limiter >= 0.0f)
    {
        const float c = limFall;
        int left = n;
        for (; left >= 8; left -= 8)
        {
            const float before = limiter;
            for (int s = 0; s < 8; ++s)
                limiter -= limiter * c;
            if (limiter == before)
                break;
        }
        if (left < 8)
            for (; left > 0; --left)
                limiter -= limiter * c;
        env[limiterLane] = limiter;
    }
    else
    {
        for (int s = 0; s < n; ++s)
            follow (env[limiterLane], 0.0f, limRise, limFall);
    }
    writePosition = ringAdvance (writePosition, moves, ringLength);
    for (int k = 0; k < grainLanes; ++k)
        grainPhase[k] = advancePhaseBy (grainPhase[k], grainInc[k], moves);
    if (modulated)
    {
        for (int k = 0; k < modLanes; ++k)
            modPhase[k] = advancePhaseBy (modPhase[k], modInc[k], moves);
        lfoSteps = 0;
        for (int k = 0; k < modLanes; ++k)
            modPosition[k] = ringAdvance (modPosition[k], moves, modLength[k]);
    }
    else
    {
        for (int k = 0; k < 8; ++k)
            plainAt[k] = plainStart[k] + ringAdvance (plainAt[k] - plainStart[k], moves, plainEnd[k] - plainStart[k]);
        wrapPlainRings();
    }
    if (bloomNetwork)
        for (int k = 0; k < 4; ++k)
            bloomPosition[k] = ringAdvance (bloomPosition[k], moves, bloomLength[k]);
}

} // namespace morvane
