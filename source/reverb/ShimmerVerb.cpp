#include "reverb/ShimmerVerb.h"

namespace morvane
{
namespace
{
constexpr float lineMs[ShimmerVerb::numLines] = { 31.7f, 37.9f, 42.3f, 46.1f };
constexpr float lfoRates[ShimmerVerb::numLines] = { 0.07f, 0.11f, 0.17f, 0.23f };
constexpr float shifterReadOffset = 4.0f;

float clamp01 (float x) noexcept { return std::clamp (x, 0.0f, 1.0f); }
} // namespace

void ShimmerVerb::prepare (double sr)
{
    sampleRate = sr;

    preRing.assign ((size_t) (4 + (int) std::floor (0.18 * sr)), 0.0f);

    lineLength = 8 + (int) std::floor (0.14 * sr);
    for (auto& line : lines)
        line.ring.assign ((size_t) lineLength, 0.0f);

    for (int i = 0; i < numDiffusers; ++i)
        diffusers[(size_t) i].prepare (std::max (1, (int) std::floor ((0.0043 + 0.0015 * i) * sr)));

    grain = std::max (512.0f, (float) (0.05 * sr));
    shiftRing.assign ((size_t) (16 + (int) std::floor (2.0f * grain)), 0.0f);

    setParameters (params);
    reset();
}

void ShimmerVerb::reset() noexcept
{
    std::fill (preRing.begin(), preRing.end(), 0.0f);
    preWritePos = 0;
    for (auto& d : diffusers)
        d.reset();
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        std::fill (line.ring.begin(), line.ring.end(), 0.0f);
        line.writePos = 0;
        line.damp = 0.0f;
        line.phase = 0.25f * (float) i;
    }
    std::fill (shiftRing.begin(), shiftRing.end(), 0.0f);
    shiftWritePos = 0;
    shiftPhase = 0.0f;
    inHighState = inLowState = 0.0f;
    shiftHighState = shiftLow1 = shiftLow2 = 0.0f;
    outHighState = outStateL = outStateR = 0.0f;
}

void ShimmerVerb::setParameters (const VerbParams& p) noexcept
{
    params = p;
    if (preRing.empty())
        return;

    const float size = clamp01 (p.size);
    const float decay = clamp01 (p.decay);
    const float damping = clamp01 (p.damping);
    const float diffusion = clamp01 (p.diffusion);
    const float modDepth = clamp01 (p.modDepth);
    const float octaveShare = clamp01 (p.engineAux);
    const float sr = (float) sampleRate;

    preDelay = std::clamp (p.preDelayMs * 0.001f * sr, 0.0f, (float) preRing.size() - 4.0f);

    const float scale = 1.2f * size + 0.7f;
    float delaySum = 0.0f;
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.delay = std::clamp (scale * lineMs[i] * 0.001f * sr, 4.0f, (float) lineLength - 4.0f);
        delaySum += line.delay;
    }

    decayTime = std::clamp (0.5f * std::exp (4.094f * decay), 0.5f, 30.0f);
    gain = std::clamp (std::pow (10.0f, -3.0f * (0.25f * delaySum) / sr / decayTime), 0.0f, 0.99f);
    shiftedLoopGain = (1.0f - 0.12f * octaveShare) * gain;
    octaveInjection = std::pow (octaveShare, 0.75f) * 0.42f;
    octaveOutput = 0.12f + 0.24f * octaveShare;

    for (auto& d : diffusers)
        d.gain = 0.5f + 0.3f * diffusion;

    dampCoef = onePoleHz (4500.0f + 7500.0f * damping, sampleRate);
    shiftLowCoef = onePoleHz (4500.0f + 5000.0f * damping, sampleRate);
    outLowCoef = onePoleHz (6500.0f + 7500.0f * damping, sampleRate);
    inHighCoef = onePoleHz (120.0, sampleRate);
    inLowCoef = onePoleHz (16000.0, sampleRate);
    shiftHighCoef = onePoleHz (320.0, sampleRate);
    outHighCoef = onePoleHz (190.0, sampleRate);

    excursion = 0.0016f * sr * modDepth;
    const float rateFactor = 1.5f * modDepth + 0.3f;
    for (int i = 0; i < numLines; ++i)
        lfoIncrement[(size_t) i] = rateFactor * lfoRates[i] / sr;

    width = clamp01 (p.width);
    mix = clamp01 (p.mix);
    drive = dbToGain (std::clamp (p.driveDb, -24.0f, 12.0f));
}

void ShimmerVerb::processFrame (float inL, float inR, float& outL, float& outR) noexcept
{
    float x = 0.5f * (inL + inR);
    inHighState += (x - inHighState) * inHighCoef;
    x -= inHighState;
    inLowState += (x - inLowState) * inLowCoef;
    x = inLowState;

    // Written before the read so that a pre-delay under one sample stays a short delay.
    const int preLen = (int) preRing.size();
    preRing[(size_t) preWritePos] = x;
    float n = readInterpolated (preRing.data(), preLen, (float) preWritePos - preDelay);
    if (++preWritePos >= preLen)
        preWritePos = 0;

    for (auto& d : diffusers)
        n = d.process (n);

    float r[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        advancePhase (line.phase, lfoIncrement[(size_t) i]);
        const float position = (float) line.writePos - (std::sin (kTwoPi * line.phase) * excursion + line.delay);
        const float v = readInterpolated (line.ring.data(), lineLength, position);
        line.damp += (v - line.damp) * dampCoef;
        r[i] = line.damp;
    }
    const float F = r[0], G = r[1], K = r[2], N = r[3];

    float q = 0.25f * (F + G + K + N);
    shiftHighState += (q - shiftHighState) * shiftHighCoef;
    q -= shiftHighState;

    // Two grains read the ring at a delay that shrinks by one sample per sample (so the read
    // runs at twice the write speed: one octave up), half a grain apart, each faded out by a
    // raised-cosine window where its delay jumps back.
    shiftPhase += (1.0f - pitchRatio) / grain;
    if (shiftPhase < 0.0f)
        shiftPhase += 1.0f;
    const int shiftLen = (int) shiftRing.size();
    shiftRing[(size_t) shiftWritePos] = q;
    float otherPhase = shiftPhase + 0.5f;
    if (otherPhase >= 1.0f)
        otherPhase -= 1.0f;
    const float tapB = readInterpolated (shiftRing.data(), shiftLen,
                                         (float) shiftWritePos - (grain * shiftPhase + shifterReadOffset));
    const float tapA = readInterpolated (shiftRing.data(), shiftLen,
                                         (float) shiftWritePos - (grain * otherPhase + shifterReadOffset));
    const float w = 0.5f * (1.0f - std::cos (kTwoPi * shiftPhase));
    const float shifted = tapB * w + tapA * (1.0f - w);
    if (++shiftWritePos >= shiftLen)
        shiftWritePos = 0;

    shiftLow1 += (shifted - shiftLow1) * shiftLowCoef;
    shiftLow2 += (shiftLow1 - shiftLow2) * shiftLowCoef;
    const float X = std::tanh (shiftLow2);

    const float Y = octaveInjection * X + 0.25f * n;
    const float g = 0.5f * shiftedLoopGain;
    const float writes[numLines] = { g * (F + G + K + N) + Y, g * (F - G + K - N) + Y,
                                     g * (F + G - K - N) + Y, g * (F - G - K + N) + Y };
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.ring[(size_t) line.writePos] = writes[i];
        if (++line.writePos >= lineLength)
            line.writePos = 0;
    }

    const float X2 = octaveOutput * X;
    float Lr = F - N + X2;
    float Rr = G - K + X2;
    outHighState += (0.5f * (Lr + Rr) - outHighState) * outHighCoef;
    Lr -= outHighState;
    Rr -= outHighState;

    const float mid = 0.5f * (Lr + Rr);
    const float side = (Lr - Rr) * width; // (Lr - Rr) / 2 * 2 width
    outStateL += (mid + side - outStateL) * outLowCoef;
    outStateR += (mid - side - outStateR) * outLowCoef;

    outL = mix * std::tanh (drive * outStateL) + (1.0f - mix) * inL;
    outR = mix * std::tanh (drive * outStateR) + (1.0f - mix) * inR;
}
} // namespace morvane
