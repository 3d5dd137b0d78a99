/*
 * Checks the plate and shimmer reverb engines against their designed numbers: ring lengths at two
 * rates, delay lengths that scale with rate and size, controls held inside their rings, Schroeder
 * decay times, the shimmer's octave partial, replay after reset, mix and width, and the plate's
 * self-duck. plateParams and shimmerParams turn a section size and damping in 0..1 into parameter
 * records. The two run overloads feed a mono signal padded with silence: the shimmer frame by
 * frame through the ReverbSpace overload, the plate in short blocks. Every test prepares an engine
 * at a rate before setting parameters or running it.
 */
#include "dsp/ShortBlock.h"
#include "dsp/TestSignals.h"
#include "reverb/PlateVerb.h"
#include "reverb/ShimmerVerb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace morvane;

namespace
{
constexpr float plateReferenceRate = 29761.0f;
// Reference tank lengths in samples, one per element; the tests expect a delay of size factor
// times length times rate / plateReferenceRate.
constexpr float plateTankLengths[PlateVerb::numTankElements] = { 672, 4453, 1800, 3720, 908, 4217, 2656, 3163 };
constexpr float shimmerLineMs[ShimmerVerb::numLines] = { 31.7f, 37.9f, 42.3f, 46.1f };

// The records the reverb section builds for a section size s and damping d.
VerbParams plateParams (float s, float d)
{
    VerbParams p;
    // s in 0..1 maps size to 0.3..0.75, decay to 0.2..0.82 and damping (below) to 0.15..0.9.
    p.size = 0.3f + 0.45f * s;
    p.decay = 0.2f + 0.62f * s;
    p.preDelayMs = 10.0f;
    p.damping = 0.15f + 0.75f * d;
    p.diffusion = 0.85f;
    p.modDepth = 0.2f;
    return p;
}

VerbParams shimmerParams (float s, float d, float octaveShare)
{
    VerbParams p;
    // Shimmer ranges: size 0.45..0.8 and decay 0.3..0.75; engineAux carries the octave share.
    p.size = 0.45f + 0.35f * s;
    p.decay = 0.3f + 0.45f * s;
    p.preDelayMs = 10.0f;
    p.damping = 0.15f + 0.75f * d;
    p.diffusion = 0.75f;
    p.modDepth = 0.3f;
    p.engineAux = octaveShare;
    return p;
}

struct Stereo
{
    std::vector<float> left, right;
};

// Feeds the same mono signal to both inputs, then runs on in silence up to totalSamples.
Stereo run (ReverbSpace& engine, const std::vector<float>& input, int totalSamples)
{
    Stereo out { std::vector<float> ((size_t) totalSamples), std::vector<float> ((size_t) totalSamples) };
    for (int i = 0; i < totalSamples; ++i)
    {
        // Past the end of the input the engine runs on silence.
        const float x = i < (int) input.size() ? input[(size_t) i] : 0.0f;
        engine.processFrame (x, x, out.left[(size_t) i], out.right[(size_t) i]);
    }
    return out;
}

// The plate takes its input in short blocks.
Stereo run (PlateVerb& plate, const std::vector<float>& input, int totalSamples)
{
    std::vector<float> in ((size_t) totalSamples, 0.0f);
    // A zero-padded copy, so every block reads totalSamples of input even when the input is
    // shorter; the last block may be shorter than kShortBlock.
    std::copy_n (input.begin(), std::min ((int) input.size(), totalSamples), in.begin());
    Stereo out { std::vector<float> ((size_t) totalSamples), std::vector<float> ((size_t) totalSamples) };
    for (int i = 0; i < totalSamples; i += kShortBlock)
        plate.process (in.data() + i, out.left.data() + i, out.right.data() + i, std::min (kShortBlock, totalSamples - i));
    return out;
}
} // namespace

TEST (PlateShimmerEngines, RingsHoldTheLongestSettingsAtLowAndHighRates)
{
    struct Case
    {
        double rate;
        int plateLeftDelay1Ring, platePreRing, shimmerLineRing, shimmerPreRing, shifterRing;
    };
    const Case cases[] = { { 44100.0, 11881, 5737, 6182, 7942, 4426 },
                           { 192000.0, 51714, 24964, 26888, 34564, 19216 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // At 44.1 kHz k is about 1.4818, so leftDelay1 at size 0 is 0.7 * 4453 * 1.4818, about
        // 4619 samples.
        const float k = (float) (c.rate / plateReferenceRate);

        PlateVerb plate;
        plate.prepare (c.rate);
        EXPECT_EQ (plate.tankRingLength (PlateVerb::leftDelay1), c.plateLeftDelay1Ring);
        EXPECT_EQ (plate.preDelayRingLength(), c.platePreRing);

        VerbParams p;
        p.size = 0.0f;
        plate.setParameters (p);
        EXPECT_NEAR (plate.tankDelaySamples (PlateVerb::leftDelay1), 0.7f * 4453.0f * k, 0.05f);

        // The largest size reaches 1.5 times every reference length without touching a ring end.
        p.size = 1.0f;
        plate.setParameters (p);
        for (int e = 0; e < PlateVerb::numTankElements; ++e)
        {
            EXPECT_NEAR (plate.tankDelaySamples (e), 1.5f * plateTankLengths[e] * k, 0.05f) << "element " << e;
            // At least two samples to spare below the ring's length; the shimmer lines below need
            // four.
            EXPECT_LT (plate.tankDelaySamples (e), (float) plate.tankRingLength (e) - 2.0f);
        }

        ShimmerVerb shimmer;
        shimmer.prepare (c.rate);
        EXPECT_EQ (shimmer.lineRingLength(), c.shimmerLineRing);
        EXPECT_EQ (shimmer.preDelayRingLength(), c.shimmerPreRing);
        EXPECT_EQ (shimmer.shifterRingLength(), c.shifterRing);
        // A 50 ms grain: 2205 samples at 44.1 kHz.
        EXPECT_FLOAT_EQ (shimmer.grainLength(), (float) (0.05 * c.rate));

        shimmer.setParameters (p);
        for (int i = 0; i < ShimmerVerb::numLines; ++i)
        {
            EXPECT_NEAR (shimmer.lineDelaySamples (i), 1.9f * shimmerLineMs[i] * 0.001f * (float) c.rate, 0.05f);
            EXPECT_LT (shimmer.lineDelaySamples (i), (float) shimmer.lineRingLength() - 4.0f);
        }
    }
}

TEST (PlateShimmerEngines, OutOfRangeControlsAreHeldToTheirRings)
{
    PlateVerb plate;
    plate.prepare (44100.0);
    ShimmerVerb shimmer;
    shimmer.prepare (44100.0);

    VerbParams wild;
    wild.size = 5.0f;
    wild.decay = 3.0f;
    wild.preDelayMs = 10000.0f;
    plate.setParameters (wild);
    shimmer.setParameters (wild);

    VerbParams top;
    top.size = 1.0f;
    top.decay = 1.0f;
    PlateVerb plateTop;
    plateTop.prepare (44100.0);
    plateTop.setParameters (top);

    // A size of 5 gives the same delay as size 1, and a decay of 3 gives the decay time of 1: 0.7
    // * e^2.43, about 7.95 s.
    EXPECT_FLOAT_EQ (plate.tankDelaySamples (PlateVerb::leftDelay1), plateTop.tankDelaySamples (PlateVerb::leftDelay1));
    EXPECT_NEAR (plate.decaySeconds(), 0.7f * std::exp (2.43f), 1e-3f);
    // A 10000 ms pre-delay is held four samples short of each engine's ring.
    EXPECT_FLOAT_EQ (plate.preDelaySamples(), (float) plate.preDelayRingLength() - 4.0f);
    EXPECT_FLOAT_EQ (shimmer.preDelaySamples(), (float) shimmer.preDelayRingLength() - 4.0f);

    // A small network with the longest decay would need more than 0.99 per pass: held there.
    VerbParams smallLong;
    smallLong.size = 0.0f;
    smallLong.decay = 1.0f;
    smallLong.preDelayMs = -5.0f;
    shimmer.setParameters (smallLong);
    EXPECT_FLOAT_EQ (shimmer.loopGain(), 0.99f);
    EXPECT_FLOAT_EQ (shimmer.preDelaySamples(), 0.0f);
}

// Schroeder decay of the impulse response against the designed decay time, over the section's
// small, default and large sizes. The shimmer network is measured with its octave share at 0,
// where nothing but the loop gain sets the decay; its in-loop damping and interpolation make
// it ring about 12 % short of the design.
TEST (PlateShimmerEngines, TailsRingForTheirDesignedTime)
{
    // Held for the whole test, so the impulse tails decay without denormals.
    test::ScopedFlushDenormals noDenormals;
    const double rate = 44100.0;

    for (float s : { 0.0f, 0.55f, 1.0f })
    {
        SCOPED_TRACE (s);
        {
            const auto p = plateParams (s, 0.55f);
            // From s = 0 (decay 0.2, about 1.14 s) to s = 1 (decay 0.82, about 5.13 s); the run
            // lasts 1.3 times that plus a second.
            const double designed = 0.7 * std::exp (2.43 * p.decay);
            PlateVerb plate;
            plate.prepare (rate);
            plate.setParameters (p);
            const auto out = run (plate, test::impulse (1), (int) ((1.3 * designed + 1.0) * rate));
            const double t60 = test::schroederDecaySeconds (out.left, out.right, rate);
            std::printf ("plate    size %.2f: designed %.2f s, measured %.2f s\n", s, designed, t60);
            EXPECT_GT (t60, 0.85 * designed);
            EXPECT_LT (t60, 1.15 * designed);
        }
        {
            const auto p = shimmerParams (s, 0.55f, 0.0f);
            // From s = 0 (decay 0.3, about 1.71 s) to s = 1 (decay 0.75, about 10.8 s).
            const double designed = 0.5 * std::exp (4.094 * p.decay);
            ShimmerVerb shimmer;
            shimmer.prepare (rate);
            shimmer.setParameters (p);
            const auto out = run (shimmer, test::impulse (1), (int) ((1.2 * designed + 0.5) * rate));
            const double t60 = test::schroederDecaySeconds (out.left, out.right, rate);
            std::printf ("shimmer  size %.2f: designed %.2f s, measured %.2f s\n", s, designed, t60);
            EXPECT_GT (t60, 0.8 * designed);
            EXPECT_LT (t60, 1.05 * designed);
        }
    }
}

// A sine into the network comes out with a partial at exactly twice its frequency, and more of
// it as the octave share rises. Powers are summed over several input frequencies so the comb
// response of the network at any one frequency does not decide the result.
TEST (ShimmerVerb, RaisesItsLoopSignalByOneOctave)
{
    const double rate = 44100.0;
    // Eight base frequencies 37 Hz apart.
    const double baseHz[] = { 400, 437, 474, 511, 548, 585, 622, 659 };

    struct Partials
    {
        double octave = 0.0, fifth = 0.0;
    };
    auto measure = [&] (float octaveShare)
    {
        Partials sum;
        for (double f : baseHz)
        {
            ShimmerVerb shimmer;
            shimmer.prepare (rate);
            shimmer.setParameters (shimmerParams (0.4f, 0.6f, octaveShare));
            std::vector<float> sine ((size_t) (1.5 * rate));
            for (size_t i = 0; i < sine.size(); ++i)
                sine[i] = 0.1f * (float) std::sin (2.0 * 3.14159265358979 * f * (double) i / rate);
            const auto out = run (shimmer, sine, (int) sine.size());
            // The first half second is left out of the power sums, which start once the network
            // has filled.
            const size_t from = (size_t) (0.5 * rate);
            sum.octave += test::tonePower (out.left, from, 2.0 * f, rate) + test::tonePower (out.right, from, 2.0 * f, rate);
            // The partial at 1.5 times the input is the control: the octave must exceed it a
            // thousandfold.
            sum.fifth += test::tonePower (out.left, from, 1.5 * f, rate) + test::tonePower (out.right, from, 1.5 * f, rate);
        }
        return sum;
    };

    const Partials at[] = { measure (0.0f), measure (0.5f), measure (1.0f) };
    const double octaveAt[] = { at[0].octave, at[1].octave, at[2].octave };
    const double fifthAt0 = at[0].fifth, fifthAt1 = at[2].fifth;
    std::printf ("octave partial power at share 0 / 0.5 / 1: %.3g / %.3g / %.3g; at 1.5x: %.3g / %.3g\n",
                 octaveAt[0], octaveAt[1], octaveAt[2], fifthAt0, fifthAt1);

    EXPECT_GT (octaveAt[0], 1000.0 * fifthAt0); // present even at share 0, through the output
    EXPECT_GT (octaveAt[1], 1.5 * octaveAt[0]);
    EXPECT_GT (octaveAt[2], 1.3 * octaveAt[1]);
    EXPECT_GT (octaveAt[2], 1000.0 * fifthAt1);
}

TEST (PlateShimmerEngines, ResetReplaysTheSameTail)
{
    const auto burst = test::whiteNoise (2000, 0.5f);
    // A generic lambda, so the same check runs on both engine types, both with plate parameters.
    const auto check = [&] (auto& engine)
    {
        engine.prepare (48000.0);
        engine.setParameters (plateParams (0.5f, 0.5f));
        const auto first = run (engine, burst, 30000);
        engine.reset();
        const auto second = run (engine, burst, 30000);
        // The tail must still be sounding between 20000 and 30000 samples, so the equality below
        // compares sound and not just silence.
        EXPECT_GT (test::rms (first.left.data() + 20000, 10000), 1e-4);
        EXPECT_EQ (first.left, second.left);
        EXPECT_EQ (first.right, second.right);
    };
    PlateVerb plate;
    ShimmerVerb shimmer;
    check (plate);
    check (shimmer);
}

TEST (PlateShimmerEngines, MixAndWidthShapeTheOutput)
{
    const auto burst = test::whiteNoise (4000, 0.5f);
    const auto check = [&] (auto& engine)
    {
        engine.prepare (48000.0);

        auto p = plateParams (0.5f, 0.5f);
        p.mix = 0.0f;
        engine.setParameters (p);
        const auto dry = run (engine, burst, 4000);
        // With mix 0 the output equals the dry input exactly, sample for sample.
        EXPECT_EQ (dry.left, burst);
        EXPECT_EQ (dry.right, burst);

        engine.reset();
        p.mix = 1.0f;
        p.width = 0.0f;
        engine.setParameters (p);
        const auto mono = run (engine, burst, 20000);
        EXPECT_EQ (mono.left, mono.right);
        EXPECT_GT (test::rms (mono.left.data(), 20000), 1e-3);

        engine.reset();
        p.width = 0.5f;
        engine.setParameters (p);
        const auto wide = run (engine, burst, 20000);
        EXPECT_NE (wide.left, wide.right);
        // With width 0.5 the channels differ, yet every left sample stays within ±1.
        for (float v : wide.left)
            ASSERT_LE (std::abs (v), 1.0f);
    };
    PlateVerb plate;
    ShimmerVerb shimmer;
    check (plate);
    check (shimmer);
}

// The self-duck scales the plate's output only: the tank keeps ringing underneath.
TEST (PlateVerb, SelfDuckHoldsTheTailDownWhileTheInputIsLoud)
{
    const double rate = 44100.0;
    PlateVerb ducked, plain;
    ducked.prepare (rate);
    plain.prepare (rate);
    auto p = plateParams (0.5f, 0.5f);
    plain.setParameters (p);
    p.engineAux = 1.0f;
    ducked.setParameters (p);

    auto input = test::whiteNoise ((int) rate, 0.5f);
    for (size_t i = 0; i < input.size(); i += 64)
        input[i] = 0.5f; // keeps the envelope pinned above 1 / 2.6
    const int total = 2 * (int) rate;
    const auto a = run (ducked, input, total);
    const auto b = run (plain, input, total);

    // After the first 2000 samples the ducked output is exactly 0 for the rest of the loud second.
    EXPECT_EQ (test::peakAbs (a.left.data() + 2000, (int) rate - 2000), 0.0f);
    EXPECT_GT (test::rms (b.left.data() + 2000, (int) rate - 2000), 1e-3);

    // One second after the input stops the envelope (0.99965 per sample) has let go.
    const int late = total - 100;
    // late is 88100 and the last input sample is 44099, so the envelope has fallen from 0.5 over
    // 44001 samples to about 1e-7 and the gain is within about 3e-7 of 1.
    const double expectedGain = 1.0 - 2.6 * 0.5 * std::pow (0.99965, late - ((int) rate - 1));
    EXPECT_NEAR (a.left[(size_t) late], expectedGain * b.left[(size_t) late], 1e-6);
}
