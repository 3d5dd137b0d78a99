/*
 * Checks the filter pair on the wet path in several ways: steady sine gains with the band wide
 * open and with a 500 Hz low cut, the caching and reset of cutoffs, stability with a cutoff above
 * Nyquist, and that both stereo pairs give each channel exactly what a mono FilterPair gives. Each
 * use calls prepare, then setCutoffs, then process. The last test holds FloatLanes to the SIMD
 * register bit for bit.
 */
#include "processor/FilterPair.h"

#include "dsp/DspHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace morvane;

namespace
{
// Steady-state gain of the pair for a sine, in dB.
float gainDb (FilterPair& f, double sr, float hz)
{
    // Resetting first keeps the tail of an earlier tone out of this one's settling second.
    f.reset();
    double sumIn = 0, sumOut = 0;
    // One second is thrown away so the start-up transient has died out, and the next second is
    // measured; at 48000 Hz that is 48000 samples each.
    const int settle = (int) sr, n = (int) sr;
    for (int i = 0; i < settle + n; ++i)
    {
        const float x = std::sin (2.0f * kPi * hz * (float) ((double) i / sr));
        const float y = f.process (x);
        if (i >= settle)
        {
            sumIn += (double) x * x;
            sumOut += (double) y * y;
        }
    }
    // Output energy over input energy in dB: a pass-band tone gives about 0, and an output with a
    // quarter of the input energy gives about -6.
    return (float) (10.0 * std::log10 (sumOut / sumIn));
}
} // namespace

TEST (WetLowCut, TwentyHertzLeavesTheWetPathFullRange)
{
    FilterPair f;
    f.prepare (48000.0, 512, 20000.0f, 20.0f);
    f.setCutoffs (20000.0f, 20.0f);
    for (float hz : { 60.0f, 200.0f, 1000.0f, 5000.0f, 12000.0f })
        EXPECT_NEAR (gainDb (f, 48000.0, hz), 0.0f, 0.6f) << hz;
}

TEST (WetLowCut, FiveHundredHertzCutsTwelveDecibelsPerOctave)
{
    FilterPair f;
    f.prepare (48000.0, 512, 20000.0f, 20.0f);
    f.setCutoffs (20000.0f, 500.0f);
    // Two octave steps below the 500 Hz cut, where the slope is 12 dB per octave; the step nearer
    // the cutoff gets the looser 0.6 dB tolerance.
    const float g125 = gainDb (f, 48000.0, 125.0f);
    const float g62 = gainDb (f, 48000.0, 62.5f);
    const float g31 = gainDb (f, 48000.0, 31.25f);
    EXPECT_NEAR (g125 - g62, 12.0f, 0.6f);
    EXPECT_NEAR (g62 - g31, 12.0f, 0.3f);
    EXPECT_NEAR (gainDb (f, 48000.0, 4000.0f), 0.0f, 0.3f);
}

TEST (WetLowCut, CutoffsAreRecomputedOnlyWhenTheyChangeAndAResetForgetsThem)
{
    FilterPair f;
    f.prepare (44100.0, 256, 12000.0f, 20.0f);
    // -1 means no cutoff has been computed yet: prepare alone leaves it there, and setCutoffs
    // records the values it applied.
    EXPECT_FLOAT_EQ (f.lastLowPassHz, -1.0f);
    f.setCutoffs (8000.0f, 150.0f);
    EXPECT_FLOAT_EQ (f.lastLowPassHz, 8000.0f);
    EXPECT_FLOAT_EQ (f.lastHighPassHz, 150.0f);
    f.reset();
    EXPECT_FLOAT_EQ (f.lastLowPassHz, -1.0f);
    EXPECT_FLOAT_EQ (f.lastHighPassHz, -1.0f);
    // a cutoff above Nyquist at a low rate stays stable
    f.prepare (22050.0, 256, 20000.0f, 20.0f);
    f.setCutoffs (20000.0f, 20.0f);
    float peak = 0.0f;
    for (int i = 0; i < 22050; ++i)
        peak = std::max (peak, std::abs (f.process ((i % 2) ? 1.0f : -1.0f)));
    EXPECT_TRUE (std::isfinite (peak));
    EXPECT_LT (peak, 4.0f);
}

namespace
{
template <typename Stereo>
void expectStereoPairToMatchTheMonoPair()
{
    struct Case
    {
        double sr;
        float lowPassHz, highPassHz;
    };
    // The cases cover a wide band, a narrow band, a low-pass above Nyquist and a 5000 Hz high cut
    // at a high rate.
    for (const Case& c : { Case { 48000.0, 12000.0f, 20.0f }, Case { 44100.0, 3000.0f, 400.0f },
                           Case { 22050.0, 20000.0f, 10.0f }, Case { 96000.0, 20000.0f, 5000.0f } })
    {
        FilterPair left, right;
        Stereo both;
        left.prepare (c.sr, 512, c.lowPassHz, c.highPassHz);
        right.prepare (c.sr, 512, c.lowPassHz, c.highPassHz);
        both.prepare (c.sr, c.lowPassHz, c.highPassHz);
        left.setCutoffs (c.lowPassHz, c.highPassHz);
        right.setCutoffs (c.lowPassHz, c.highPassHz);
        both.setCutoffs (c.lowPassHz, c.highPassHz);
        // an impulse on the left, a tone burst on the right, then silence on both
        for (int i = 0; i < 6000; ++i)
        {
            const float xl = i == 10 ? 1.0f : 0.0f;
            const float xr = i < 2000 ? 0.7f * std::sin (0.3f * (float) i) : 0.0f;
            float l = xl, r = xr;
            both.process (l, r);
            // Exact equality, not a tolerance: the stereo pair must reproduce the mono arithmetic
            // bit for bit, and ASSERT stops at the first sample that does not.
            ASSERT_EQ (l, left.process (xl)) << c.sr << " " << i;
            ASSERT_EQ (r, right.process (xr)) << c.sr << " " << i;
        }
    }
}
} // namespace

TEST (WetLowCut, TheStereoPairGivesEachChannelExactlyWhatTheMonoPairGives)
{
    expectStereoPairToMatchTheMonoPair<StereoFilterPair>();
}

TEST (WetLowCut, ThePlainFloatLanesForCpusWithoutASimdRegisterGiveTheSameChannels)
{
    expectStereoPairToMatchTheMonoPair<BasicStereoFilterPair<FloatLanes>>();
}

TEST (FloatLanes, EveryOperationTheStereoStagesUseMatchesTheSimdRegisterBitForBit)
{
    using Simd = StereoLanes;
    constexpr std::size_t n = std::min (Simd::SIMDNumElements, FloatLanes::SIMDNumElements);
    // The inputs include negative zero, NaN, infinity, a tiny value and a huge one; lanes past the
    // eighth start as zero.
    alignas (64) float a[16] { -0.0f, 1.5f, -3.25f, std::numeric_limits<float>::quiet_NaN(), 7.0f, -1.0e-30f, 2.0f, -9.0f };
    alignas (64) float b[16] { 0.5f, -1.5f, std::numeric_limits<float>::infinity(), 2.0f, -7.0f, 3.0f, 1.0e30f, 0.25f };
    const auto fa = FloatLanes::fromRawArray (a), fb = FloatLanes::fromRawArray (b);
    const auto sa = Simd::fromRawArray (a), sb = Simd::fromRawArray (b);
    const auto same = [&] (FloatLanes f, Simd s, const char* what)
    {
        alignas (64) float got[16] {}, want[16] {};
        f.copyToRawArray (got);
        s.copyToRawArray (want);
        for (std::size_t k = 0; k < n; ++k)
        {
            EXPECT_EQ (std::memcmp (&got[k], &want[k], sizeof (float)), 0) << what << " lane " << k;
            // memcmp compares bit patterns, so NaN lanes and the sign of zero must match too; the
            // second check ties copyToRawArray to the lanes held in v.
            EXPECT_EQ (std::memcmp (&got[k], &f.v[k], sizeof (float)), 0) << what << " get " << k;
        }
    };
    same (fa + fb, sa + sb, "sum");
    same (fa - fb, sa - sb, "difference");
    same (fa * fb, sa * sb, "product");
    same (fa * 0.3f, sa * 0.3f, "scaled");
    same (magnitude (fa - fb), magnitude (sa - sb), "magnitude");
    same (magnitude (fa), magnitude (sa), "magnitude of the raw lanes");
    same (FloatLanes::expand (-2.5f), Simd::expand (-2.5f), "expanded");

    // The magnitude is std::abs in every lane, minus infinity and NaN included.
    alignas (64) float mags[16] {};
    magnitude (sa - sb).copyToRawArray (mags);
    for (std::size_t k = 0; k < n; ++k)
    {
        // Lane 2's difference is minus infinity and lane 3's is NaN, so both must come back with
        // the same bits std::abs gives.
        const float want = std::abs (a[k] - b[k]);
        EXPECT_EQ (std::memcmp (&mags[k], &want, sizeof (float)), 0) << "lane " << k;
    }
}
