#include "reverb/PlateVerb.h"

namespace morvane
{
namespace
{
constexpr float referenceRate = 29761.0f;
constexpr float tankLengths[PlateVerb::numTankElements] = { 672.0f, 4453.0f, 1800.0f, 3720.0f,
                                                            908.0f, 4217.0f, 2656.0f, 3163.0f };
constexpr float tankLengthSum = 21589.0f;
// Rings hold 1.8 times the reference length, so the largest size (1.5 times) fits.
constexpr float tankRingLengths[PlateVerb::numTankElements] = { 1209.6f, 8015.4f, 3240.0f, 6696.0f,
                                                                1634.4f, 7590.6f, 4780.8f, 5693.4f };
constexpr float diffuserLengths[4] = { 142.0f, 107.0f, 379.0f, 277.0f };
} // namespace

void PlateVerb::prepare (double sr)
{
    sampleRate = sr;
    k = (float) (sr / (double) referenceRate);
    lineGlide = onePoleTime (kLineGlideSeconds, sr);

    pre.prepare (4 + (int) std::floor (0.13 * sr));

    for (size_t i = 0; i < diffusers.size(); ++i)
        diffusers[i].prepare (std::max (2, 4 + (int) std::floor (diffuserLengths[i] * k)));

    const int modMargin = (int) std::floor (0.003 * sr);
    for (int e = 0; e < numTankElements; ++e)
    {
        int len = 4 + (int) std::floor (tankRingLengths[e] * k);
        if (e == leftModAllpass || e == rightModAllpass)
            len += modMargin;
        len = std::max (2, len);
        tank[(size_t) e].ring.assign ((size_t) len, 0.0f);
    }

    for (int e : { leftDelay1, rightDelay1 })
        tapOffsets[(size_t) e] = (int) std::floor (0.55f * (float) tank[(size_t) e].ring.size());
    for (int e : { leftDelay2, rightDelay2 })
        tapOffsets[(size_t) e] = (int) std::floor (0.2f * (float) tank[(size_t) e].ring.size());

    setParameters (params);
    reset();
}

void PlateVerb::reset() noexcept
{
    pre.clear();
    for (auto& d : diffusers)
        d.reset();
    for (auto& t : tank)
    {
        std::fill (t.ring.begin(), t.ring.end(), 0.0f);
        t.writePos = 0;
        t.settle();
    }
    gliding = false;
    input = {};
    dampL = dampR = 0.0f;
    output = {};
    feedback = 0.0f;
    lfoPhase = 0.0f;
    duckEnv = 0.0f;
}

void PlateVerb::setParameters (const VerbParams& p) noexcept
{
    params = p;
    if (pre.ring.empty())
        return;

    const SpaceControls c (p);
    const float sr = (float) sampleRate;

    preDelay = pre.delayFor (p.preDelayMs, sr);

    const float scale = k * (0.8f * c.size + 0.7f);
    for (int e = 0; e < numTankElements; ++e)
    {
        auto& t = tank[(size_t) e];
        const float d = scale * tankLengths[e];
        t.setLength (d < 1.0f ? 1.0f : std::min (d, (float) t.ring.size() - 2.0f));
    }
    gliding = false;
    for (const auto& t : tank)
        gliding = gliding || stillGliding (t, lineGlide);

    decayTime = std::clamp (0.7f * std::exp (2.43f * c.decay), 0.4f, 8.0f);
    const float loopSeconds = scale * tankLengthSum / sr;
    decayGain = std::clamp (std::pow (10.0f, -1.5f * loopSeconds / decayTime), 0.0f, 0.86f);

    const float g1 = 0.55f + 0.2f * c.diffusion;
    diffusers[0].gain = g1;
    diffusers[1].gain = g1;
    diffusers[2].gain = g1 - 0.12f;
    diffusers[3].gain = g1 - 0.12f;

    dampCoef = onePoleHz (3500.0f + 9500.0f * c.damping, sampleRate);
    outCoef = onePoleHz (5500.0f + 8500.0f * c.damping, sampleRate);
    inHighCoef = onePoleHz (120.0, sampleRate);
    inLowCoef = onePoleHz (15000.0, sampleRate);
    midLowCoef = onePoleHz (200.0, sampleRate);

    lfoIncrement = 0.3f * (c.modDepth + 0.3f) / sr;
    lfoExcursion = (0.8f * c.modDepth + 0.4f) * 0.001f * sr;

    width = c.width;
    mix = c.mix;
    duckDepth = c.aux;
    drive = c.drive;
}

inline float PlateVerb::delayStep (TankRing& t, float x) noexcept
{
    const int len = (int) t.ring.size();
    const float y = readNear (t.ring.data(), len, (float) t.writePos - t.delay);
    t.ring[(size_t) t.writePos] = x;
    if (++t.writePos >= len)
        t.writePos = 0;
    return y;
}

inline float PlateVerb::allpassStep (TankRing& t, float x, float modulation, float g) noexcept
{
    const int len = (int) t.ring.size();
    const float v = readNear (t.ring.data(), len, (float) t.writePos - (t.delay + modulation));
    const float y = v - g * x;
    t.ring[(size_t) t.writePos] = x + g * y;
    if (++t.writePos >= len)
        t.writePos = 0;
    return y;
}

inline float PlateVerb::tapBack (const TankRing& t, int n) noexcept
{
    const int len = (int) t.ring.size();
    int i = t.writePos - 1 - n;
    if (i < 0) // taps sit within the ring
        i += len;
    return t.ring[(size_t) i];
}

void PlateVerb::processFrame (float inL, float inR, float& outL, float& outR) noexcept
{
    if (gliding)
        for (auto& t : tank)
            t.glide (lineGlide);
    advancePhase (lfoPhase, lfoIncrement);
    const float m1 = sinCycles (lfoPhase) * lfoExcursion;
    const float m2 = sinCycles (lfoPhase + 0.27f) * lfoExcursion;

    const float x = input.process (0.5f * (inL + inR), inHighCoef, inLowCoef);
    float d = pre.process (x, preDelay);

    for (auto& diffuser : diffusers)
        d = diffuser.process (d);

    // Left half, fed by the input and the end of the right half.
    float a = allpassStep (tank[leftModAllpass], d + feedback, m1, 0.7f);
    float t = delayStep (tank[leftDelay1], a);
    dampL += (t - dampL) * dampCoef;
    t = allpassStep (tank[leftAllpass], dampL * decayGain, 0.0f, 0.5f);
    const float h = delayStep (tank[leftDelay2], t);

    // Right half, fed by half the input and the end of the left half.
    a = allpassStep (tank[rightModAllpass], 0.5f * d + h, m2, 0.7f);
    t = delayStep (tank[rightDelay1], a);
    dampR += (t - dampR) * dampCoef;
    t = allpassStep (tank[rightAllpass], dampR * decayGain, 0.0f, 0.5f);
    feedback = delayStep (tank[rightDelay2], t);

    const float A = 0.8f * tapBack (tank[leftDelay1], tapOffsets[leftDelay1])
                    + tapBack (tank[rightDelay2], tapOffsets[rightDelay2]);
    const float B = 0.8f * tapBack (tank[rightDelay1], tapOffsets[rightDelay1])
                    + tapBack (tank[leftDelay2], tapOffsets[leftDelay2]);

    // B leads the left output: side = (B - A) x width.
    float L, R;
    output.process (B, A, midLowCoef, width, outCoef, drive, L, R);

    duckEnv = std::max ({ 0.99965f * duckEnv, std::abs (inL), std::abs (inR) });
    const float duck = std::clamp (1.0f - 2.6f * duckDepth * duckEnv, 0.0f, 1.0f);

    outL = mix * L * duck + (1.0f - mix) * inL;
    outR = mix * R * duck + (1.0f - mix) * inR;
}

void PlateVerb::idle (int n) noexcept
{
    pre.skip (n);
    for (auto& d : diffusers)
        d.skip (n);
    for (auto& t : tank)
        t.writePos = ringAdvance (t.writePos, n, (int) t.ring.size());
    for (int i = 0; i < n && gliding; ++i)
    {
        gliding = false;
        for (auto& t : tank)
        {
            gliding = gliding || stillGliding (t, lineGlide);
            t.glide (lineGlide);
        }
    }
    for (int i = 0; i < n; ++i)
        advancePhase (lfoPhase, lfoIncrement);
    // A decay that has reached zero stays there.
    for (int i = 0; i < n && duckEnv != 0.0f; ++i)
        duckEnv *= 0.99965f;
}

} // namespace morvane
