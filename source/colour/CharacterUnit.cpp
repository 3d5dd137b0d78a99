#include "colour/CharacterUnit.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
CharacterUnit::CharacterUnit (int64_t s) noexcept
{
    setSeed (s);
}

void CharacterUnit::setSeed (int64_t s) noexcept
{
    seed = s;
    random.setSeed (s);
}

void CharacterUnit::prepare (double sr)
{
    sampleRate = sr > 0.0 ? sr : 44100.0;
    ringLength = 8 + (int) std::floor (0.05 * sampleRate);
    ringL.assign ((size_t) ringLength, 0.0f);
    ringR.assign ((size_t) ringLength, 0.0f);
    baseDelay = (float) (0.024 * sampleRate);
    driftHoldPeriod = std::max (1, (int) std::floor (0.15 * sampleRate));
    driftCoef = onePoleTime (0.7, sampleRate);
    hissAttack = onePoleTime (0.005, sampleRate);
    hissRelease = onePoleTime (0.25, sampleRate);
    noiseCoef = onePoleHz (3800.0, sampleRate);
    slowInc = 0.31 / sampleRate;
    fastInc = 0.87 / sampleRate;
    applyParameters();
    reset();
}

void CharacterUnit::setParameters (float amount, float age, float wow, float sat, float toneHz) noexcept
{
    amountIn = amount;
    ageIn = age;
    wowIn = wow;
    satIn = sat;
    toneHzIn = toneHz;
    applyParameters();
}

void CharacterUnit::applyParameters() noexcept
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

    toneCoef = onePoleHz (std::clamp (toneHzIn, 2200.0f, 16000.0f), sampleRate);
    toneMix = std::min (4.0f * f, 1.0f);
}

float CharacterUnit::nextUniform() noexcept
{
    return std::min (random.nextFloat(), 0.9999999f);
}

inline void CharacterUnit::stepModulation() noexcept
{
    advancePhase (slowPhase, slowInc);
    advancePhase (fastPhase, fastInc);

    if (--driftCountdown < 1)
    {
        driftTarget = 2.0f * nextUniform() - 1.0f;
        driftCountdown = driftHoldPeriod;
    }
    driftValue += (driftTarget - driftValue) * driftCoef;
}

void CharacterUnit::processFrame (float& L, float& R) noexcept
{
    stepModulation();

    const float e = 0.38f * sinCycles ((float) fastPhase + 1.1f / kTwoPi)
                    + 0.62f * sinCycles ((float) slowPhase)
                    + 0.55f * driftValue;

    ringL[(size_t) writePos] = L;
    ringR[(size_t) writePos] = R;
    const float maxBehind = (float) (ringLength - 3);
    const float behindL = std::clamp (e * wowDepth + baseDelay, 1.0f, maxBehind);
    const float behindR = std::clamp (0.83f * e * wowDepth + baseDelay, 1.0f, maxBehind);
    L = readInterpolated (ringL.data(), ringLength, (float) writePos - behindL);
    R = readInterpolated (ringR.data(), ringLength, (float) writePos - behindR);
    if (++writePos >= ringLength)
        writePos = 0;

    if (satMix > 0.0f)
    {
        const float invDrive = 1.0f / satDrive;
        L += satMix * (fastTanh (satDrive * L) * invDrive - L);
        R += satMix * (fastTanh (satDrive * R) * invDrive - R);
    }

    if (holdMix > 0.0f)
    {
        holdPhase += holdRate;
        if (holdPhase >= 1.0f)
        {
            holdPhase -= 1.0f;
            heldL = L;
            heldR = R;
        }
        L += holdMix * (heldL - L);
        R += holdMix * (heldR - R);
    }

    dullL += (L - dullL) * dullCoef;
    dullR += (R - dullR) * dullCoef;
    L = dullL;
    R = dullR;

    if (hissLevel > 0.0f)
    {
        // The hiss lives inside the signal: it follows the pair's level and dies with it.
        follow (hissEnv, std::max (std::abs (L), std::abs (R)), hissAttack, hissRelease);
        const float n = 2.0f * nextUniform() - 1.0f;
        noiseState += (n - noiseState) * noiseCoef;
        const float h = hissLevel * noiseState * std::min (8.0f * hissEnv, 1.0f);
        L += h;
        R += 0.9f * h;
    }

    toneL += (L - toneL) * toneCoef;
    toneR += (R - toneR) * toneCoef;
    L += toneMix * (toneL - L);
    R += toneMix * (toneR - R);
}

void CharacterUnit::reset() noexcept
{
    std::fill (ringL.begin(), ringL.end(), 0.0f);
    std::fill (ringR.begin(), ringR.end(), 0.0f);
    writePos = 0;
    slowPhase = 0.0;
    fastPhase = 0.37;
    driftTarget = 0.0f;
    driftValue = 0.0f;
    driftCountdown = 0;
    random.setSeed (seed);
    heldL = heldR = 0.0f;
    holdPhase = 1.0f;
    dullL = dullR = 0.0f;
    hissEnv = 0.0f;
    noiseState = 0.0f;
    toneL = toneR = 0.0f;
}

float CharacterUnit::toneHzForKnob (float charTonePercent) noexcept
{
    return 2200.0f * std::pow (7.2727275f, charTonePercent / 100.0f);
}

CleanTarrowLoopShare cleanTarrowLoopShare (float charAmountPercent, float charSatPercent, float charTonePercent) noexcept
{
    const float a = std::clamp (charAmountPercent / 100.0f, 0.0f, 1.0f);
    const float b = 0.18f + 0.6f * a * (charSatPercent / 100.0f);
    return { 3000.0f + 8000.0f * charTonePercent / 100.0f,
             1.0f + 2.5f * std::clamp (b, 0.0f, 1.0f),
             std::min (4.0f * b, 1.0f) };
}


void CharacterUnit::idle (int n) noexcept
{
    writePos = ringAdvance (writePos, n, ringLength);
    for (int i = 0; i < n; ++i)
    {
        stepModulation();

        if (holdMix > 0.0f)
        {
            holdPhase += holdRate;
            if (holdPhase >= 1.0f)
            {
                holdPhase -= 1.0f;
                heldL = heldR = 0.0f;
            }
        }
        if (hissLevel > 0.0f)
        {
            follow (hissEnv, 0.0f, hissAttack, hissRelease);
            const float noise = 2.0f * nextUniform() - 1.0f;
            noiseState += (noise - noiseState) * noiseCoef;
        }
    }
}

} // namespace morvane
