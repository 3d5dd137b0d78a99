#include "reverb/ShimmerLayer.h"

#include "dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

using morvane::ShimmerLayer;
namespace mt = morvane::test;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Hann-windowed power spectrum of n (a power of two) samples: |X[k]|^2 for k = 0 .. n/2.
std::vector<double> powerSpectrum (const float* x, int n)
{
    std::vector<std::complex<double>> a ((size_t) n);
    for (int i = 0; i < n; ++i)
        a[(size_t) i] = x[i] * (0.5 - 0.5 * std::cos (2.0 * pi * i / n));

    for (int i = 1, j = 0; i < n; ++i)
    {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[(size_t) i], a[(size_t) j]);
    }
    for (int len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> w (std::cos (-2.0 * pi / len), std::sin (-2.0 * pi / len));
        for (int i = 0; i < n; i += len)
        {
            std::complex<double> wk (1.0, 0.0);
            for (int k = 0; k < len / 2; ++k)
            {
                const auto u = a[(size_t) (i + k)];
                const auto v = a[(size_t) (i + k + len / 2)] * wk;
                a[(size_t) (i + k)] = u + v;
                a[(size_t) (i + k + len / 2)] = u - v;
                wk *= w;
            }
        }
    }
    std::vector<double> p ((size_t) n / 2 + 1);
    for (size_t k = 0; k < p.size(); ++k)
        p[k] = std::norm (a[k]);
    return p;
}

struct Band
{
    double energy = 0.0; // share of the whole spectrum
    double centroidHz = 0.0;
};

Band band (const std::vector<double>& p, double binHz, double loHz, double hiHz)
{
    double total = 0.0, in = 0.0, moment = 0.0;
    for (size_t k = 0; k < p.size(); ++k)
    {
        const double f = (double) k * binHz;
        total += p[k];
        if (f >= loHz && f <= hiHz)
        {
            in += p[k];
            moment += p[k] * f;
        }
    }
    return { total > 0.0 ? in / total : 0.0, in > 0.0 ? moment / in : 0.0 };
}

double cents (double a, double b) { return 1200.0 * std::log2 (a / b); }

// A layer that lets everything through: both blooms open, no duck.
void prepareOpen (ShimmerLayer& layer, double sr, int voicing, float smooth = 60.0f, float bloom = 50.0f,
                  float into = 0.0f, float amount = 100.0f, float tone = 0.0f, float duck = 80.0f)
{
    layer.prepare (sr);
    layer.setParameters (amount, tone, smooth, bloom, duck, voicing);
    layer.setIntoVerb (into);
}

struct Cloud
{
    std::vector<float> left, right, ret;
};

// Feeds `input` on the reverb pair (or the delay pair) and records what the layer adds on top.
Cloud play (ShimmerLayer& layer, const std::vector<float>& input, bool onDelayPair = false, float B = 1.0f,
            float V = 1.0f, float Dv = 0.0f)
{
    Cloud c;
    c.left.reserve (input.size());
    c.right.reserve (input.size());
    c.ret.reserve (input.size());
    for (float x : input)
    {
        float l = onDelayPair ? 0.0f : x;
        float r = onDelayPair ? 0.0f : x;
        const float before = l;
        layer.processSample (onDelayPair ? x : 0.0f, onDelayPair ? x : 0.0f, l, r, B, V, Dv);
        c.left.push_back (l - before);
        c.right.push_back (r - before);
        c.ret.push_back (layer.getShimmerReturn());
    }
    return c;
}

std::vector<float> sine (int length, double hz, double sr, float amplitude)
{
    std::vector<float> v ((size_t) length);
    for (int n = 0; n < length; ++n)
        v[(size_t) n] = amplitude * (float) std::sin (2.0 * pi * hz * n / sr);
    return v;
}

// Magnitude of the one-pole low-pass y += a (x - y) at f.
double onePoleMagnitude (double cornerHz, double f, double sr)
{
    const double a = 1.0 - std::exp (-2.0 * pi * cornerHz / sr);
    const std::complex<double> z = std::polar (1.0, -2.0 * pi * f / sr);
    return std::abs (a / (1.0 - (1.0 - a) * z));
}

struct VoicingCase
{
    int voicing;
    const char* name;
    double detuneCents;
    bool dual;
};

const VoicingCase voicings[] {
    { ShimmerLayer::velvet, "Velvet", 8.0, false },
    { ShimmerLayer::choir, "Choir", 14.0, true },
    { ShimmerLayer::halo, "Halo", 5.0, true },
    { ShimmerLayer::glass, "Glass", 0.0, false },
    { ShimmerLayer::air, "Air", 0.0, false },
};
} // namespace

// A 4 kHz sine comes back around 8 kHz. Single-voice voicings put the left channel w cents
// below the octave and the right w cents above; dual-voice voicings carry both voices in each
// channel, so their centre sits on the octave (their detune lies under the spread of the
// modulated diffusion). Overlapping grains restart with small phase jumps that can pull the
// centre by up to about half a grain rate per grain, a few hertz: hence 10 Hz (about 2 cents),
// 15 Hz with the modulated diffusion.
TEST (ShimmerLayer, EveryVoicingShiftsASineUpAnOctaveWithItsDetune)
{
    mt::ScopedFlushDenormals noDenormals;
    const double sr = 48000.0, f = 4000.0;
    const int warmUp = (int) (1.5 * sr), n = 1 << 17;
    const double binHz = sr / n;

    for (const auto& v : voicings)
    {
        SCOPED_TRACE (v.name);
        ShimmerLayer layer;
        prepareOpen (layer, sr, v.voicing, 100.0f, 0.0f);
        const auto cloud = play (layer, sine (warmUp + n, f, sr, 0.1f));

        double centroid[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& out = ch == 0 ? cloud.left : cloud.right;
            const auto p = powerSpectrum (out.data() + warmUp, n);
            const auto octave = band (p, binHz, 2.0 * f - 200.0, 2.0 * f + 200.0);
            const auto fundamental = band (p, binHz, f - 50.0, f + 50.0);
            EXPECT_GT (octave.energy, 0.9) << "channel " << ch;
            EXPECT_LT (fundamental.energy, 1e-4) << "channel " << ch;

            const double expected = v.dual ? 2.0 * f : 2.0 * f * std::exp2 ((ch == 0 ? -1.0 : 1.0) * v.detuneCents / 1200.0);
            EXPECT_NEAR (octave.centroidHz, expected, v.dual ? 15.0 : 10.0) << "channel " << ch;
            centroid[ch] = octave.centroidHz;
        }
        if (! v.dual)
            EXPECT_NEAR (cents (centroid[1], centroid[0]), 2.0 * v.detuneCents, 3.0);
    }
}

TEST (ShimmerLayer, StaysSilentUnlessBothBloomsAreOpen)
{
    const double sr = 48000.0;
    const auto noise = mt::whiteNoise ((int) sr, 0.8f);

    struct Case
    {
        float B, V;
        bool sounds;
    };
    for (const auto& c : { Case { 1.0f, 0.0f, false }, Case { 0.0f, 1.0f, false }, Case { 0.0f, 0.0f, false },
                           Case { 1.0f, 1.0f, true } })
    {
        SCOPED_TRACE (testing::Message() << "B " << c.B << " V " << c.V);
        ShimmerLayer layer;
        prepareOpen (layer, sr, ShimmerLayer::velvet, 60.0f, 50.0f, 50.0f);
        // Fed through the delay pair only, so anything that appears on the reverb pair is the cloud.
        const auto cloud = play (layer, noise, true, c.B, c.V, 0.0f);
        const double level = mt::rms (cloud.left.data() + (int) (0.5 * sr), (int) (0.5 * sr))
                           + mt::rms (cloud.ret.data() + (int) (0.5 * sr), (int) (0.5 * sr));
        if (c.sounds)
            EXPECT_GT (level, 0.01);
        else
            EXPECT_EQ (level, 0.0);
    }
}

TEST (ShimmerLayer, GateFollowsTheSmallerBloomAtTheThrowPace)
{
    mt::ScopedFlushDenormals noDenormals;
    const double sr = 48000.0;
    const auto noise = mt::whiteNoise ((int) (3 * sr), 0.5f);
    const double target = std::pow (0.5, 1.25);

    ShimmerLayer a, b;
    prepareOpen (a, sr, ShimmerLayer::air);
    prepareOpen (b, sr, ShimmerLayer::air);
    double worst = 0.0, gateAt300ms = 0.0;
    for (int i = 0; i < (int) noise.size(); ++i)
    {
        float la = noise[(size_t) i], ra = la, lb = la, rb = la;
        a.processSample (0.0f, 0.0f, la, ra, 1.0f, 0.5f, 0.0f);
        b.processSample (0.0f, 0.0f, lb, rb, 0.5f, 1.0f, 0.0f);
        worst = std::max (worst, (double) std::abs (la - lb) + std::abs (ra - rb));
        if (i == (int) (0.3 * sr) - 1)
            gateAt300ms = a.getGate();
    }
    EXPECT_EQ (worst, 0.0);
    EXPECT_NEAR (gateAt300ms, target * (1.0 - std::exp (-1.0)), 0.005);
    EXPECT_NEAR (a.getGate(), target, 0.005);

    // The throw ends: the gate lets go over 260 ms.
    for (int i = 0; i < (int) (0.26 * sr); ++i)
    {
        float l = 0.0f, r = 0.0f;
        a.processSample (0.0f, 0.0f, l, r, 0.0f, 0.0f, 0.0f);
    }
    EXPECT_NEAR (a.getGate(), target * std::exp (-1.0), 0.005);
}

// The duck scales the cloud without touching what it is made of, so a ducked layer and an
// unducked twin fed the same signal differ by exactly the duck gain.
TEST (ShimmerLayer, VoiceReturnDucksTheCloudWithinTwelveMilliseconds)
{
    mt::ScopedFlushDenormals noDenormals;
    const double sr = 48000.0;
    const int settle = (int) sr, t12 = 576, t100 = 4800;
    const auto noise = mt::whiteNoise (settle + t100 + 480, 0.3f);

    struct Case
    {
        float duck;
        double floor; // where the duck gain settles: 1 - min(1.35 duck, 1)
    };
    for (const auto& c : { Case { 100.0f, 0.0 }, Case { 75.0f, 0.0 }, Case { 50.0f, 0.325 }, Case { 0.0f, 1.0 } })
    {
        SCOPED_TRACE (testing::Message() << "duck " << c.duck);
        ShimmerLayer ref, ducked;
        prepareOpen (ref, sr, ShimmerLayer::choir, 60.0f, 50.0f, 50.0f, 100.0f, 0.0f, c.duck);
        prepareOpen (ducked, sr, ShimmerLayer::choir, 60.0f, 50.0f, 50.0f, 100.0f, 0.0f, c.duck);

        std::vector<float> a, b;
        for (int i = 0; i < (int) noise.size(); ++i)
        {
            const float Dv = i >= settle ? 1.0f : 0.0f;
            float l1 = noise[(size_t) i], r1 = l1, l2 = l1, r2 = l1;
            ref.processSample (0.0f, 0.0f, l1, r1, 1.0f, 1.0f, 0.0f);
            ducked.processSample (0.0f, 0.0f, l2, r2, 1.0f, 1.0f, Dv);
            a.push_back (l1 - noise[(size_t) i]);
            b.push_back (l2 - noise[(size_t) i]);
        }
        // The ratio of the two clouds over the 16 samples before `at` samples after the voice
        // returns, and what a 12 ms fall toward the floor gives there.
        auto gainAt = [&] (int at) {
            double ab = 0, aa = 0;
            for (int i = settle + at - 16; i < settle + at; ++i)
            {
                ab += (double) a[(size_t) i] * b[(size_t) i];
                aa += (double) a[(size_t) i] * a[(size_t) i];
            }
            return ab / aa;
        };
        auto expectedAt = [&] (int at) {
            const double t = (at - 8) / (0.012 * sr);
            return at <= 0 ? 1.0 : c.floor + (1.0 - c.floor) * std::exp (-t);
        };
        for (int at : { 0, t12, 2 * t12, t100 })
            EXPECT_NEAR (gainAt (at), expectedAt (at), 0.01) << "at " << at;
    }
}

TEST (ShimmerLayer, GoesIdleOnceTurnedDownAndSilent)
{
    mt::ScopedFlushDenormals noDenormals;
    const double sr = 48000.0;
    ShimmerLayer layer;
    prepareOpen (layer, sr, ShimmerLayer::halo, 60.0f, 100.0f, 70.0f, 60.0f);
    play (layer, mt::whiteNoise ((int) sr, 0.5f));
    EXPECT_FALSE (layer.isIdle());

    // Turned off mid-throw: nothing is heard from the next sample, but the cloud keeps being
    // worked while the gate is open.
    layer.setParameters (0.0f, 0.0f, 60.0f, 100.0f, 80.0f, ShimmerLayer::halo);
    auto cloud = play (layer, mt::whiteNoise ((int) sr, 0.5f, 7u));
    EXPECT_EQ (mt::peakAbs (cloud.left.data(), (int) sr), 0.0f);
    EXPECT_EQ (mt::peakAbs (cloud.ret.data(), (int) sr), 0.0f);
    EXPECT_FALSE (layer.isIdle());

    // The throw ends: idle once the gate and the last output have died away.
    const auto silence = std::vector<float> ((size_t) (8 * sr), 0.0f);
    int idleAt = -1;
    for (int i = 0; i < (int) silence.size() && idleAt < 0; ++i)
    {
        float l = 0.0f, r = 0.0f;
        layer.processSample (0.0f, 0.0f, l, r, 0.0f, 0.0f, 0.0f);
        if (layer.isIdle())
            idleAt = i;
    }
    ASSERT_GE (idleAt, 0);
    EXPECT_LT (idleAt, (int) (4 * sr));
    EXPECT_LT (layer.getGate(), 0.001f);

    // Turned up again inside a new throw, it comes back.
    layer.setParameters (60.0f, 0.0f, 60.0f, 100.0f, 80.0f, ShimmerLayer::halo);
    cloud = play (layer, mt::whiteNoise ((int) sr, 0.5f, 9u));
    EXPECT_FALSE (layer.isIdle());
    EXPECT_GT (mt::rms (cloud.left.data() + (int) (0.5 * sr), (int) (0.5 * sr)), 0.01);
}

TEST (ShimmerLayer, IntoVerbMovesTheCloudFromOnTopIntoTheReturn)
{
    mt::ScopedFlushDenormals noDenormals;
    const double sr = 48000.0;
    const auto input = mt::whiteNoise ((int) (1.5 * sr), 0.4f);

    ShimmerLayer dry;
    prepareOpen (dry, sr, ShimmerLayer::glass, 60.0f, 50.0f, 0.0f, 80.0f);
    const auto full = play (dry, input);
    EXPECT_EQ (mt::peakAbs (full.ret.data(), (int) full.ret.size()), 0.0f);
    ASSERT_GT (mt::rms (full.left.data() + (int) sr, (int) (0.5 * sr)), 0.01);

    for (float into : { 50.0f, 100.0f })
    {
        SCOPED_TRACE (into);
        ShimmerLayer layer;
        prepareOpen (layer, sr, ShimmerLayer::glass, 60.0f, 50.0f, into, 80.0f);
        const auto cloud = play (layer, input);
        const float onTop = 1.0f - 0.6f * into / 100.0f; // 40 % at 100
        double worstTop = 0.0, worstReturn = 0.0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            worstTop = std::max (worstTop, (double) std::abs (cloud.left[i] - onTop * full.left[i]));
            worstTop = std::max (worstTop, (double) std::abs (cloud.right[i] - onTop * full.right[i]));
            const double expected = 0.85 * std::tanh (0.6 * (full.left[i] + full.right[i])) * into / 100.0;
            worstReturn = std::max (worstReturn, std::abs (cloud.ret[i] - expected));
        }
        EXPECT_LT (worstTop, 1e-5);
        EXPECT_LT (worstReturn, 1e-5);
        EXPECT_GT (mt::rms (cloud.ret.data() + (int) sr, (int) (0.5 * sr)), 0.01);
    }
}

// Regeneration sends the cloud round again, an octave higher each pass: a 500 Hz sine grows a
// 2 kHz partial and outlives its input only when Bloom is up.
TEST (ShimmerLayer, BloomRegeneratesTheCloudAnOctaveHigherEachPass)
{
    mt::ScopedFlushDenormals noDenormals;
    const double sr = 48000.0, f = 500.0;
    const int n = 1 << 16, warmUp = (int) sr;
    auto input = sine (warmUp + n, f, sr, 0.1f);
    input.resize (input.size() + (size_t) sr, 0.0f);

    double secondOctave[2], tail[2];
    for (int k = 0; k < 2; ++k)
    {
        ShimmerLayer layer;
        prepareOpen (layer, sr, ShimmerLayer::air, 60.0f, k == 0 ? 0.0f : 100.0f);
        const auto cloud = play (layer, input);
        const auto p = powerSpectrum (cloud.left.data() + warmUp, n);
        secondOctave[k] = band (p, sr / n, 4 * f - 60, 4 * f + 60).energy;
        tail[k] = mt::rms (cloud.left.data() + warmUp + n + (int) (0.5 * sr), (int) (0.2 * sr));
    }
    EXPECT_LT (secondOctave[0], 1e-4);
    EXPECT_GT (secondOctave[1], 0.01);
    EXPECT_GT (tail[1], 10.0 * tail[0]);
}

// Two layers that differ only in Shim Tone differ by the ratio of their tone low-passes at the
// octave, under the same silk ceiling.
TEST (ShimmerLayer, ToneTiltsTheCloudUnderTheSilkCeiling)
{
    mt::ScopedFlushDenormals noDenormals;
    const double sr = 48000.0, f = 2000.0;
    struct Case
    {
        int voicing;
        double toneBaseHz;
    };
    for (const auto& c : { Case { ShimmerLayer::velvet, 4000.0 }, Case { ShimmerLayer::air, 10000.0 } })
    {
        SCOPED_TRACE (c.voicing);
        const auto input = sine ((int) (2.5 * sr), f, sr, 0.02f);
        double level[2];
        for (int k = 0; k < 2; ++k)
        {
            ShimmerLayer layer;
            prepareOpen (layer, sr, c.voicing, 100.0f, 0.0f, 0.0f, 100.0f, k == 0 ? -100.0f : 100.0f);
            const auto cloud = play (layer, input);
            level[k] = mt::rms (cloud.left.data() + (int) (1.5 * sr), (int) sr);
        }
        const double expected = onePoleMagnitude (c.toneBaseHz * std::exp2 (1.1), 2 * f, sr)
                              / onePoleMagnitude (c.toneBaseHz * std::exp2 (-1.1), 2 * f, sr);
        EXPECT_NEAR (level[1] / level[0], expected, 0.02 * expected);
    }
}

// Even a cloud poisoned by a NaN comes back clean.
TEST (ShimmerLayer, ResetClearsTheCloud)
{
    mt::ScopedFlushDenormals noDenormals;
    const double sr = 48000.0;
    for (const auto& v : voicings)
    {
        SCOPED_TRACE (v.name);
        ShimmerLayer layer;
        prepareOpen (layer, sr, v.voicing, 60.0f, 100.0f, 70.0f);
        play (layer, mt::whiteNoise ((int) sr, 0.8f));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (int i = 0; i < 4800; ++i)
        {
            float l = nan, r = nan;
            layer.processSample (nan, nan, l, r, 1.0f, 1.0f, 0.0f);
        }
        EXPECT_TRUE (std::isnan (layer.getShimmerReturn()));

        layer.reset();
        EXPECT_EQ (layer.getShimmerReturn(), 0.0f);
        EXPECT_EQ (layer.getGate(), 0.0f);
        EXPECT_EQ (layer.getDuckGain(), 1.0f);
        const auto cloud = play (layer, std::vector<float> ((size_t) sr, 0.0f));
        for (const auto* out : { &cloud.left, &cloud.right, &cloud.ret })
        {
            EXPECT_TRUE (mt::allFinite (*out));
            EXPECT_EQ (mt::peakAbs (out->data(), (int) sr), 0.0f);
        }
    }
}

// Every voicing at full Bloom, Smooth at both ends and the brightest tone, at every rate: 30 s of
// loud noise on both pairs (the return switched from 0 to 100 half way), then 2 s of silence with
// the throw still open. The cloud must stay finite and under its ceiling and fall 60 dB.
class ShimmerLayerSoak : public testing::TestWithParam<std::tuple<int, double>>
{
};

TEST_P (ShimmerLayerSoak, ThirtySecondsOfLoudInputStayBoundedAndDieAway)
{
    mt::ScopedFlushDenormals noDenormals;
    const float ceiling = 0.769f * 6.2f;
    const auto& v = voicings[std::get<0> (GetParam())];
    const double sr = std::get<1> (GetParam());
    for (float smooth : { 0.0f, 100.0f })
    {
        SCOPED_TRACE (testing::Message() << v.name << " smooth " << smooth << " at " << sr);
        ShimmerLayer layer;
        prepareOpen (layer, sr, v.voicing, smooth, 100.0f, 0.0f, 100.0f, 100.0f, 0.0f);
        const int loud = (int) (30.0 * sr), quiet = (int) (2 * sr), window = (int) (0.25 * sr);
        const auto noise = mt::whiteNoise (loud, 4.0f, 99u);
        const auto other = mt::whiteNoise (loud, 3.0f, 7u);
        float peak = 0.0f, peakReturn = 0.0f;
        bool finite = true;
        double loudEnergy = 0.0, tailEnergy = 0.0;
        for (int i = 0; i < loud + quiet; ++i)
        {
            if (i == loud / 2)
                layer.setIntoVerb (100.0f);
            const float x = i < loud ? noise[(size_t) i] : 0.0f;
            const float y = i < loud ? other[(size_t) i] : 0.0f;
            float l = y, r = -y;
            layer.processSample (x, 0.5f * x, l, r, 1.0f, 1.0f, 0.0f);
            l -= y;
            r += y;
            finite = finite && std::isfinite (l) && std::isfinite (r) && std::isfinite (layer.getShimmerReturn());
            peak = std::max ({ peak, std::abs (l), std::abs (r) });
            peakReturn = std::max (peakReturn, std::abs (layer.getShimmerReturn()));
            if (i >= loud - window && i < loud)
                loudEnergy += (double) l * l + (double) r * r;
            if (i >= loud + quiet - window)
                tailEnergy += (double) l * l + (double) r * r;
        }
        EXPECT_TRUE (finite);
        EXPECT_LE (peak, ceiling);
        EXPECT_LE (peakReturn, 0.85f);
        ASSERT_GT (loudEnergy, 0.0);
        EXPECT_LT (10.0 * std::log10 (tailEnergy / loudEnergy), -60.0);
    }
}

INSTANTIATE_TEST_SUITE_P (EveryVoicingAndRate, ShimmerLayerSoak,
                          testing::Combine (testing::Range (0, (int) std::size (voicings)),
                                            testing::Values (44100.0, 48000.0, 96000.0, 192000.0)),
                          [] (const auto& info)
                          {
                              return std::string (voicings[std::get<0> (info.param)].name) + "_"
                                     + std::to_string ((int) std::get<1> (info.param)) + "Hz";
                          });
