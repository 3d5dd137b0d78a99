#include "colour/CharacterLanes.h"
#include "dsp/Units.h"
#include "dsp/LaneMath.h"
#include "dsp/Rings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvane
{
namespace
{
// A phase or increment in cycles as a 64-bit fraction of a cycle.
uint64_t cyclesToFraction (double cycles) noexcept
{
    cycles -= std::floor (cycles);
    return (uint64_t) std::min (cycles * 18446744073709551616.0, 18446744073709549568.0);
}


constexpr double kFastPhaseAtReset = 0.37;

// How many noise draws a sleep runs for real at its end. The hiss's one-pole forgets its start
// by a factor 0.61 a sample at 48 kHz, so from any start it lands on the same float well within
// these; the draws before are skipped in one jump.
constexpr int kNoiseTail = 48;
} // namespace

template <int Units>
CharacterLanes<Units>::CharacterLanes() noexcept
{
    for (int u = 0; u < Units; ++u)
    {
        setSeed (u, 4706391 + u);
        phaseOffset[2 * u] = 1.1f / kTwoPi;
        waveMix[2 * u] = 0.38f;
        waveMix[2 * u + 1] = 0.62f;
        swingScale[2 * u] = 1.0f;
        swingScale[2 * u + 1] = 0.83f;
        hissScale[2 * u] = 1.0f;
        hissScale[2 * u + 1] = 0.9f;
    }
}

template <int Units>
void CharacterLanes<Units>::setSeed (int unit, int64_t seed) noexcept
{
    auto& s = units[(size_t) unit];
    s.seed = seed;
    s.random.setSeed (seed);
}

template <int Units>
void CharacterLanes<Units>::prepare (double sr)
{
    sampleRate = sr > 0.0 ? sr : 44100.0;
    ringLength = 8 + (int) std::floor (0.05 * sampleRate);
    ringStride = ringLength + 1;
    ring.assign ((size_t) ringStride * kLanes, 0.0f);
    baseDelay = (float) (0.024 * sampleRate);
    maxBehind = (float) (ringLength - 3);
    restingBehind = std::clamp (baseDelay, 1.0f, maxBehind);
    driftHoldPeriod = std::max (1, (int) std::floor (0.15 * sampleRate));
    driftCoef = onePoleTime (0.7, sampleRate);
    hissAttack = onePoleTime (0.005, sampleRate);
    hissRelease = onePoleTime (0.25, sampleRate);
    noiseCoef = onePoleHz (3800.0, sampleRate);
    for (int u = 0; u < Units; ++u)
    {
        phaseInc[2 * u] = cyclesToFraction (0.87 / sampleRate);
        phaseInc[2 * u + 1] = cyclesToFraction (0.31 / sampleRate);
    }
    applyParameters();
    reset();
}

template <int Units>
void CharacterLanes<Units>::setParameters (float amount, float age, float wow, float sat, float toneHz) noexcept
{
    amountIn = amount;
    ageIn = age;
    wowIn = wow;
    satIn = sat;
    toneHzIn = toneHz;
    applyParameters();
}

template <int Units>
void CharacterLanes<Units>::applyParameters() noexcept
{
    const float f = std::clamp (amountIn, 0.0f, 1.0f);

    wowDepth = (float) (0.0035 * sampleRate) * f * wowIn;

    const float ageA = f * ageIn;
    // Holds per sample at 48 kHz, rescaled so the hold is the same frequency at any rate (at most
    // every sample).
    holdRate = std::min (std::max (1.0f - 0.7f * ageA, 0.3f) * (float) (kVoicingRate / sampleRate), 1.0f);
    holdMix = std::min (1.6f * ageA, 1.0f);
    dullCoef = onePoleHz (16000.0 - 9500.0 * ageA, sampleRate);
    hissLevel = 0.0045f * ageA;

    const float satA = f * satIn;
    satMix = std::min (4.0f * satA, 1.0f);
    satDrive = 1.0f + 5.0f * satA;
    invDrive = 1.0f / satDrive;

    toneCoef = onePoleHz (std::clamp (toneHzIn, 2200.0f, 16000.0f), sampleRate);
    toneMix = std::min (4.0f * f, 1.0f);
    spreadToLanes();
}

template <int Units>
void CharacterLanes<Units>::spreadToLanes() noexcept
{
    auto& l = lanes;
    for (int k = 0; k < kLanes; ++k)
    {
        l.wowDepth[k] = wowDepth;
        l.baseDelay[k] = baseDelay;
        l.maxBehind[k] = maxBehind;
        l.restingBehind[k] = restingBehind;
        l.satDrive[k] = satDrive;
        l.invDrive[k] = invDrive;
        l.satMix[k] = satMix;
        l.holdRate[k] = holdRate;
        l.holdMix[k] = holdMix;
        l.dullCoef[k] = dullCoef;
        l.hissLevel[k] = hissLevel;
        l.hissAttack[k] = hissAttack;
        l.hissRelease[k] = hissRelease;
        l.noiseCoef[k] = noiseCoef;
        l.toneCoef[k] = toneCoef;
        l.toneMix[k] = toneMix;
        l.ringBase[k] = k * ringStride;
        l.one[k] = 1.0f;
        l.eight[k] = 8.0f;
        l.topScale[k] = 0x1p-24f;
        l.nextScale[k] = 0x1p-48f;
        l.driftCoef[k] = driftCoef;
        l.driftScale[k] = 0.55f;
    }
}

// A uniform draw in [0, 1): JUCE's nextFloat held below 1 (its 1 - 2^-23 stand-in for a 1 and
// the 0.9999999f cap are the same float, so one min does both).
template <int Units>
inline float CharacterLanes<Units>::nextUniform (Unit& unit) noexcept
{
    return std::min ((float) (uint32_t) unit.random.nextInt() * 0x1p-32f, 0.9999999f);
}

// Every select in the lane loops below sits apart from the arithmetic around it, so a compiler can
// turn each loop into a few vector instructions with masks instead of branches. The arithmetic is
// the scalar formulas', in their order, so every lane gives the scalar result bit for bit.
#define MORVANE_EACH_LANE for (int k = 0; k < kLanes; ++k)

template <int Units>
void CharacterLanes<Units>::processFrame (float* frame) noexcept
{
    const auto& L = lanes;
    alignas (16) float x[kLanes];
    MORVANE_EACH_LANE x[k] = frame[k];

    float* const ringData = ring.data();
    for (int k = 0; k < kLanes; ++k)
        ringData[k * ringStride + writePos] = x[k];
    if (writePos == 0)
        for (int k = 0; k < kLanes; ++k)
            ringData[k * ringStride + ringLength] = x[k];

    // Wow and drift: the fast and slow oscillator of each unit side by side, then how far behind
    // the write each lane reads.
    alignas (16) float cycles[kLanes];
    MORVANE_EACH_LANE phase[k] += phaseInc[k];
    // The phase's top and next 24 bits, each exact in a float; their sum rounds once, to the float
    // nearest the phase.
    alignas (16) float top[kLanes], next[kLanes];
    MORVANE_EACH_LANE top[k] = (float) (int32_t) (phase[k] >> 40) * L.topScale[k];
    MORVANE_EACH_LANE next[k] = (float) (int32_t) ((phase[k] >> 16) & 0xffffffu) * L.nextScale[k];
    MORVANE_EACH_LANE cycles[k] = (top[k] + next[k]) + phaseOffset[k];

    for (int u = 0; u < Units; ++u)
    {
        auto& s = units[(size_t) u];
        if (--s.driftCountdown < 1)
        {
            driftTarget[2 * u] = driftTarget[2 * u + 1] = 2.0f * nextUniform (s) - 1.0f;
            s.driftCountdown = driftHoldPeriod;
        }
    }
    alignas (16) float drift[kLanes];
    MORVANE_EACH_LANE driftValue[k] += (driftTarget[k] - driftValue[k]) * L.driftCoef[k];
    MORVANE_EACH_LANE drift[k] = L.driftScale[k] * driftValue[k];

    alignas (16) float behind[kLanes];
    if (wowDepth != 0.0f)
    {
        alignas (16) float wave[kLanes], fast[kLanes], slow[kLanes];
        sinCyclesLanes<kLanes> (cycles, wave);
        MORVANE_EACH_LANE wave[k] *= waveMix[k];
        for (int u = 0; u < Units; ++u)
        {
            fast[2 * u] = fast[2 * u + 1] = wave[2 * u];
            slow[2 * u] = slow[2 * u + 1] = wave[2 * u + 1];
        }
        // e = 0.38 fast + 0.62 slow + 0.55 drift; the right lane swings 0.83 as far
        MORVANE_EACH_LANE behind[k] = ((fast[k] + slow[k]) + drift[k]) * swingScale[k] * L.wowDepth[k] + L.baseDelay[k];
        MORVANE_EACH_LANE behind[k] = behind[k] < L.one[k] ? L.one[k] : behind[k];
        MORVANE_EACH_LANE behind[k] = L.maxBehind[k] < behind[k] ? L.maxBehind[k] : behind[k];
    }
    else
    {
        MORVANE_EACH_LANE behind[k] = L.restingBehind[k];
    }

    // The interpolated read: behind stays within 1 .. length - 3, so one wrap is enough.
    const auto lengthF = (float) ringLength;
    const auto writeF = (float) writePos;
    alignas (16) float position[kLanes], wrap[kLanes], frac[kLanes];
    alignas (16) int tap[kLanes];
    MORVANE_EACH_LANE position[k] = writeF - behind[k];
    MORVANE_EACH_LANE wrap[k] = position[k] < 0.0f ? lengthF : 0.0f;
    MORVANE_EACH_LANE position[k] += wrap[k];
    MORVANE_EACH_LANE tap[k] = (int) position[k];
    MORVANE_EACH_LANE tap[k] = tap[k] < ringLength ? tap[k] : ringLength - 1; // float rounding right below the length
    MORVANE_EACH_LANE frac[k] = position[k] - (float) tap[k];
    alignas (16) float taps[2 * kLanes], a[kLanes], b[kLanes];
    MORVANE_EACH_LANE tap[k] += L.ringBase[k];
    for (int k = 0; k < kLanes; ++k)
        std::memcpy (taps + 2 * k, ringData + tap[k], 2 * sizeof (float));
    for (int k = 0; k < kLanes; ++k)
    {
        a[k] = taps[2 * k];
        b[k] = taps[2 * k + 1];
    }
    MORVANE_EACH_LANE x[k] = (1.0f - frac[k]) * a[k] + frac[k] * b[k];
    if (++writePos >= ringLength)
        writePos = 0;

    if (satMix > 0.0f)
    {
        alignas (16) float driven[kLanes];
        MORVANE_EACH_LANE driven[k] = L.satDrive[k] * x[k];
        fastTanhLanes<kLanes> (driven, driven);
        MORVANE_EACH_LANE x[k] += L.satMix[k] * (driven[k] * L.invDrive[k] - x[k]);
    }

    if (holdMix > 0.0f)
    {
        alignas (16) float take[kLanes];
        MORVANE_EACH_LANE holdPhase[k] += L.holdRate[k];
        MORVANE_EACH_LANE take[k] = holdPhase[k] >= 1.0f ? 1.0f : 0.0f;
        MORVANE_EACH_LANE holdPhase[k] -= take[k];
        MORVANE_EACH_LANE held[k] = take[k] != 0.0f ? x[k] : held[k];
        MORVANE_EACH_LANE x[k] += L.holdMix[k] * (held[k] - x[k]);
    }

    MORVANE_EACH_LANE dull[k] += (x[k] - dull[k]) * L.dullCoef[k];
    MORVANE_EACH_LANE x[k] = dull[k];

    if (hissLevel > 0.0f)
    {
        // The hiss lives inside the signal: it follows the pair's level and dies with it.
        alignas (16) float level[kLanes], left[kLanes], right[kLanes], target[kLanes], coef[kLanes];
        alignas (16) float noise[kLanes], gain[kLanes];
        MORVANE_EACH_LANE level[k] = std::abs (x[k]);
        // each lane sees its unit's left and right level
        MORVANE_EACH_LANE left[k] = level[k & ~1];
        MORVANE_EACH_LANE right[k] = level[k | 1];
        for (int u = 0; u < Units; ++u)
        {
            const float n = 2.0f * nextUniform (units[(size_t) u]) - 1.0f;
            noise[2 * u] = noise[2 * u + 1] = n;
        }
        MORVANE_EACH_LANE target[k] = std::isless (left[k], right[k]) ? right[k] : left[k];
        alignas (16) float attack[kLanes], release[kLanes], env[kLanes];
        MORVANE_EACH_LANE attack[k] = L.hissAttack[k];
        MORVANE_EACH_LANE release[k] = L.hissRelease[k];
        MORVANE_EACH_LANE env[k] = hissEnv[k];
        MORVANE_EACH_LANE coef[k] = std::isgreater (target[k], env[k]) ? attack[k] : release[k];
        MORVANE_EACH_LANE hissEnv[k] += (target[k] - hissEnv[k]) * coef[k];
        MORVANE_EACH_LANE noiseState[k] += (noise[k] - noiseState[k]) * L.noiseCoef[k];
        MORVANE_EACH_LANE gain[k] = L.eight[k] * hissEnv[k];
        MORVANE_EACH_LANE gain[k] = L.one[k] < gain[k] ? L.one[k] : gain[k];
        MORVANE_EACH_LANE x[k] += hissScale[k] * (L.hissLevel[k] * noiseState[k] * gain[k]);
    }

    MORVANE_EACH_LANE tone[k] += (x[k] - tone[k]) * L.toneCoef[k];
    MORVANE_EACH_LANE x[k] += L.toneMix[k] * (tone[k] - x[k]);
    std::memcpy (frame, x, sizeof (x));
}

#undef MORVANE_EACH_LANE

template <int Units>
void CharacterLanes<Units>::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    for (auto& s : units)
    {
        s.driftCountdown = 0;
        s.random.setSeed (s.seed);
    }
    for (int u = 0; u < Units; ++u)
    {
        phase[2 * u] = cyclesToFraction (kFastPhaseAtReset);
        phase[2 * u + 1] = 0;
    }
    std::fill (std::begin (holdPhase), std::end (holdPhase), 1.0f);
    for (auto* lanes : { held, dull, hissEnv, noiseState, tone, driftTarget, driftValue })
        std::fill (lanes, lanes + kLanes, 0.0f);
}

template <int Units>
void CharacterLanes<Units>::idle (int n) noexcept
{
    if (n <= 0)
        return;
    writePos = ringAdvance (writePos, n, ringLength);
    for (int k = 0; k < kLanes; ++k)
        phase[k] += (uint64_t) n * phaseInc[k];

    // Units that were driven together share their drift countdown and hold phase, and then one
    // pass moves them all.
    bool together = true;
    for (const auto& s : units)
        together = together && s.driftCountdown == units[0].driftCountdown;
    for (int k = 0; k < kLanes; ++k)
        together = together && holdPhase[k] == holdPhase[0];
    if (together)
        idleLockstep<Units> (units.data(), 0, n);
    else
        for (int u = 0; u < Units; ++u)
            idleLockstep<1> (&units[(size_t) u], 2 * u, n);

    if (hissLevel > 0.0f)
    {
        // the follower falls towards the silence by the same factor every frame
        const auto decay = (float) std::pow (1.0 - (double) hissRelease, (double) n);
        for (int k = 0; k < kLanes; ++k)
            hissEnv[k] *= decay;
    }
}

// Drift, hold and noise of `Count` units that share a drift countdown and a hold phase, through
// n frames of silence. The drift glide and the hold phase run frame by frame (their float
// rounding decides the sound after the sleep); the noise generator jumps to its last few draws.
template <int Units>
template <int Count>
void CharacterLanes<Units>::idleLockstep (Unit* group, int firstLane, int n) noexcept
{
    const int tailStart = n - kNoiseTail;
    const bool holding = holdMix > 0.0f;
    const float rate = holdRate, coef = driftCoef;

    float value[Count], target[Count];
    for (int u = 0; u < Count; ++u)
    {
        value[u] = driftValue[firstLane + 2 * u];
        target[u] = driftTarget[firstLane + 2 * u];
    }
    float hold = holdPhase[firstLane];
    int countdown = group[0].driftCountdown;

    auto glide = [&]
    {
        for (int u = 0; u < Count; ++u)
            value[u] += (target[u] - value[u]) * coef;
    };
    bool wrapped = false;
    auto stepHold = [&]
    {
        hold += rate;
        if (hold >= 1.0f)
        {
            hold -= 1.0f;
            wrapped = true;
        }
    };

    for (int done = 0; done < n;)
    {
        const int quiet = std::min (std::max (countdown - 1, 0), n - done);
        int i = 0;
        if (holding)
        {
            for (; i + 4 <= quiet; i += 4)
            {
                glide(); stepHold();
                glide(); stepHold();
                glide(); stepHold();
                glide(); stepHold();
            }
            for (; i < quiet; ++i)
            {
                glide();
                stepHold();
            }
        }
        else
        {
            for (; i + 4 <= quiet; i += 4)
            {
                glide();
                glide();
                glide();
                glide();
            }
            for (; i < quiet; ++i)
                glide();
        }
        countdown -= quiet;
        for (int u = 0; u < Count; ++u)
            idleHiss (group[u], firstLane + 2 * u, done, quiet, tailStart);
        done += quiet;

        if (done < n)
        {
            // the frame where the drift takes a new target: its draw comes before the hiss's
            countdown = driftHoldPeriod;
            for (int u = 0; u < Count; ++u)
                target[u] = 2.0f * nextUniform (group[u]) - 1.0f;
            glide();
            if (holding)
                stepHold();
            for (int u = 0; u < Count; ++u)
                idleHiss (group[u], firstLane + 2 * u, done, 1, tailStart);
            ++done;
        }
    }

    for (int u = 0; u < Count; ++u)
    {
        driftValue[firstLane + 2 * u] = driftValue[firstLane + 2 * u + 1] = value[u];
        driftTarget[firstLane + 2 * u] = driftTarget[firstLane + 2 * u + 1] = target[u];
        group[u].driftCountdown = countdown;
    }
    if (holding)
    {
        // a hold that came round in the silence holds silence
        for (int k = firstLane; k < firstLane + 2 * Count; ++k)
        {
            holdPhase[k] = hold;
            held[k] = wrapped ? 0.0f : held[k];
        }
    }
}

// The hiss's draws for frames from .. from + count of a sleep of which the noise runs for real
// from tailStart on. The unit's noise state lives in lanes `lane` and `lane + 1`.
template <int Units>
void CharacterLanes<Units>::idleHiss (Unit& unit, int lane, int from, int count, int tailStart) noexcept
{
    if (hissLevel <= 0.0f || count <= 0)
        return;
    const int end = from + count;
    const int skipEnd = std::clamp (tailStart, from, end);
    if (skipEnd > from)
        unit.random.skip ((uint64_t) (skipEnd - from));
    float state = noiseState[lane];
    for (int i = skipEnd; i < end; ++i)
    {
        const float noise = 2.0f * nextUniform (unit) - 1.0f;
        state += (noise - state) * noiseCoef;
    }
    noiseState[lane] = noiseState[lane + 1] = state;
}

template class CharacterLanes<1>;
template class CharacterLanes<2>;

} // namespace morvane
