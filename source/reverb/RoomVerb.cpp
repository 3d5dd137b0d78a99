#include "reverb/RoomVerb.h"

#include "dsp/Float4.h"
#include "dsp/LaneMath.h"
#include "dsp/Rings.h"
#include "dsp/Smoothing.h"
#include "dsp/Units.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
constexpr float lineMs[RoomVerb::numLines] = { 30.5f, 36.3f, 40.9f, 44.3f };
constexpr float lfoHz[RoomVerb::numLines] = { 0.07f, 0.11f, 0.16f, 0.23f };
constexpr float lfoStart[RoomVerb::numLines] = { 0.0f, 0.25f, 0.5f, 0.75f };
constexpr float diffuserGain = 0.6f;
constexpr float inputHighHz = 120.0f;

// A read D frames back takes the sample ceil(D) frames back and the one after it, ceil(D) - 1
// frames back (D - 1 for a whole D): so many frames of a piece are read before any input of the
// piece is. The read position is a float subtraction, which may round a D just above a whole
// number onto it (by at most 2^-9 of a frame in rings under 2^16 samples), so a D within 1/64 of
// a frame above a whole number counts as that whole number.
int leadFor (float preDelay) noexcept
{
    const int whole = (int) preDelay;
    const int frames = whole - 1 + (preDelay - (float) whole > 1.0f / 64.0f ? 1 : 0);
    return std::clamp (frames, 0, kShortBlock);
}
} // namespace

void RoomVerb::prepare (double sr)
{
    sampleRate = sr;

    preRing.assign ((size_t) (4 + (int) std::floor (0.26 * sr)), 0.0f);
    lineLength = 8 + (int) std::floor (0.13 * sr);
    lineStore.assign ((size_t) (numLines * lineLength), 0.0f);

    for (int i = 0; i < 4; ++i)
    {
        diffusers[(size_t) i].prepare (std::max (1, (int) std::floor ((0.0043 + 0.0017 * i) * sr)));
        diffusers[(size_t) i].gain = diffuserGain;
    }

    for (int i = 0; i < numLines; ++i)
        lfoIncrement[(size_t) i] = (float) (lfoHz[i] / sr);
    excursion = (float) (0.0008 * sr);

    loopCoef = onePoleHz (7500.0, sr);
    inputLowCoef = onePoleHz (15000.0, sr);
    inputHighCoef = onePoleHz (inputHighHz, sr);
    decayScale = 1.0f;
    preDelay = (float) (0.012 * sr);
    leadFrames = leadFor (preDelay);
    lineGlide = onePoleTime (kLineGlideSeconds, sr);

    // The engine is usable straight after prepare, without waiting for the owner's first block.
    setSize (sizeControl);
    reset();
}

void RoomVerb::reset() noexcept
{
    std::fill (preRing.begin(), preRing.end(), 0.0f);
    preWritePos = 0;
    for (auto& d : diffusers)
        d.reset();
    std::fill (lineStore.begin(), lineStore.end(), 0.0f);
    lineWritePos = 0;
    damp.fill (0.0f);
    std::copy_n (lfoStart, numLines, phase.begin());
    delay = target;
    settled = false;
    gliding = false;
    input = {};
}

void RoomVerb::setFilters (float loopHz, float inputHz, float newDecayScale) noexcept
{
    loopCoef = onePoleHz (loopHz, sampleRate);
    inputLowCoef = onePoleHz (inputHz, sampleRate);
    inputHighCoef = onePoleHz (inputHighHz, sampleRate);
    decayScale = newDecayScale;
}

void RoomVerb::setPreDelay (float ms) noexcept
{
    const float samples = ms * 0.001f * (float) sampleRate;
    const float longest = (float) ((int) preRing.size() - 4);
    preDelay = std::min (std::max (1.0f, samples), std::max (1.0f, longest));
    leadFrames = leadFor (preDelay);
}

void RoomVerb::setSize (float s) noexcept
{
    const float a = std::min (std::max (0.0f, s), 1.0f);
    sizeControl = a;
    const float m = 1.2f * a + 0.6f;
    const float longest = (float) std::max (4, lineLength - 4);

    float sum = 0.0f;
    for (int i = 0; i < numLines; ++i)
    {
        const float d = m * lineMs[i] * 0.001f * (float) sampleRate;
        target[(size_t) i] = std::min (std::max (4.0f, d), longest);
        if (! settled)
            delay[(size_t) i] = target[(size_t) i];
        sum += target[(size_t) i];
    }
    settled = true;
    gliding = stillGliding();

    const float seconds = 0.4f * std::exp (2.7f * a) * decayScale;
    const float g = std::pow (10.0f, -3.0f * (sum / numLines) / (float) sampleRate / seconds);
    gain = std::clamp (g, 0.0f, 0.985f);
}

bool RoomVerb::stillGliding() const noexcept
{
    // A glide that has come to rest changes nothing, so the engine stops running it.
    bool moving = false;
    for (size_t i = 0; i < numLines; ++i)
        moving = moving || delay[i] + (target[i] - delay[i]) * lineGlide != delay[i];
    return moving;
}

void RoomVerb::process (const float* in, float* outL, float* outR, int n) noexcept
{
    // With the input known up front the pre-delay runs a frame at a time, read before write as
    // ever, so the blocks need not be cut to the lead.
    for (int done = 0; done < n;)
    {
        const int m = std::min (kShortBlock, n - done);
        passPreDelay (in + done, m);
        runNetwork (outL + done, outR + done, m);
        done += m;
    }
}

void RoomVerb::render (float* outL, float* outR, int n) noexcept
{
    readPreDelay (n);
    runNetwork (outL, outR, n);
}

void RoomVerb::write (const float* in, int n) noexcept
{
    float filtered[kShortBlock];
    InputBand band = input;
    const float highCoef = inputHighCoef, lowCoef = inputLowCoef;
    for (int k = 0; k < n; ++k)
        filtered[k] = band.process (in[k], highCoef, lowCoef);
    input = band;

    const int preLength = (int) preRing.size();
    storeIntoRing (preRing.data(), preLength, 0, preWritePos, filtered, n);
    preWritePos = ringAdvance (preWritePos, n, preLength);
}

void RoomVerb::runNetwork (float* outL, float* outR, int n) noexcept
{
    diffuse (n);
    modulate (n);
    runLines (outL, outR, n);
}

void RoomVerb::passPreDelay (const float* in, int n) noexcept
{
    float* ring = preRing.data();
    const int length = (int) preRing.size();
    const float d = preDelay, highCoef = inputHighCoef, lowCoef = inputLowCoef;
    InputBand band = input;
    int position = preWritePos;
    for (int k = 0; k < n; ++k)
    {
        const float x = band.process (in[k], highCoef, lowCoef);
        diffused[k] = readNear (ring, length, (float) position - d);
        ring[position] = x;
        position = position + 1 == length ? 0 : position + 1;
    }
    input = band;
    preWritePos = position;
}

void RoomVerb::readPreDelay (int n) noexcept
{
    // Each frame reads where it would have read on its own: its write position less the pre-delay.
    const float* ring = preRing.data();
    const int length = (int) preRing.size();
    const float d = preDelay;
    int position = preWritePos;
    for (int k = 0; k < n; ++k)
    {
        diffused[k] = readNear (ring, length, (float) position - d);
        position = position + 1 == length ? 0 : position + 1;
    }
}

void RoomVerb::diffuse (int n) noexcept
{
    for (auto& d : diffusers)
        d.processBlock (diffused, n);
}

void RoomVerb::modulate (int n) noexcept
{
    // The glides and oscillators need nothing from the rings, so the piece's read distances are
    // worked out up front, the four lines as four lanes.
    const Float4 increment = Float4::load (lfoIncrement.data()), goal = Float4::load (target.data());
    const Float4 glide = Float4::expand (lineGlide), depth = Float4::expand (excursion);
    const Float4 one = Float4::expand (1.0f), belowOne = Float4::expand (0.99999994f);
    Float4 ph = Float4::load (phase.data()), length = Float4::load (delay.data());
    const bool glides = gliding;
    for (int k = 0; k < n; ++k)
    {
        if (glides)
            length = length + (goal - length) * glide;
        ph = ph + increment;
        ph = ph - onlyWhere (ph > belowOne, one); // a phase of 1 or more wraps
        (lanes::sinPhase (ph) * depth + length).store (reach[k]);
    }
    ph.store (phase.data());
    length.store (delay.data());
}

void RoomVerb::runLines (float* outL, float* outR, int n) noexcept
{
    // The lines feed each other every frame, so they run a frame at a time with their state held
    // in locals.
    float* store = lineStore.data();
    const int length = lineLength;
    float* rings[numLines];
    float d[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        rings[i] = store + i * length;
        d[i] = damp[(size_t) i];
    }
    const float coef = loopCoef, halfGain = 0.5f * gain;
    int w = lineWritePos;
    for (int k = 0; k < n; ++k)
    {
        const auto at = (float) w;
        for (int i = 0; i < numLines; ++i)
        {
            const float v = readNear (rings[i], length, at - reach[k][i]);
            d[i] += (v - d[i]) * coef;
        }
        float x[numLines];
        hadamardFeedback (d, halfGain, 0.3f * diffused[k], x);
        for (int i = 0; i < numLines; ++i)
            rings[i][w] = x[i];
        w = w + 1 == length ? 0 : w + 1;
        outL[k] = d[0] - d[3];
        outR[k] = d[1] - d[2];
    }
    lineWritePos = w;
    std::copy_n (d, numLines, damp.begin());
}

void RoomVerb::idle (int n) noexcept
{
    preWritePos = ringAdvance (preWritePos, n, (int) preRing.size());
    for (auto& d : diffusers)
        d.skip (n);
    lineWritePos = ringAdvance (lineWritePos, n, lineLength);
    for (int i = 0; i < n; ++i)
        for (size_t l = 0; l < numLines; ++l)
            advancePhase (phase[l], lfoIncrement[l]);
    for (int i = 0; i < n && gliding; ++i)
    {
        gliding = stillGliding();
        for (size_t l = 0; l < numLines; ++l)
            delay[l] += (target[l] - delay[l]) * lineGlide;
    }
}

} // namespace morvane
