#include "dsp/ReferenceCharacter.h"
#include "dsp/FastMath.h"
#include "dsp/Rings.h"
#include "dsp/Smoothing.h"
#include "dsp/Units.h"

#include <algorithm>
#include <cmath>

namespace morvane::test
{
namespace
{
// A phase or an increment in cycles as a 64-bit fraction of a cycle: the phase then wraps at a
// whole cycle by plain integer overflow and never drifts.
uint64_t toFraction (double cycles) noexcept
{
    cycles -= std::floor (cycles);
    return (uint64_t) std::min (cycles * 0x1p64, 0x1p64 - 2048.0); // the largest double below 2^64
}

// The phase in cycles: its top 48 bits, rounded once to the nearest float.
float toCycles (uint64_t phase) noexcept
{
    return (float) (phase >> 16) * 0x1p-48f;
}
} // namespace

void ReferenceCharacter::prepare (double sr)
{
    sampleRate = sr > 0.0 ? sr : 44100.0;
    // 50 ms and a few samples: room for the 24 ms delay and the deepest wow swing
    ringLength = 8 + (int) std::floor (0.05 * sampleRate);
    left.ring.assign ((size_t) ringLength, 0.0f);
    right.ring.assign ((size_t) ringLength, 0.0f);
    baseDelay = (float) (0.024 * sampleRate);

    driftHoldPeriod = std::max (1, (int) std::floor (0.15 * sampleRate)); // a new drift target every 0.15 s
    driftCoef = onePoleTime (0.7, sampleRate);
    hissAttack = onePoleTime (0.005, sampleRate);
    hissRelease = onePoleTime (0.25, sampleRate);
    noiseCoef = onePoleHz (3800.0, sampleRate);
    fastIncrement = toFraction (0.87 / sampleRate);
    slowIncrement = toFraction (0.31 / sampleRate);
    applyParameters();
    reset();
}

void ReferenceCharacter::setParameters (float amount, float age, float wow, float sat, float toneHz) noexcept
{
    amountIn = amount;
    ageIn = age;
    wowIn = wow;
    satIn = sat;
    toneHzIn = toneHz;
    applyParameters();
}

void ReferenceCharacter::applyParameters() noexcept
{
    const float f = std::clamp (amountIn, 0.0f, 1.0f);

    wowDepth = (float) (0.0035 * sampleRate) * f * wowIn; // up to 3.5 ms of swing

    const float age = f * ageIn;
    // a hold 1 - 0.7 age times per sample at 48 kHz (at least 0.3), the same rate in Hz at any rate
    holdRate = std::min (std::max (1.0f - 0.7f * age, 0.3f) * (float) (kVoicingRate / sampleRate), 1.0f);
    holdMix = std::min (1.6f * age, 1.0f);
    dullCoef = onePoleHz (16000.0 - 9500.0 * age, sampleRate);
    hissLevel = 0.0045f * age;

    const float sat = f * satIn;
    satMix = std::min (4.0f * sat, 1.0f);
    satDrive = 1.0f + 5.0f * sat;
    invDrive = 1.0f / satDrive;

    toneCoef = onePoleHz (std::clamp (toneHzIn, 2200.0f, 16000.0f), sampleRate);
    toneMix = std::min (4.0f * f, 1.0f);
}

void ReferenceCharacter::reset() noexcept
{
    for (auto* c : { &left, &right })
    {
        std::fill (c->ring.begin(), c->ring.end(), 0.0f);
        c->held = c->dull = c->tone = 0.0f;
    }
    writePos = 0;
    fastPhase = toFraction (0.37);
    slowPhase = 0;
    driftCountdown = 0; // the first frame draws a drift target
    driftTarget = driftValue = 0.0f;
    random.setSeed (seed);
    holdPhase = 1.0f; // the first frame takes a sample
    hissEnv = noiseState = 0.0f;
}

// A uniform draw in [0, 1).
float ReferenceCharacter::nextUniform() noexcept
{
    return std::min (random.nextFloat(), 0.9999999f);
}

float ReferenceCharacter::stepModulation() noexcept
{
    fastPhase += fastIncrement;
    slowPhase += slowIncrement;

    if (--driftCountdown < 1)
    {
        driftTarget = 2.0f * nextUniform() - 1.0f;
        driftCountdown = driftHoldPeriod;
    }
    driftValue += (driftTarget - driftValue) * driftCoef;

    const float fast = 0.38f * sinCycles (toCycles (fastPhase) + 1.1f / kTwoPi);
    const float slow = 0.62f * sinCycles (toCycles (slowPhase));
    return fast + slow + 0.55f * driftValue;
}

bool ReferenceCharacter::stepHoldClock() noexcept
{
    holdPhase += holdRate;
    if (holdPhase < 1.0f)
        return false;
    holdPhase -= 1.0f;
    return true;
}

float ReferenceCharacter::readAndWear (Channel& c, float x, float e, bool takeHeld) noexcept
{
    c.ring[(size_t) writePos] = x;
    const float behind = std::clamp (e * c.swing * wowDepth + baseDelay, 1.0f, (float) (ringLength - 3));
    float y = readInterpolated (c.ring.data(), ringLength, (float) writePos - behind);

    if (satMix > 0.0f)
        y += satMix * (fastTanh (satDrive * y) * invDrive - y);

    if (holdMix > 0.0f)
    {
        if (takeHeld)
            c.held = y;
        y += holdMix * (c.held - y);
    }

    c.dull += (y - c.dull) * dullCoef;
    return c.dull;
}

void ReferenceCharacter::processFrame (float& L, float& R) noexcept
{
    const float e = stepModulation();
    const bool takeHeld = holdMix > 0.0f && stepHoldClock();
    float l = readAndWear (left, L, e, takeHeld);
    float r = readAndWear (right, R, e, takeHeld);
    if (++writePos >= ringLength)
        writePos = 0;

    if (hissLevel > 0.0f)
    {
        // the hiss follows the louder channel and dies with the signal
        follow (hissEnv, std::max (std::abs (l), std::abs (r)), hissAttack, hissRelease);
        const float noise = 2.0f * nextUniform() - 1.0f;
        noiseState += (noise - noiseState) * noiseCoef; // a 3.8 kHz low-pass
        const float hiss = hissLevel * noiseState * std::min (8.0f * hissEnv, 1.0f);
        l += left.hissShare * hiss;
        r += right.hissShare * hiss;
    }

    left.tone += (l - left.tone) * toneCoef;
    right.tone += (r - right.tone) * toneCoef;
    l += toneMix * (left.tone - l);
    r += toneMix * (right.tone - r);
    L = l;
    R = r;
}

void ReferenceCharacter::idle (int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        if (++writePos >= ringLength)
            writePos = 0;
        stepModulation();
        // a hold that comes round holds silence
        if (holdMix > 0.0f && stepHoldClock())
            left.held = right.held = 0.0f;
        if (hissLevel > 0.0f)
        {
            follow (hissEnv, 0.0f, hissAttack, hissRelease);
            const float noise = 2.0f * nextUniform() - 1.0f;
            noiseState += (noise - noiseState) * noiseCoef;
        }
    }
}

} // namespace morvane::test
