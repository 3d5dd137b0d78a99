// The plate as plain scalar code, one tank element at a time with every ring read wrapped on its
// own: the lane-parallel plate must give the same samples.
#pragma once

#include "dsp/Units.h"
#include "dsp/FastMath.h"
#include "dsp/Smoothing.h"
#include "dsp/Rings.h"
#include "reverb/ReverbCommon.h"
#include "reverb/ReverbSpace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace morvane::test
{
// Runs a stereo plate reverb one frame at a time. The mono sum is band-limited, pre-delayed in a
// ring and passed through four allpass diffusers, then enters a figure-of-eight tank of eight ring
// elements: the left half's output feeds the right half, and the right half's last delay feeds
// back into the left on the next frame. Output taps at fixed fractions of the delay rings go
// through a low cut, width, tone, tanh drive, an input-following ducker and the dry/wet mix.
// prepare sizes every ring from the sample rate and then applies the stored parameters; until then
// setParameters only stores them. idle moves positions, glides and phases on without touching ring
// contents.
class ReferencePlate
{
public:
    // Indices into tank and tapOffsets; numTankElements sizes both arrays.
    enum
    {
        leftModAllpass,
        leftDelay1,
        leftAllpass,
        leftDelay2,
        rightModAllpass,
        rightDelay1,
        rightAllpass,
        rightDelay2,
        numTankElements
    };

    void prepare (double sr)
    {
        // Ring capacities at the base rate, scaled by k below; each is 1.8 times the matching
        // delay length in setParameters, leaving headroom for the size scaling, and setLength
        // still caps the delay at capacity minus 2.
        static constexpr float ringLengths[numTankElements] = { 1209.6f, 8015.4f, 3240.0f, 6696.0f,
                                                                1634.4f, 7590.6f, 4780.8f, 5693.4f };
        static constexpr float diffuserLengths[4] = { 142.0f, 107.0f, 379.0f, 277.0f };
        sampleRate = sr;
        // Lengths are given at 29761 Hz; at 48000 Hz, k is about 1.613.
        k = (float) (sr / 29761.0);
        lineGlide = onePoleTime (kLineGlideSeconds, sr);
        // Holds 0.13 s plus 4 guard samples; setParameters clamps preDelay to size minus 4 so the
        // interpolated read stays inside the ring.
        pre.assign ((size_t) (4 + (int) std::floor (0.13 * sr)), 0.0f);
        for (size_t i = 0; i < 4; ++i)
            diffusers[i].prepare (std::max (2, 4 + (int) std::floor (diffuserLengths[i] * k)));
        // The two modulated allpasses get 3 ms more capacity for the LFO excursion that
        // allpassStep adds to their delay.
        const int modMargin = (int) std::floor (0.003 * sr);
        for (int e = 0; e < numTankElements; ++e)
        {
            int len = 4 + (int) std::floor (ringLengths[e] * k);
            if (e == leftModAllpass || e == rightModAllpass)
                len += modMargin;
            tank[(size_t) e].ring.assign ((size_t) std::max (2, len), 0.0f);
        }
        // Output taps sit 55% back into the first delays and 20% back into the second delays,
        // measured from ring capacity rather than the current delay length.
        for (int e : { leftDelay1, rightDelay1 })
            tapOffsets[(size_t) e] = (int) std::floor (0.55f * (float) tank[(size_t) e].ring.size());
        for (int e : { leftDelay2, rightDelay2 })
            tapOffsets[(size_t) e] = (int) std::floor (0.2f * (float) tank[(size_t) e].ring.size());
        // Re-applies the stored parameters now that the rings exist, because setParameters returns
        // early while pre is empty and its clamps need the ring sizes.
        setParameters (params);
        reset();
    }

    void reset()
    {
        std::fill (pre.begin(), pre.end(), 0.0f);
        preWrite = 0;
        for (auto& d : diffusers)
            d.reset();
        for (auto& t : tank)
        {
            std::fill (t.ring.begin(), t.ring.end(), 0.0f);
            t.writePos = 0;
            t.settle();
        }
        input = {};
        dampL = dampR = feedback = lfoPhase = duckEnv = 0.0f;
        commonLow = stateL = stateR = 0.0f;
    }

    void setParameters (const VerbParams& p)
    {
        params = p;
        if (pre.empty())
            return;
        const SpaceControls c (p);
        const float sr = (float) sampleRate;
        // Example: 50 ms at 48000 Hz gives 2400 samples, unless the ring is shorter.
        preDelay = std::clamp (p.preDelayMs * 0.001f * sr, 0.0f, (float) pre.size() - 4.0f);
        const float scale = k * (0.8f * c.size + 0.7f);
        static constexpr float lengths[numTankElements] = { 672.0f, 4453.0f, 1800.0f, 3720.0f,
                                                            908.0f, 4217.0f, 2656.0f, 3163.0f };
        for (int e = 0; e < numTankElements; ++e)
        {
            auto& t = tank[(size_t) e];
            const float d = scale * lengths[e];
            // Each delay is at least 1 sample and leaves at least 2 samples of ring free.
            t.setLength (d < 1.0f ? 1.0f : std::min (d, (float) t.ring.size() - 2.0f));
        }
        // 21589 is the sum of the eight base lengths, so scale·21589/sr is one pass round the tank
        // in seconds; the gain is 10^-1.5 raised to that pass over decayTime, capped at 0.86.
        const float decayTime = std::clamp (0.7f * std::exp (2.43f * c.decay), 0.4f, 8.0f);
        decayGain = std::clamp (std::pow (10.0f, -1.5f * (scale * 21589.0f / sr) / decayTime), 0.0f, 0.86f);
        const float g1 = 0.55f + 0.2f * c.diffusion;
        diffusers[0].gain = diffusers[1].gain = g1;
        // The second pair of diffusers runs 0.12 below the first.
        diffusers[2].gain = diffusers[3].gain = g1 - 0.12f;
        dampCoef = onePoleHz (3500.0f + 9500.0f * c.damping, sampleRate);
        outCoef = onePoleHz (5500.0f + 8500.0f * c.damping, sampleRate);
        inHighCoef = onePoleHz (120.0, sampleRate);
        inLowCoef = onePoleHz (15000.0, sampleRate);
        midLowCoef = onePoleHz (200.0, sampleRate);
        // The LFO rate is in cycles per sample, and the excursion is in samples.
        lfoIncrement = 0.3f * (c.modDepth + 0.3f) / sr;
        lfoExcursion = (0.8f * c.modDepth + 0.4f) * 0.001f * sr;
        width = c.width;
        mix = c.mix;
        duckDepth = c.aux;
        drive = c.drive;
    }

    void processFrame (float inL, float inR, float& outL, float& outR)
    {
        // Each element steps its delay towards its target before any read in this frame.
        for (auto& t : tank)
            t.glide (lineGlide);
        advancePhase (lfoPhase, lfoIncrement);
        const float m1 = sinCycles (lfoPhase) * lfoExcursion;
        // The right modulated allpass reads the same LFO 0.27 cycle later than the left.
        const float m2 = sinCycles (lfoPhase + 0.27f) * lfoExcursion;

        const float x = input.process (0.5f * (inL + inR), inHighCoef, inLowCoef);
        pre[(size_t) preWrite] = x;
        // Writing before reading means a pre-delay of 0 returns this frame's own sample.
        float d = readInterpolated (pre, (float) preWrite - preDelay);
        if (++preWrite >= (int) pre.size())
            preWrite = 0;
        for (auto& diffuser : diffusers)
            d = diffuser.process (d);

        // The left half takes the diffused input plus the right half's output from the previous
        // frame, which closes the loop with one frame of latency.
        float a = allpassStep (tank[leftModAllpass], d + feedback, m1, 0.7f);
        float t = delayStep (tank[leftDelay1], a);
        dampL += (t - dampL) * dampCoef;
        t = allpassStep (tank[leftAllpass], dampL * decayGain, 0.0f, 0.5f);
        const float h = delayStep (tank[leftDelay2], t);
        // The right half takes half the input plus this frame's left-half output h.
        a = allpassStep (tank[rightModAllpass], 0.5f * d + h, m2, 0.7f);
        t = delayStep (tank[rightDelay1], a);
        dampR += (t - dampR) * dampCoef;
        t = allpassStep (tank[rightAllpass], dampR * decayGain, 0.0f, 0.5f);
        feedback = delayStep (tank[rightDelay2], t);

        const float A = 0.8f * tapBack (leftDelay1) + tapBack (rightDelay2);
        const float B = 0.8f * tapBack (rightDelay1) + tapBack (leftDelay2);

        // Taps are crossed, so the left output is built from the right first delay and the left
        // second delay.
        float l = B, r = A;
        // Removes only the common low end: a 200 Hz low-pass of the mid is subtracted from both
        // sides.
        commonLow += (0.5f * (l + r) - commonLow) * midLowCoef;
        l -= commonLow;
        r -= commonLow;
        const float mid = 0.5f * (l + r);
        const float side = (l - r) * width;
        stateL += (mid + side - stateL) * outCoef;
        stateR += (mid - side - stateR) * outCoef;
        const float L = fastTanh (drive * stateL);
        const float R = fastTanh (drive * stateR);

        // Rises instantly to the dry peak and falls by 0.99965 per frame; the duck gain reaches 0
        // once duckEnv is at least 1/(2.6·duckDepth), and duckDepth 0.5 with duckEnv 0.3 gives
        // 0.61.
        duckEnv = std::max ({ 0.99965f * duckEnv, std::abs (inL), std::abs (inR) });
        const float duck = std::clamp (1.0f - 2.6f * duckDepth * duckEnv, 0.0f, 1.0f);
        outL = mix * L * duck + (1.0f - mix) * inL;
        outR = mix * R * duck + (1.0f - mix) * inR;
    }

    // What runs without input moves on by n frames; the rings and filters keep what they hold.
    void idle (int n)
    {
        preWrite = ringAdvance (preWrite, n, (int) pre.size());
        for (auto& d : diffusers)
            d.skip (n);
        for (auto& t : tank)
        {
            t.writePos = ringAdvance (t.writePos, n, (int) t.ring.size());
            // Steps each glide n times, as n calls to processFrame would.
            for (int i = 0; i < n; ++i)
                t.glide (lineGlide);
        }
        for (int i = 0; i < n; ++i)
        {
            advancePhase (lfoPhase, lfoIncrement);
            // With no input the max in processFrame picks the decayed envelope, so decaying alone
            // matches processFrame.
            duckEnv *= 0.99965f;
        }
    }

private:
    struct TankRing : GlidingLength
    {
        std::vector<float> ring;
        int writePos = 0;
    };

    // Reads before writing, so a delay of d returns the sample written d frames earlier.
    static float delayStep (TankRing& t, float x)
    {
        const float y = readInterpolated (t.ring, (float) t.writePos - t.delay);
        t.ring[(size_t) t.writePos] = x;
        if (++t.writePos >= (int) t.ring.size())
            t.writePos = 0;
        return y;
    }

    // Schroeder allpass: the output is the delayed value minus g·x, and the ring stores x plus
    // g·y.
    static float allpassStep (TankRing& t, float x, float modulation, float g)
    {
        const float v = readInterpolated (t.ring, (float) t.writePos - (t.delay + modulation));
        const float y = v - g * x;
        t.ring[(size_t) t.writePos] = x + g * y;
        if (++t.writePos >= (int) t.ring.size())
            t.writePos = 0;
        return y;
    }

    float tapBack (int e) const
    {
        const auto& t = tank[(size_t) e];
        // Counts back from the last written sample; every offset is below the ring size, so one
        // wrap is enough.
        int i = t.writePos - 1 - tapOffsets[(size_t) e];
        if (i < 0)
            i += (int) t.ring.size();
        return t.ring[(size_t) i];
    }

    double sampleRate = 48000.0;
    float k = 1.0f, lineGlide = 1.0f;
    VerbParams params;
    std::vector<float> pre;
    int preWrite = 0;
    float preDelay = 0.0f;
    std::array<Allpass, 4> diffusers;
    std::array<TankRing, numTankElements> tank;
    std::array<int, numTankElements> tapOffsets {};
    float decayGain = 0.0f, dampCoef = 0.0f, outCoef = 0.0f, inHighCoef = 0.0f, inLowCoef = 0.0f, midLowCoef = 0.0f;
    float lfoIncrement = 0.0f, lfoExcursion = 0.0f, width = 0.5f, mix = 1.0f, duckDepth = 0.0f, drive = 1.0f;
    InputBand input;
    float dampL = 0.0f, dampR = 0.0f, feedback = 0.0f, lfoPhase = 0.0f, duckEnv = 0.0f;
    float commonLow = 0.0f, stateL = 0.0f, stateR = 0.0f;
};
} // namespace morvane::test
