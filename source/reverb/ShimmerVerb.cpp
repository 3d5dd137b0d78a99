#include "reverb/ShimmerVerb.h"
#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"
#include "dsp/Rings.h"

namespace morvane
{
namespace
{
constexpr float lineMs[ShimmerVerb::numLines] = { 31.7f, 37.9f, 42.3f, 46.1f };
constexpr float lfoRates[ShimmerVerb::numLines] = { 0.07f, 0.11f, 0.17f, 0.23f };
constexpr float shifterReadOffset = 4.0f;
} // namespace

void ShimmerVerb::prepare (double sr)
{
    sampleRate = sr;
    lineGlide = onePoleTime (kLineGlideSeconds, sr);

    pre.prepare (4 + (int) std::floor (0.18 * sr));

    lineLength = 8 + (int) std::floor (0.14 * sr);
    for (auto& line : lines)
        line.prepare (lineLength);

    for (int i = 0; i < numDiffusers; ++i)
        diffusers[(size_t) i].prepare (std::max (1, (int) std::floor ((0.0043 + 0.0015 * i) * sr)));

    grain = std::max (512.0f, (float) (0.05 * sr));
    shiftRing.assign ((size_t) (16 + (int) std::floor (2.0f * grain)), 0.0f);

    setParameters (params);
    reset();
}

void ShimmerVerb::reset() noexcept
{
    pre.clear();
    for (auto& d : diffusers)
        d.reset();
    for (int i = 0; i < numLines; ++i)
        lines[(size_t) i].clear (0.25f * (float) i);
    gliding = false;
    std::fill (shiftRing.begin(), shiftRing.end(), 0.0f);
    shiftWritePos = 0;
    shiftPhase = 0.0f;
    input = {};
    shiftHighState = shiftLow1 = shiftLow2 = 0.0f;
    output = {};
}

void ShimmerVerb::setParameters (const VerbParams& p) noexcept
{
    params = p;
    if (pre.ring.empty())
        return;

    const SpaceControls c (p);
    const float octaveShare = c.aux;
    const float sr = (float) sampleRate;

    preDelay = pre.delayFor (p.preDelayMs, sr);

    const float scale = 1.2f * c.size + 0.7f;
    float delaySum = 0.0f;
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[(size_t) i];
        line.setLength (std::clamp (scale * lineMs[i] * 0.001f * sr, 4.0f, (float) lineLength - 4.0f));
        delaySum += line.target;
    }
    gliding = false;
    for (const auto& line : lines)
        gliding = gliding || stillGliding (line, lineGlide);

    decayTime = std::clamp (0.5f * std::exp (4.094f * c.decay), 0.5f, 30.0f);
    gain = std::clamp (std::pow (10.0f, -3.0f * (0.25f * delaySum) / sr / decayTime), 0.0f, 0.99f);
    shiftedLoopGain = (1.0f - 0.12f * octaveShare) * gain;
    octaveInjection = std::pow (octaveShare, 0.75f) * 0.42f;
    octaveOutput = 0.12f + 0.24f * octaveShare;

    for (auto& d : diffusers)
        d.gain = 0.5f + 0.3f * c.diffusion;

    dampCoef = onePoleHz (4500.0f + 7500.0f * c.damping, sampleRate);
    shiftLowCoef = onePoleHz (4500.0f + 5000.0f * c.damping, sampleRate);
    outLowCoef = onePoleHz (6500.0f + 7500.0f * c.damping, sampleRate);
    inHighCoef = onePoleHz (120.0, sampleRate);
    inLowCoef = onePoleHz (16000.0, sampleRate);
    shiftHighCoef = onePoleHz (320.0, sampleRate);
    outHighCoef = onePoleHz (190.0, sampleRate);

    excursion = 0.0016f * sr * c.modDepth;
    const float rateFactor = 1.5f * c.modDepth + 0.3f;
    for (int i = 0; i < numLines; ++i)
        lfoIncrement[(size_t) i] = rateFactor * lfoRates[i] / sr;

    width = c.width;
    mix = c.mix;
    drive = c.drive;
}

void ShimmerVerb::processFrame (float inL, float inR, float& outL, float& outR) noexcept
{
    const float x = input.process (0.5f * (inL + inR), inHighCoef, inLowCoef);
    float n = pre.process (x, preDelay);

    for (auto& d : diffusers)
        n = d.process (n);

    float r[numLines];
    for (int i = 0; i < numLines; ++i)
        r[i] = lines[(size_t) i].read (lineLength, lfoIncrement[(size_t) i], excursion, dampCoef, lineGlide, gliding);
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
    float otherPhase = shiftPhase;
    advancePhase (otherPhase, 0.5f);
    const float tapB = readNear (shiftRing.data(), shiftLen,
                                         (float) shiftWritePos - (grain * shiftPhase + shifterReadOffset));
    const float tapA = readNear (shiftRing.data(), shiftLen,
                                         (float) shiftWritePos - (grain * otherPhase + shifterReadOffset));
    const float w = 0.5f * (1.0f - cosCycles (shiftPhase));
    const float shifted = tapB * w + tapA * (1.0f - w);
    if (++shiftWritePos >= shiftLen)
        shiftWritePos = 0;

    shiftLow1 += (shifted - shiftLow1) * shiftLowCoef;
    shiftLow2 += (shiftLow1 - shiftLow2) * shiftLowCoef;
    const float X = fastTanh (shiftLow2);

    const float Y = octaveInjection * X + 0.25f * n;
    float writes[numLines];
    hadamardFeedback (r, 0.5f * shiftedLoopGain, Y, writes);
    for (int i = 0; i < numLines; ++i)
        lines[(size_t) i].write (lineLength, writes[i]);

    const float X2 = octaveOutput * X;
    float L, R;
    output.process (F - N + X2, G - K + X2, outHighCoef, width, outLowCoef, drive, L, R);

    outL = mix * L + (1.0f - mix) * inL;
    outR = mix * R + (1.0f - mix) * inR;
}

void ShimmerVerb::idle (int n) noexcept
{
    for (int i = 0; i < n && gliding; ++i)
    {
        gliding = false;
        for (auto& line : lines)
        {
            gliding = gliding || stillGliding (line, lineGlide);
            line.glide (lineGlide);
        }
    }
    pre.skip (n);
    for (auto& d : diffusers)
        d.skip (n);
    for (auto& line : lines)
        line.writePos = ringAdvance (line.writePos, n, lineLength);
    shiftWritePos = ringAdvance (shiftWritePos, n, (int) shiftRing.size());
    for (int i = 0; i < n; ++i)
    {
        for (int l = 0; l < numLines; ++l)
            advancePhase (lines[(size_t) l].phase, lfoIncrement[(size_t) l]);
        shiftPhase += (1.0f - pitchRatio) / grain;
        if (shiftPhase < 0.0f)
            shiftPhase += 1.0f;
    }
}

} // namespace morvane
