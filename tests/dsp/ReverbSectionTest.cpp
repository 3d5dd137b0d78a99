#include "dsp/TestSignals.h"
#include "reverb/ReverbSection.h"
#include "dsp/Noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using namespace morvane;

namespace
{
const char* const typeNames[] = { "Plate", "Shimmer", "Room", "Dark Verb", "Air" };

// The plug-in parameters the section reads once per block (defaults as the plug-in ships).
struct Knobs
{
    int type = 0;
    float sizePct = 45.0f, escapePct = 40.0f, dampPct = 55.0f, preMs = 15.0f;
};

void block (ReverbSection& s, const Knobs& k)
{
    s.updateBlock (k.type, k.sizePct, k.escapePct, k.dampPct, k.preMs);
}

struct Stereo
{
    std::vector<float> left, right;
    int guardEvents = 0;
};

// Runs `total` samples of `input` (silence after its end) as the processor would: one
// updateBlock per block of `blockSize`, one processSample per sample.
Stereo run (ReverbSection& s, const Knobs& k, const std::vector<float>& input, int total, int blockSize = 256)
{
    Stereo out { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
    for (int i = 0; i < total; ++i)
    {
        if (i % blockSize == 0)
            block (s, k);
        const float x = i < (int) input.size() ? input[(size_t) i] : 0.0f;
        out.guardEvents += s.processSample (x, out.left[(size_t) i], out.right[(size_t) i]) ? 1 : 0;
    }
    return out;
}

int firstNonZero (const Stereo& o)
{
    for (size_t i = 0; i < o.left.size(); ++i)
        if (o.left[i] != 0.0f || o.right[i] != 0.0f)
            return (int) i;
    return -1;
}

// A vocal-like feed: noise phrases of 300 ms with 20 ms edges, 250 ms apart.
std::vector<float> phrases (double rate, int count, float amplitude)
{
    const int phrase = (int) (0.3 * rate), gap = (int) (0.25 * rate), edge = (int) (0.02 * rate);
    auto noise = test::whiteNoise (count * (phrase + gap), amplitude, 777u);
    for (int p = 0; p < count; ++p)
        for (int i = 0; i < phrase + gap; ++i)
        {
            float g = 0.0f;
            if (i < phrase)
                g = std::min ({ 1.0f, (float) i / (float) edge, (float) (phrase - i) / (float) edge });
            noise[(size_t) (p * (phrase + gap) + i)] *= g;
        }
    return noise;
}
} // namespace

TEST (ReverbSection, DerivedControlsFollowTheKnobsWithinTheirRanges)
{
    struct Case
    {
        int type;
        float sizePct, escapePct, dampPct, preMs;
        int expectType;
        float expectSize, expectDamping, expectPre;
    };
    const Case cases[] = {
        { 0, 45, 40, 55, 15, 0, 0.55f, 0.55f, 15.0f },
        { 4, 100, 100, 100, 250, 4, 1.0f, 1.0f, 250.0f }, // escape cannot push the size past 1
        { 2, 0, 0, 0, 0, 2, 0.0f, 0.0f, 0.5f },            // no pre-delay acts as 0.5 ms
        { 9, 120, 0, 140, 400, 4, 1.0f, 1.0f, 250.0f },
        { -3, -10, -40, -5, -20, 0, 0.0f, 0.0f, 0.5f },
        { 1, 30, 80, 25, 60, 1, 0.5f, 0.25f, 60.0f },
    };

    for (const auto& c : cases)
    {
        ReverbSection s;
        s.prepare (48000.0);
        s.updateBlock (c.type, c.sizePct, c.escapePct, c.dampPct, c.preMs);
        EXPECT_EQ (s.getCurrentType(), c.expectType);
        EXPECT_FLOAT_EQ (s.getSize(), c.expectSize);
        EXPECT_FLOAT_EQ (s.getDamping(), c.expectDamping);
        EXPECT_FLOAT_EQ (s.getPreDelayMs(), c.expectPre);
    }
}

// The size knob spans each type's decay range: "Plate" about 1.14 to 5.13 s, "Shimmer" 1.71 to
// 10.8 s (before its octave share), "Air" 1.55 to 11.7 s; "Dark Verb" decays 1.3 times "Room".
TEST (ReverbSection, SizeSpansEachTypesDecayRange)
{
    struct Case
    {
        float sizePct;
        double plate, shimmer, air;
    };
    for (const auto& c : { Case { 0.0f, 1.14, 1.71, 1.55 }, Case { 100.0f, 5.13, 10.78, 11.7 } })
    {
        SCOPED_TRACE (c.sizePct);
        ReverbSection s;
        s.prepare (48000.0);
        for (int type = 0; type < ReverbSection::numTypes; ++type)
            s.updateBlock (type, c.sizePct, 0.0f, 55.0f, 15.0f);
        // Every type was current once, so every engine holds this block's settings.
        EXPECT_NEAR (s.getPlate().decaySeconds(), c.plate, 0.01);
        EXPECT_NEAR (s.getShimmer().decaySeconds(), c.shimmer, 0.01);
        EXPECT_NEAR (1.2 * std::pow (12.5, s.getAir().getDecayExponent()), c.air, 0.05);
        EXPECT_FLOAT_EQ (s.getRoom().getDecayScale(), 1.0f);
        EXPECT_FLOAT_EQ (s.getDark().getDecayScale(), 1.3f);
    }
}

TEST (ReverbSection, PrepareKeepsTheTypeAndStartsFromSilence)
{
    ReverbSection s;
    s.prepare (44100.0);
    Knobs k;
    k.type = 4;
    const auto before = run (s, k, test::whiteNoise (4410, 0.5f), 44100);
    ASSERT_GT (test::rms (before.left.data() + 40000, 4100), 1e-4);

    s.prepare (96000.0);
    EXPECT_EQ (s.getCurrentType(), 4);
    EXPECT_EQ (s.getPreviousType(), -1);
    EXPECT_FLOAT_EQ (s.getAir().getInputLowCut(), 240.0f);
    EXPECT_FLOAT_EQ (s.getCrossfadeStep(), (float) (1.0 / (0.06 * 96000.0)));

    const auto after = run (s, k, {}, 9600);
    EXPECT_EQ (test::peakAbs (after.left.data(), 9600), 0.0f);
    EXPECT_EQ (test::peakAbs (after.right.data(), 9600), 0.0f);
}

// The onset of an impulse moves with the pre-delay, up to each type's own limit.
TEST (ReverbSection, PreDelayStopsAtEachTypesLimit)
{
    const double rate = 48000.0;
    const float limits[] = { 118.0f, 148.0f, 250.0f, 250.0f, 250.0f };
    const auto click = test::impulse (1);

    for (int type = 0; type < ReverbSection::numTypes; ++type)
    {
        SCOPED_TRACE (typeNames[type]);
        auto onsetAt = [&] (float preMs)
        {
            ReverbSection s;
            s.prepare (rate);
            Knobs k;
            k.type = type;
            k.preMs = preMs;
            block (s, k);
            s.resetAll();
            return firstNonZero (run (s, k, click, (int) (0.7 * rate)));
        };

        const int reference = onsetAt (0.5f);
        ASSERT_GE (reference, 0);
        EXPECT_EQ (onsetAt (0.0f), reference);
        for (float pre : { 60.0f, 130.0f, 160.0f, 250.0f })
        {
            const float expectedMs = std::min (pre, limits[type]) - 0.5f;
            const float measuredMs = (float) (onsetAt (pre) - reference) * 1000.0f / (float) rate;
            EXPECT_NEAR (measuredMs, expectedMs, 0.25f) << "pre-delay " << pre << " ms";
        }
    }
}

TEST (ReverbSection, SelectingTheCurrentTypeAgainChangesNothing)
{
    const auto input = phrases (48000.0, 2, 0.3f);
    ReverbSection often, seldom;
    often.prepare (48000.0);
    seldom.prepare (48000.0);
    Knobs k;
    k.type = 2;
    block (often, k);
    block (seldom, k);
    often.resetAll();
    seldom.resetAll();

    const auto a = run (often, k, input, 60000, 64);
    const auto b = run (seldom, k, input, 60000, 8192);
    EXPECT_EQ (often.getPreviousType(), -1);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

// Mid-tail switch from "Plate" to "Shimmer": the output is the old engine's tail times cos and a
// freshly reset new engine times sin, over 60 ms, then the new engine alone.
TEST (ReverbSection, ATypeChangeCrossfadesWithEqualPowerOver60ms)
{
    const double rate = 48000.0;
    const int fade = (int) (0.06 * rate);
    const auto input = test::whiteNoise (48000, 0.3f);
    const int switchAt = 24000, blockSize = 240;

    Knobs plateKnobs, shimmerKnobs;
    shimmerKnobs.type = 1;

    ReverbSection mixed, oldOnly, newOnly;
    for (auto* s : { &mixed, &oldOnly, &newOnly })
        s->prepare (rate);
    block (newOnly, shimmerKnobs);
    newOnly.resetAll();

    std::vector<float> head (input.begin(), input.begin() + switchAt);
    run (mixed, plateKnobs, head, switchAt, blockSize);
    run (oldOnly, plateKnobs, head, switchAt, blockSize);

    std::vector<float> rest (input.begin() + switchAt, input.end());
    const int n = (int) rest.size();
    const auto oldOut = run (oldOnly, plateKnobs, rest, n, blockSize);
    const auto newOut = run (newOnly, shimmerKnobs, rest, n, blockSize);
    const auto out = run (mixed, shimmerKnobs, rest, n, blockSize);

    EXPECT_EQ (mixed.getPreviousType(), -1);
    int fadeEnd = -1;
    for (int i = 0; i < n; ++i)
    {
        const double t = std::min (1.0, (double) i / (0.06 * rate));
        const double a = t * 3.14159265358979 / 2.0;
        const double expectL = std::cos (a) * oldOut.left[(size_t) i] + std::sin (a) * newOut.left[(size_t) i];
        const double expectR = std::cos (a) * oldOut.right[(size_t) i] + std::sin (a) * newOut.right[(size_t) i];
        ASSERT_NEAR (out.left[(size_t) i], expectL, 2e-4) << "sample " << i;
        ASSERT_NEAR (out.right[(size_t) i], expectR, 2e-4) << "sample " << i;
        if (fadeEnd < 0 && i > 0 && out.left[(size_t) i] == newOut.left[(size_t) i] && out.right[(size_t) i] == newOut.right[(size_t) i])
            fadeEnd = i;
    }
    EXPECT_NEAR (fadeEnd, fade, 1);
    EXPECT_GT (test::rms (oldOut.left.data() + fade / 2, 100), 1e-3); // the old tail was still ringing
}

// "Plate" -> "Shimmer", then "Room" 20 ms later: the shimmer engine (fading in) becomes the one
// fading out and the plate stops contributing at once.
TEST (ReverbSection, ASecondChangeDropsTheEngineThatWasFadingOut)
{
    const double rate = 48000.0;
    const auto input = test::whiteNoise (40000, 0.3f);
    const int firstSwitch = 24000, secondSwitch = firstSwitch + 960, blockSize = 240;

    Knobs plateKnobs, shimmerKnobs, roomKnobs;
    shimmerKnobs.type = 1;
    roomKnobs.type = 2;

    ReverbSection mixed, shimmerOnly, roomOnly;
    for (auto* s : { &mixed, &shimmerOnly, &roomOnly })
        s->prepare (rate);
    block (shimmerOnly, shimmerKnobs);
    shimmerOnly.resetAll();
    block (roomOnly, roomKnobs);
    roomOnly.resetAll();

    auto slice = [&] (int from, int to) { return std::vector<float> (input.begin() + from, input.begin() + to); };
    run (mixed, plateKnobs, slice (0, firstSwitch), firstSwitch, blockSize);
    run (mixed, shimmerKnobs, slice (firstSwitch, secondSwitch), secondSwitch - firstSwitch, blockSize);
    run (shimmerOnly, shimmerKnobs, slice (firstSwitch, secondSwitch), secondSwitch - firstSwitch, blockSize);
    EXPECT_EQ (mixed.getPreviousType(), 0);

    const int n = 6000;
    const auto rest = slice (secondSwitch, secondSwitch + n);
    const auto out = run (mixed, roomKnobs, rest, n, blockSize);
    EXPECT_EQ (mixed.getPreviousType(), -1);
    const auto shimmerOut = run (shimmerOnly, shimmerKnobs, rest, n, blockSize);
    const auto roomOut = run (roomOnly, roomKnobs, rest, n, blockSize);

    for (int i = 0; i < n; ++i)
    {
        const double a = std::min (1.0, (double) i / (0.06 * rate)) * 3.14159265358979 / 2.0;
        const double expectL = std::cos (a) * shimmerOut.left[(size_t) i] + std::sin (a) * roomOut.left[(size_t) i];
        ASSERT_NEAR (out.left[(size_t) i], expectL, 2e-4) << "sample " << i;
    }
}

TEST (ReverbSection, ANaNFromTheEngineSilencesOneSampleAndRestartsClean)
{
    const double rate = 48000.0;
    const auto input = test::whiteNoise (48000, 0.3f);
    Knobs k;

    ReverbSection s, fresh;
    s.prepare (rate);
    fresh.prepare (rate);
    block (fresh, k);
    run (s, k, std::vector<float> (input.begin(), input.begin() + 24000), 24000);

    block (s, k);
    block (fresh, k);
    // A NaN reaching the engine (as from a faulty send) poisons it; the guard catches it where it leaves.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    float L = 1.0f, R = 1.0f;
    EXPECT_TRUE (s.processSample (nan, L, R));
    EXPECT_EQ (L, 0.0f);
    EXPECT_EQ (R, 0.0f);

    // From the next sample on the section sounds like one that was never fed before, until a second
    // fault in the same block, which is silenced (for the rest of the block) without another reset.
    for (int i = 24001; i < 24200; ++i)
    {
        float fl, fr;
        fresh.processSample (input[(size_t) i], fl, fr);
        EXPECT_FALSE (s.processSample (i == 24100 ? nan : input[(size_t) i], L, R));
        EXPECT_EQ (L, i >= 24100 ? 0.0f : fl) << "sample " << i;
        EXPECT_EQ (R, i >= 24100 ? 0.0f : fr) << "sample " << i;
    }

    block (s, k); // a new block clears the latch
    EXPECT_TRUE (s.processSample (nan, L, R));
}

// A NaN arriving with the input (a faulty shimmer return, say) poisons the engine; the guard
// catches it where it leaves, once, and every type starts over from silence.
TEST (ReverbSection, ANaNInTheInputIsCaughtOnceAndEveryTypeRecovers)
{
    const double rate = 44100.0;
    for (int type = 0; type < ReverbSection::numTypes; ++type)
    {
        SCOPED_TRACE (typeNames[type]);
        Knobs k;
        k.type = type;
        ReverbSection s;
        s.prepare (rate);
        auto input = test::whiteNoise (22050, 0.3f);
        input[2000] = std::numeric_limits<float>::quiet_NaN();
        const auto out = run (s, k, input, 44100, 44100);
        EXPECT_EQ (out.guardEvents, 1);
        EXPECT_TRUE (test::allFinite (out.left));
        EXPECT_TRUE (test::allFinite (out.right));
        EXPECT_GT (test::rms (out.left.data() + 30000, 10000), 1e-5); // the restarted tail sounds
    }
}

TEST (ReverbSection, RoutingValuesReachTheInput)
{
    struct Case
    {
        const char* what;
        float inL, inR, voice, sendDelay, sendDry, reverse, shimmerReturn, expected;
    };
    const Case cases[] = {
        { "dry send, voice absent", 0.4f, 0.2f, 0.0f, 0.0f, 0.85f, 0.0f, 0.0f, 0.85f * 0.3f },
        { "dry send, voice present", 0.4f, 0.2f, 1.0f, 0.0f, 0.85f, 0.0f, 0.0f, 0.85f * 0.25f * 0.3f },
        { "dry send, voice half", 0.4f, 0.2f, 0.5f, 0.0f, 0.4f, 0.0f, 0.0f, 0.4f * 0.625f * 0.3f },
        { "delay routing: only reverse and return", 0.4f, 0.2f, 0.0f, 0.0f, 0.0f, 0.2f, -0.1f, 0.3f - 0.1f },
        { "everything", -0.6f, 0.2f, 0.2f, 0.45f, 0.4f, -0.1f, 0.05f, 0.4f * 0.85f * -0.2f - 0.15f + 0.05f },
    };
    for (const auto& c : cases)
    {
        ReverbSection s;
        s.prepare (48000.0);
        EXPECT_NEAR (s.assembleInput (0.0f, 0.0f, c.inL, c.inR, c.voice, c.sendDelay, c.sendDry, c.reverse, c.shimmerReturn),
                     c.expected, 1e-6f)
            << c.what;
    }
}

// The delay send gain follows |(dL + dR) / 2| through a 30 ms / 450 ms follower: 1.66 while the
// repeats are quiet, 1.0 once the follower passes 1/3.
TEST (ReverbSection, DelaySendIsBoostedWhileTheRepeatsAreQuiet)
{
    const double rate = 48000.0;
    ReverbSection s;
    s.prepare (rate);

    const float quiet = 0.001f, loud = 0.5f;
    auto gainFor = [] (double env) { return 0.45 + 0.55 * (1.0 + 1.2 * (1.0 - std::min (3.0 * env, 1.0))); };
    // Feeds n samples of one level and returns the send gain seen in the input of the last one.
    auto feed = [&] (float level, int n)
    {
        float x = 0.0f;
        for (int i = 0; i < n; ++i)
            x = s.assembleInput (level, level, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
        return x / (2.0f * level);
    };
    auto ms = [&] (double t) { return (int) std::lround (t * 0.001 * rate); };

    EXPECT_NEAR (feed (quiet, ms (1000)), gainFor (quiet), 1e-4);
    EXPECT_NEAR (feed (quiet, 1), 1.658, 1e-3);

    // Rising: e(t) = quiet + (loud - quiet)(1 - exp(-t / 30 ms)).
    double elapsed = 0.0;
    for (double t : { 5.0, 20.0, 30.0, 40.0, 100.0 })
    {
        const float g = feed (loud, ms (t - elapsed));
        elapsed = t;
        const double env = quiet + (loud - quiet) * (1.0 - std::exp (-t / 30.0));
        EXPECT_NEAR (g, gainFor (env), 2e-3) << "rising, " << t << " ms";
    }
    EXPECT_FLOAT_EQ (feed (loud, 1), 1.0f);

    // Falling from about 0.5: e(t) = quiet + (e0 - quiet) exp(-t / 450 ms).
    const double e0 = quiet + (loud - quiet) * (1.0 - std::exp (-(100.0 + 1000.0 / rate) / 30.0));
    elapsed = 0.0;
    for (double t : { 100.0, 180.0, 300.0, 800.0, 3000.0 })
    {
        const float g = feed (quiet, ms (t - elapsed));
        elapsed = t;
        const double env = quiet + (e0 - quiet) * std::exp (-t / 450.0);
        EXPECT_NEAR (g, gainFor (env), 2e-3) << "falling, " << t << " ms";
    }
}

// Thirty seconds of full-level noise on every input, with the size, escape and damping knobs at
// their corners: no sample may go non-finite or trip the guard, and the tail must fall 60 dB below
// the level it reached within the decay the type is built for. One test per type and sample rate.
class ReverbSectionAtRate : public testing::TestWithParam<std::tuple<int, double>>
{
};

TEST_P (ReverbSectionAtRate, ThirtySecondsOfLoudNoiseStayBoundedAndDecayToSilence)
{
    test::ScopedFlushDenormals noDenormals;
    const int type = std::get<0> (GetParam());
    const double rate = std::get<1> (GetParam());
    constexpr double noiseSeconds = 30.0;
    // Longest designed decay per type at full size and damping, seconds.
    const double longestDecay[] = { 5.2, 10.8, 6.0, 7.8, 13.5 };

    struct Corner
    {
        float sizePct, escapePct, dampPct;
    };
    const Corner corners[] = { { 0, 0, 0 }, { 0, 0, 100 }, { 100, 100, 0 }, { 100, 100, 100 } };

    for (const auto& corner : corners)
        {
            SCOPED_TRACE (testing::Message() << typeNames[type] << " at " << rate << " Hz, size " << corner.sizePct
                                             << ", damping " << corner.dampPct);
            Knobs k { type, corner.sizePct, corner.escapePct, corner.dampPct, 250.0f };
            ReverbSection s;
            s.prepare (rate);

            Lcg32 noise;
            noise.state = 99u;
            const int blockSize = 512;
            const int noiseBlocks = (int) (noiseSeconds * rate) / blockSize;
            double loudEnergy = 0.0;
            int loudCount = 0;
            float peak = 0.0f;
            bool finite = true, guard = false;
            for (int b = 0; b < noiseBlocks; ++b)
            {
                block (s, k);
                for (int i = 0; i < blockSize; ++i)
                {
                    const float x = s.assembleInput (noise.next(), noise.next(), noise.next(), noise.next(), 0.0f,
                                                     0.45f, 0.4f, 0.0f, 0.0f);
                    float L, R;
                    guard |= s.processSample (x, L, R);
                    finite &= std::isfinite (L) && std::isfinite (R);
                    peak = std::max ({ peak, std::abs (L), std::abs (R) });
                    if (b >= noiseBlocks / 2)
                    {
                        loudEnergy += (double) L * L + (double) R * R;
                        ++loudCount;
                    }
                }
            }
            ASSERT_TRUE (finite);
            ASSERT_FALSE (guard);
            EXPECT_LE (peak, 6.0f);
            const double loudRms = std::sqrt (loudEnergy / loudCount);
            ASSERT_GT (loudRms, 1e-3);

            // Silence in 100 ms windows until the window level is 60 dB down.
            const int window = (int) (0.1 * rate);
            const int maxWindows = (int) ((1.3 * longestDecay[type] + 0.5) / 0.1);
            double lastRms = loudRms;
            int w = 0;
            for (; w < maxWindows && lastRms > 1e-3 * loudRms; ++w)
            {
                double e = 0.0;
                for (int i = 0; i < window; ++i)
                {
                    if (i % blockSize == 0)
                        block (s, k);
                    float L, R;
                    s.processSample (s.assembleInput (0, 0, 0, 0, 0, 0.45f, 0.4f, 0, 0), L, R);
                    e += (double) L * L + (double) R * R;
                }
                lastRms = std::sqrt (e / window);
            }
            EXPECT_LE (lastRms, 1e-3 * loudRms) << "still " << 20 * std::log10 (lastRms / loudRms) << " dB after "
                                                << w * 0.1 << " s";
            if (rate == 48000.0 && corner.sizePct == 100 && corner.dampPct == 100)
                std::printf ("%-9s loud rms %.3f peak %.3f, -60 dB after %.1f s\n", typeNames[type], loudRms, peak,
                             w * 0.1);
        }
}

INSTANTIATE_TEST_SUITE_P (TypesAndRates, ReverbSectionAtRate,
                          testing::Combine (testing::Range (0, (int) ReverbSection::numTypes),
                                            testing::Values (44100.0, 48000.0, 96000.0, 192000.0)),
                          [] (const auto& info)
                          {
                              return "type" + std::to_string (std::get<0> (info.param)) + "_"
                                     + std::to_string ((int) std::get<1> (info.param)) + "Hz";
                          });

// Loudness of each type relative to "Plate" on the same phrases at the default knobs; printed for
// the level-matching figures, not asserted.
TEST (ReverbSection, TypeLevelsAgainstPlateOnVocalPhrases)
{
    test::ScopedFlushDenormals noDenormals;
    const double rate = 48000.0;
    const auto input = phrases (rate, 4, 0.5f);
    const int phrasesEnd = (int) input.size();
    const int total = phrasesEnd + (int) (2.0 * rate);

    double plateAll = 0.0, plateTail = 0.0;
    for (int type = 0; type < ReverbSection::numTypes; ++type)
    {
        Knobs k;
        k.type = type;
        ReverbSection s;
        s.prepare (rate);
        block (s, k);
        s.resetAll();
        const auto out = run (s, k, input, total);
        const double all = std::hypot (test::rms (out.left.data(), total), test::rms (out.right.data(), total));
        const double tail = std::hypot (test::rms (out.left.data() + phrasesEnd, total - phrasesEnd),
                                        test::rms (out.right.data() + phrasesEnd, total - phrasesEnd));
        if (type == 0)
        {
            plateAll = all;
            plateTail = tail;
        }
        std::printf ("%-9s whole %+.1f dB, tail after the last phrase %+.1f dB (relative to Plate)\n", typeNames[type],
                     20 * std::log10 (all / plateAll), 20 * std::log10 (tail / plateTail));
        EXPECT_GT (all, 0.0);
    }
}

namespace
{
// What process() must equal: the engines one frame at a time with each frame's input known, the
// shimmer layer's return joining the next frame's input.
struct FrameByFrame
{
    ReverbSection& s;
    void step (float in, float reverse, float delayL, float delayR, const ThrowControl& c, float& L, float& R)
    {
        const float x = in + s.shimmerLayer().getShimmerReturn();
        if (s.processSample (x, L, R))
            s.shimmerLayer().reset();
        L += 0.6f * reverse;
        R += 0.6f * reverse;
        s.shimmerLayer().processSample (delayL, delayR, L, R, c.delayBloom, c.reverbBloom, c.reverbDuck);
    }
};

ThrowControl controlAt (int i)
{
    // The cloud opens and closes with the throw's blooms, so its return comes and goes.
    const bool open = (i / 9000) % 2 == 1;
    ThrowControl c {};
    c.delayBloom = open ? 0.9f : 0.0f;
    c.reverbBloom = open ? 1.0f : 0.1f;
    c.reverbDuck = open ? 0.0f : 0.6f;
    return c;
}
} // namespace

TEST (ReverbSection, BlocksWithTheShimmerReturnGiveTheSamplesOfFramesWithTheirInputKnown)
{
    // Every type, pre-delays from nothing (a frame at a time) to long (whole pieces ahead of the
    // input), a type change mid-run (a crossfade between two engines giving pieces together), and
    // blocks of every length up to the short block.
    struct Case
    {
        int type, nextType;
        float preMs;
    };
    const Case cases[] = { { 0, 0, 15.0f }, { 1, 1, 30.0f }, { 2, 3, 5.0f }, { 3, 3, 0.0f }, { 4, 0, 40.0f },
                           { 0, 4, 0.03f }, { 4, 2, 0.06f }, { 1, 0, 0.0f } };
    const auto noise = test::whiteNoise (48000, 0.5f);
    for (const auto& tc : cases)
    {
        ReverbSection blocks, frames;
        for (auto* s : { &blocks, &frames })
        {
            s->prepare (48000.0);
            s->shimmerLayer().setParameters (60.0f, 20.0f, 50.0f, 70.0f, 40.0f, 2);
            s->shimmerLayer().setIntoVerb (90.0f);
        }
        FrameByFrame reference { frames };
        float maxDiff = 0.0f, peak = 0.0f;
        int i = 0;
        for (int blockIndex = 0; i < 48000; ++blockIndex)
        {
            const int n = std::min (1 + blockIndex % kShortBlock, 48000 - i);
            Knobs k;
            k.type = i < 24000 ? tc.type : tc.nextType;
            k.preMs = tc.preMs;
            float in[kShortBlock], rev[kShortBlock], dL[kShortBlock], dR[kShortBlock];
            ThrowControl c[kShortBlock];
            float outL[kShortBlock], outR[kShortBlock], engineIn[kShortBlock], cloud[kShortBlock];
            for (int j = 0; j < n; ++j)
            {
                const float x = (i + j) % 12000 < 4000 ? noise[(size_t) (i + j)] : 0.0f;
                in[j] = x;
                rev[j] = 0.1f * x;
                dL[j] = 0.5f * x;
                dR[j] = -0.3f * x;
                c[j] = controlAt (i + j);
            }
            block (blocks, k);
            block (frames, k);
            blocks.process (in, rev, dL, dR, c, outL, outR, engineIn, cloud, n);
            for (int j = 0; j < n; ++j)
            {
                float L, R;
                reference.step (in[j], rev[j], dL[j], dR[j], c[j], L, R);
                maxDiff = std::max ({ maxDiff, std::abs (L - outL[j]), std::abs (R - outR[j]) });
                peak = std::max (peak, std::abs (L));
            }
            i += n;
        }
        EXPECT_GT (peak, 0.01f) << typeNames[tc.type];
        EXPECT_EQ (maxDiff, 0.0f) << typeNames[tc.type] << " to " << typeNames[tc.nextType] << ", pre-delay "
                                  << tc.preMs << " ms";
    }
}
