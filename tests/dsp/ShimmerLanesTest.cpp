// The shimmer layer runs its grains and modulated allpasses as lanes and takes the steps of
// silent samples in one go. It must give the samples the plain scalar layer gives: the arithmetic
// is the same operation for operation except the grain window, a cheaper series within 2e-7 of
// the scalar layer's (which moves the output by a few parts in 1e8), and the modulated
// allpasses' LFOs, which turn as a rotation between exact evaluations (within a few parts in 1e7
// of the sine, moving the delays by a few millionths of a sample); a target that fuses
// multiply-adds differently may differ in the last bits as well, which the bound below allows.
#include "dsp/ReferenceShimmer.h"
#include "dsp/TestSignals.h"
#include "reverb/ShimmerLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using morvane::ShimmerLayer;
using morvane::test::ReferenceShimmer;
namespace mt = morvane::test;

namespace
{
constexpr float bound = 1.0e-5f;

struct Settings
{
    float amount, tone, smooth, bloom, duck;
    int voicing;
    float into;
};

template <typename Layer>
void apply (Layer& layer, const Settings& s)
{
    layer.setParameters (s.amount, s.tone, s.smooth, s.bloom, s.duck, s.voicing);
    layer.setIntoVerb (s.into);
}

// Tone bursts with gaps on the reverb pair, an impulse and a burst on the delay pair.
float verbInput (int n, double sr)
{
    const int period = (int) (0.25 * sr);
    if (n % period >= period / 2)
        return 0.0f;
    return 0.4f * (float) std::sin (2.0 * 3.141592653589793 * 330.0 * n / sr)
         + 0.2f * (float) std::sin (2.0 * 3.141592653589793 * 2900.0 * n / sr);
}

float delayInput (int n, double sr)
{
    if (n == (int) (0.1 * sr))
        return 0.9f;
    const int period = (int) (0.4 * sr);
    return n % period < period / 8 ? 0.3f * (float) std::sin (2.0 * 3.141592653589793 * 700.0 * n / sr) : 0.0f;
}

// Blooms that open, hold, close partly and reopen; the duck comes and goes.
void blooms (int n, double sr, float& B, float& V, float& Dv)
{
    const double t = n / sr;
    B = (float) std::clamp (t * 2.0, 0.0, 1.0);
    V = t > 1.2 && t < 1.5 ? 0.3f : 1.0f;
    Dv = t > 0.8 && t < 0.9 ? 1.0f : 0.0f;
}

struct Pair
{
    ShimmerLayer lanes;
    ReferenceShimmer scalar;
    float worst = 0.0f;

    void prepare (double sr, const Settings& s)
    {
        lanes.prepare (sr);
        scalar.prepare (sr);
        apply (lanes, s);
        apply (scalar, s);
    }

    void set (const Settings& s)
    {
        apply (lanes, s);
        apply (scalar, s);
    }

    void process (float dL, float dR, float vL, float vR, float B, float V, float Dv)
    {
        float aL = vL, aR = vR, bL = vL, bR = vR;
        lanes.processSample (dL, dR, aL, aR, B, V, Dv);
        scalar.processSample (dL, dR, bL, bR, B, V, Dv);
        worst = std::max ({ worst, std::abs (aL - bL), std::abs (aR - bR),
                            std::abs (lanes.getShimmerReturn() - scalar.getShimmerReturn()),
                            std::abs (lanes.getLastOutput() - scalar.getLastOutput()) });
        if (! (std::isfinite (aL) && std::isfinite (bL)))
            worst = std::max (worst, std::isnan (aL) == std::isnan (bL) ? 0.0f : 1.0f);
    }

    void idle (float B, float V, float Dv)
    {
        lanes.idleSample (B, V, Dv);
        scalar.idleSample (B, V, Dv);
        worst = std::max ({ worst, std::abs (lanes.getGate() - scalar.getGate()),
                            std::abs (lanes.getDuckGain() - scalar.getDuckGain()),
                            lanes.isIdle() == scalar.isIdle() ? 0.0f : 1.0f });
    }

    void play (int from, int count, double sr, float level = 1.0f)
    {
        for (int n = from; n < from + count; ++n)
        {
            float B, V, Dv;
            blooms (n, sr, B, V, Dv);
            const float v = level * verbInput (n, sr);
            const float d = level * delayInput (n, sr);
            process (d, 0.8f * d, v, -0.7f * v, B, V, Dv);
        }
    }
};

const Settings everyVoicing[] {
    { 45.0f, 0.0f, 60.0f, 50.0f, 80.0f, ShimmerLayer::velvet, 70.0f },
    { 80.0f, -40.0f, 20.0f, 100.0f, 60.0f, ShimmerLayer::choir, 0.0f },
    { 100.0f, 30.0f, 100.0f, 80.0f, 100.0f, ShimmerLayer::halo, 100.0f },
    { 60.0f, 100.0f, 0.0f, 0.0f, 80.0f, ShimmerLayer::glass, 40.0f },
    { 100.0f, -100.0f, 75.0f, 100.0f, 0.0f, ShimmerLayer::air, 70.0f },
};
} // namespace

TEST (ShimmerLanes, EveryVoicingGivesTheScalarLayersSamplesOnBurstsImpulsesAndSilence)
{
    mt::ScopedFlushDenormals ftz;
    for (const double sr : { 48000.0, 44100.0, 96000.0 })
        for (const auto& s : everyVoicing)
        {
            Pair pair;
            pair.prepare (sr, s);
            const int length = (int) (2.0 * sr);
            pair.play (0, length, sr);
            // silence processed sample by sample while the tail rings on
            for (int n = 0; n < (int) (0.5 * sr); ++n)
                pair.process (0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            EXPECT_LE (pair.worst, bound) << "voicing " << s.voicing << " at " << sr;
        }
}

// The slowest LFO takes about 24 s a cycle; over 20 s every LFO passes each power of two below 1
// and wraps, where the rotation has to be set again from the phase.
TEST (ShimmerLanes, ModulatedVoicingsKeepTheScalarLayersSamplesWhileEveryLfoPassesEachPowerOfTwoAndWraps)
{
    mt::ScopedFlushDenormals ftz;
    const double sr = 48000.0;
    for (const int voicing : { (int) ShimmerLayer::choir, (int) ShimmerLayer::halo })
    {
        auto s = everyVoicing[voicing];
        s.into = 70.0f;
        Pair pair;
        pair.prepare (sr, s);
        const int length = (int) (20.0 * sr);
        for (int n = 0; n < length; n += (int) sr)
            pair.play (n, (int) sr, sr, n % (int) (3.0 * sr) == 0 ? 1.0f : 0.25f);
        EXPECT_LE (pair.worst, bound) << "voicing " << voicing;
    }
}

TEST (ShimmerLanes, ChangingVoicingOrSettingsMidwayKeepsEachVoicesGrainsWhereTheScalarLayerHasThem)
{
    mt::ScopedFlushDenormals ftz;
    const double sr = 48000.0;
    Pair pair;
    pair.prepare (sr, everyVoicing[0]);
    const int block = 4801; // not a multiple of anything the layer steps by
    int n = 0;
    for (int round = 0; round < 3; ++round)
        for (const auto& s : everyVoicing)
        {
            pair.set (s);
            pair.play (n, block, sr);
            n += block;
        }
    EXPECT_LE (pair.worst, bound);

    pair.lanes.reset();
    pair.scalar.reset();
    pair.play (0, block, sr);
    EXPECT_LE (pair.worst, bound) << "after a reset";
}

TEST (ShimmerLanes, SilentSamplesTakenTogetherLeaveTheLayerWhereOneAtATimeWould)
{
    mt::ScopedFlushDenormals ftz;
    const double sr = 48000.0;
    for (const auto& s : everyVoicing)
    {
        Pair pair;
        pair.prepare (sr, s);
        int n = 0;
        pair.play (n, (int) sr, sr);
        n += (int) sr;

        // blooms that keep moving, then hold long enough for the followers to settle
        for (int k = 0; k < (int) (0.2 * sr); ++k)
            pair.idle (1.0f - (float) k / (float) (0.2 * sr), 1.0f, k % 500 < 50 ? 1.0f : 0.0f);
        for (int k = 0; k < (int) (3.0 * sr); ++k)
            pair.idle (0.0f, 1.0f, 0.0f);
        // a new block's settings while still asleep, then more silence and a wake
        pair.set (s);
        for (int k = 0; k < 1000; ++k)
            pair.idle (0.0f, 1.0f, 0.0f);
        pair.play (n, (int) (0.5 * sr), sr);
        n += (int) (0.5 * sr);

        // asleep across a change of voicing: each voice's grains must come back in step
        for (int k = 0; k < 20000; ++k)
            pair.idle (1.0f, 1.0f, 0.0f);
        pair.set (everyVoicing[(s.voicing + 2) % 5]);
        for (int k = 0; k < 7000; ++k)
            pair.idle (1.0f, 1.0f, 0.0f);
        pair.set (s);
        for (int k = 0; k < 333; ++k)
            pair.idle (1.0f, 1.0f, 1.0f);
        pair.play (n, (int) (0.5 * sr), sr);
        EXPECT_LE (pair.worst, bound) << "voicing " << s.voicing;
    }
}

TEST (ShimmerLanes, TurnedDownTheLayerIdlesAndWakesLikeTheScalarLayer)
{
    mt::ScopedFlushDenormals ftz;
    const double sr = 48000.0;
    auto s = everyVoicing[2];
    Pair pair;
    pair.prepare (sr, s);
    pair.play (0, (int) sr, sr);
    s.amount = 0.0f;
    pair.set (s);
    for (int k = 0; k < (int) (4.0 * sr); ++k)
        pair.process (0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_TRUE (pair.lanes.isIdle());
    for (int k = 0; k < 30000; ++k)
        pair.idle (0.0f, 0.0f, 0.0f);
    s.amount = 70.0f;
    pair.set (s);
    for (int k = 0; k < 30000; ++k)
        pair.idle (k < 10000 ? 0.0f : 1.0f, 1.0f, 0.0f);
    pair.play ((int) sr, (int) sr, sr);
    EXPECT_LE (pair.worst, bound);
}

// Before anything reaches the grain ring the layer skips its work; once the gate opens it must
// carry on with the grains, LFOs and rings exactly where the scalar layer, which ran every
// sample, has them, also across silent stretches, new settings and a reset. A NaN heard while
// the gate is shut reaches the rings as it does in the scalar layer.
TEST (ShimmerLanes, HeardWithTheGateShutAfterAResetTheLayerWakesWhereTheScalarLayerIs)
{
    mt::ScopedFlushDenormals ftz;
    const double sr = 48000.0;
    for (const auto& s : everyVoicing)
    {
        Pair pair;
        pair.prepare (sr, s);
        for (int round = 0; round < 2; ++round)
        {
            int n = 0;
            auto shut = [&] (int count) {
                for (int k = 0; k < count; ++k, ++n)
                {
                    const float v = verbInput (n, sr), d = delayInput (n, sr);
                    pair.process (d, 0.8f * d, v, -0.7f * v, 0.0f, 1.0f, k % 700 < 90 ? 1.0f : 0.0f);
                }
            };
            shut (7919);
            for (int k = 0; k < 3001; ++k)
                pair.idle (0.0f, 1.0f, 0.0f);
            shut (1237);
            pair.set (everyVoicing[(s.voicing + 1) % 5]);
            shut (2203);
            pair.set (s);
            shut (577);
            EXPECT_EQ (pair.lanes.getLastOutput(), 0.0f);
            // the blooms open: the cloud starts from the same grains and rings
            pair.play (n, (int) (0.6 * sr), sr);
            EXPECT_LE (pair.worst, bound) << "voicing " << s.voicing << " round " << round;
            EXPECT_GT (std::abs (pair.lanes.getLastOutput()) + std::abs (pair.lanes.getShimmerReturn()), 0.0f);
            pair.lanes.reset();
            pair.scalar.reset();
        }
    }

    Pair pair;
    pair.prepare (sr, everyVoicing[0]);
    pair.process (0.1f, 0.1f, 0.2f, 0.2f, 0.0f, 1.0f, 0.0f);
    pair.process (0.0f, 0.0f, std::nanf (""), 0.0f, 0.0f, 1.0f, 0.0f);
    pair.play (100, 2000, sr);
    EXPECT_TRUE (std::isnan (pair.lanes.getLastOutput()));
    EXPECT_TRUE (std::isnan (pair.scalar.getLastOutput()));
}
