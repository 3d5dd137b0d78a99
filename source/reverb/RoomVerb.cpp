#include "reverb/RoomVerb.h"
#include "dsp/Units.h"
#include "dsp/Smoothing.h"
#include "dsp/Rings.h"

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
} // namespace

void RoomVerb::prepare (double sr)
{
    sampleRate = sr;

    preRing.assign ((size_t) (4 + (int) std::floor (0.26 * sr)), 0.0f);
    lineLength = 8 + (int) std::floor (0.13 * sr);
    for (auto& line : lines)
        line.prepare (lineLength);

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
    for (int i = 0; i < numLines; ++i)
        lines[(size_t) i].clear (lfoStart[i]);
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
        lines[(size_t) i].setLength (std::min (std::max (4.0f, d), longest));
        sum += lines[(size_t) i].target;
    }
    gliding = false;
    for (const auto& line : lines)
        gliding = gliding || stillGliding (line, lineGlide);

    const float seconds = 0.4f * std::exp (2.7f * a) * decayScale;
    const float g = std::pow (10.0f, -3.0f * (sum / numLines) / (float) sampleRate / seconds);
    gain = std::clamp (g, 0.0f, 0.985f);
}

void RoomVerb::processFrame (float x, float& outL, float& outR) noexcept
{
    x = input.process (x, inputHighCoef, inputLowCoef);

    const int preLength = (int) preRing.size();
    const float delayed = readInterpolated (preRing.data(), preLength, (float) preWritePos - preDelay);
    preRing[(size_t) preWritePos] = x;
    if (++preWritePos >= preLength)
        preWritePos = 0;

    float o = delayed;
    for (auto& d : diffusers)
        o = d.process (o);

    float r[numLines];
    for (int i = 0; i < numLines; ++i)
        r[i] = lines[(size_t) i].read (lineLength, lfoIncrement[(size_t) i], excursion, loopCoef, lineGlide, gliding);

    float w[numLines];
    hadamardFeedback (r, 0.5f * gain, 0.3f * o, w);
    for (int i = 0; i < numLines; ++i)
        lines[(size_t) i].write (lineLength, w[i]);

    outL = r[0] - r[3];
    outR = r[1] - r[2];
}

void RoomVerb::idle (int n) noexcept
{
    preWritePos = ringAdvance (preWritePos, n, (int) preRing.size());
    for (auto& d : diffusers)
        d.skip (n);
    for (auto& line : lines)
        line.writePos = ringAdvance (line.writePos, n, lineLength);
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < numLines; ++l)
            advancePhase (lines[(size_t) l].phase, lfoIncrement[(size_t) l]);
    for (int i = 0; i < n && gliding; ++i)
    {
        gliding = false;
        for (auto& line : lines)
        {
            gliding = gliding || stillGliding (line, lineGlide);
            line.glide (lineGlide);
        }
    }
}

} // namespace morvane
