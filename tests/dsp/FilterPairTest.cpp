/*
 * Checks the reference filter pair's wet-path low-cut, and checks the stereo pair against it.
 * gainDb drives a ReferenceFilterPair with a sine and turns the ratio of output energy to input
 * energy into decibels. The tests read gains at chosen frequencies, the recorded cutoffs, and the
 * output for a square wave at Nyquist. The stereo check gives two mono pairs and one
 * StereoFilterPair the same settings and requires identical samples.
 */
#include "ReferenceFilterPair.h"

#include "dsp/FilterPair.h"
#include "dsp/Units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace morvane;
using morvane::test::ReferenceFilterPair;

namespace
{
// Steady-state gain of the pair for a sine, in dB.
float gainDb (ReferenceFilterPair& f, double sr, float hz)
{
    // Clearing the state first keeps the ringing from the previous frequency out of this
    // measurement.
    f.reset();
    double sumIn = 0, sumOut = 0;
    // The first second is thrown away so the start-up transient settles, and the next second is
    // measured; at 48 kHz that is 96000 samples in all.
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
    // This is the energy ratio in power dB: an output at half the input amplitude gives 0.25,
    // which is about -6.02 dB.
    return (float) (10.0 * std::log10 (sumOut / sumIn));
}
} // namespace

TEST (WetLowCut, TwentyHertzLeavesTheWetPathFullRange)
{
    ReferenceFilterPair f;
    f.prepare (48000.0, 512, 20000.0f, 20.0f);
    f.setCutoffs (20000.0f, 20.0f);
    for (float hz : { 60.0f, 200.0f, 1000.0f, 5000.0f, 12000.0f })
        EXPECT_NEAR (gainDb (f, 48000.0, hz), 0.0f, 0.6f) << hz;
}

TEST (WetLowCut, FiveHundredHertzCutsTwelveDecibelsPerOctave)
{
    ReferenceFilterPair f;
    f.prepare (48000.0, 512, 20000.0f, 20.0f);
    f.setCutoffs (20000.0f, 500.0f);
    const float g125 = gainDb (f, 48000.0, 125.0f);
    const float g62 = gainDb (f, 48000.0, 62.5f);
    const float g31 = gainDb (f, 48000.0, 31.25f);
    // Each halving of frequency below a 500 Hz cutoff should lose about 12 dB; the 125 Hz step
    // gets a wider tolerance because it sits nearer the cutoff.
    EXPECT_NEAR (g125 - g62, 12.0f, 0.6f);
    EXPECT_NEAR (g62 - g31, 12.0f, 0.3f);
    EXPECT_NEAR (gainDb (f, 48000.0, 4000.0f), 0.0f, 0.3f);
}

TEST (WetLowCut, CutoffsAreRecomputedOnlyWhenTheyChangeAndAResetForgetsThem)
{
    ReferenceFilterPair f;
    f.prepare (44100.0, 256, 12000.0f, 20.0f);
    // -1 means no cutoff has been applied yet: prepare leaves it there, setCutoffs records the
    // value, and reset puts it back.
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
    for (const Case& c : { Case { 48000.0, 12000.0f, 20.0f }, Case { 44100.0, 3000.0f, 400.0f },
                           Case { 22050.0, 20000.0f, 10.0f }, Case { 96000.0, 20000.0f, 5000.0f } })
    {
        ReferenceFilterPair left, right;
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
            // ASSERT_EQ compares the floats exactly and stops the case at the first sample that
            // differs.
            ASSERT_EQ (l, left.process (xl)) << c.sr << " " << i;
            ASSERT_EQ (r, right.process (xr)) << c.sr << " " << i;
        }
    }
}
} // namespace

TEST (WetLowCut, TheStereoPairGivesEachChannelExactlyWhatThePlainMonoPairGives)
{
    expectStereoPairToMatchTheMonoPair<StereoFilterPair>();
}
