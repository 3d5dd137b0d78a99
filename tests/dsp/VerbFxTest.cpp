#include "reverb/VerbFx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using morvane::VerbFx;

namespace
{
struct Click
{
    int before; // samples before the reverb-open sample (0 = the open sample itself)
    float amplitude;
};

// Writes `length` samples of history with clicks at the given distances before the last one,
// then marks the last one as the reverb-open moment.
void writeClicksAndOpen (VerbFx& fx, int length, const std::vector<Click>& clicks)
{
    for (int n = 0; n < length; ++n)
    {
        const int before = length - 1 - n;
        float x = 0.0f;
        for (const auto& c : clicks)
            if (c.before == before)
                x = c.amplitude;
        fx.writeHistory (x);
    }
    fx.onReverbOpen();
}

// Runs the replay for `samples` samples while the history keeps receiving `liveInput`; returns
// every non-zero reverse sample as (samples since the open, value).
std::vector<std::pair<int, float>> replay (VerbFx& fx, int samples, float liveInput = 0.0f)
{
    std::vector<std::pair<int, float>> hits;
    for (int i = 0; i < samples; ++i)
    {
        if (i > 0)
            fx.writeHistory (liveInput);
        const float r = fx.reverseSample();
        if (r != 0.0f)
            hits.emplace_back (i, r);
    }
    return hits;
}

float weight (int i, double sr)
{
    const int length = (int) std::floor (0.7 * sr);
    const float progress = (float) i / (float) length;
    const float fade = std::min (1.0f, (float) (length - i) / (float) (0.03 * sr));
    return fade * progress * progress;
}
} // namespace

class VerbFxReverseAtRate : public ::testing::TestWithParam<double>
{
};

TEST_P (VerbFxReverseAtRate, ReplaysTheLastPointSevenSecondsBackwardsWithAQuadraticSwellAndFade)
{
    const double sr = GetParam();
    const int length = (int) std::floor (0.7 * sr);
    const int fadeStart = length - (int) std::ceil (0.03 * sr);

    VerbFx fx;
    fx.prepare (sr);
    fx.updateBlock (VerbFx::normal); // the history runs in every mode
    EXPECT_EQ (fx.getHistoryLength(), (int) std::floor (2.0 * sr) + 8);

    const std::vector<Click> clicks {
        { 0, 0.9f },                        // the open sample: replayed first, with weight 0
        { (int) (0.10 * sr), 0.5f },
        { (int) (0.35 * sr), -0.8f },
        { fadeStart + 200, 1.0f },          // inside the closing 30 ms fade
        { length - 1, 0.7f },               // the oldest replayed sample
        { length + 5, 1.0f },               // just beyond the 0.7 s window: never replayed
        { (int) (1.5 * sr), 1.0f },
    };
    const int historyLength = (int) (1.8 * sr);
    for (int n = 0; n < historyLength - 1; ++n)
    {
        const int before = historyLength - 1 - n;
        float x = 0.0f;
        for (const auto& c : clicks)
            if (c.before == before)
                x = c.amplitude;
        fx.writeHistory (x);
    }
    fx.updateBlock (VerbFx::reverse); // chosen just before the moment
    fx.writeHistory (clicks[0].amplitude);
    fx.onReverbOpen();
    EXPECT_TRUE (fx.isReplaying());

    // Fresh clicks arriving during the replay must not be heard in it.
    const auto hits = replay (fx, length + (int) (0.2 * sr), 1.0f);
    EXPECT_FALSE (fx.isReplaying());

    const std::vector<int> expectedAt { (int) (0.10 * sr), (int) (0.35 * sr), fadeStart + 200, length - 1 };
    const std::vector<float> amplitude { 0.5f, -0.8f, 1.0f, 0.7f };
    ASSERT_EQ (hits.size(), expectedAt.size());
    for (size_t k = 0; k < hits.size(); ++k)
    {
        EXPECT_EQ (hits[k].first, expectedAt[k]) << "click " << k;
        EXPECT_NEAR (hits[k].second, amplitude[k] * weight (expectedAt[k], sr), 1e-5f) << "click " << k;
    }
    // The swell is quadratic: at 0.35 s (half way) a click comes back at a quarter of its level.
    EXPECT_NEAR (hits[1].second, -0.8f * 0.25f, 2e-3f);
    // The oldest sample falls at the very end of the fade.
    EXPECT_LT (std::abs (hits[3].second), 0.7f * 1.5f / (float) (0.03 * sr));
}

INSTANTIATE_TEST_SUITE_P (Rates, VerbFxReverseAtRate, ::testing::Values (44100.0, 48000.0, 96000.0));

TEST (VerbFx, ReverseOfASteadyInputSwellsQuadraticallyThenFadesOverThirtyMilliseconds)
{
    const double sr = 48000.0;
    VerbFx fx;
    fx.prepare (sr);
    fx.updateBlock (VerbFx::reverse);
    for (int n = 0; n < (int) sr; ++n)
        fx.writeHistory (1.0f);
    fx.onReverbOpen();

    std::vector<float> out;
    for (int i = 0; i < (int) sr; ++i)
    {
        fx.writeHistory (1.0f);
        out.push_back (fx.reverseSample());
    }

    const int length = 33600; // 0.7 s
    const int fade = 1440;    // 30 ms
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_NEAR (out[length / 2], 0.25f, 1e-5f);
    EXPECT_NEAR (out[length / 4], 0.0625f, 1e-5f);
    // Loudest right where the fade begins, then linearly down to nothing at 0.7 s.
    const auto peak = std::max_element (out.begin(), out.end()) - out.begin();
    EXPECT_NEAR ((double) peak, length - fade, 1.0);
    const float midFade = (float) (length - fade / 2) / (float) length;
    EXPECT_NEAR (out[(size_t) (length - fade / 2)], 0.5f * midFade * midFade, 1e-4f);
    EXPECT_GT (out[(size_t) length - 1], 0.0f);
    EXPECT_LT (out[(size_t) length - 1], 1.0f / fade + 1e-6f);
    for (size_t i = (size_t) length; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
}

TEST (VerbFx, ASecondOpenRestartsTheReplayFromItsOwnAnchor)
{
    const double sr = 48000.0;
    const int length = 33600;
    const int gap = 19200; // 0.4 s between the two reverb-open moments

    VerbFx fx;
    fx.prepare (sr);
    fx.updateBlock (VerbFx::reverse);
    // One click 0.5 s before the second open, i.e. 0.1 s before the first.
    writeClicksAndOpen (fx, (int) sr, { { 4800, 1.0f } });

    const auto first = replay (fx, gap);
    ASSERT_EQ (first.size(), 1u);
    EXPECT_EQ (first[0].first, 4800);

    fx.writeHistory (0.0f);
    fx.onReverbOpen();
    EXPECT_EQ (fx.getReverseIndex(), 0);

    const auto second = replay (fx, length + 100);
    ASSERT_EQ (second.size(), 1u);
    EXPECT_EQ (second[0].first, gap + 4800);
    EXPECT_NEAR (second[0].second, weight (gap + 4800, sr), 1e-6f);
    EXPECT_FALSE (fx.isReplaying());
}

TEST (VerbFx, LeavingReverseMidReplayLetsItFinishButTheNextOpenStopsIt)
{
    const double sr = 48000.0;
    const int length = 33600;
    const std::vector<Click> clicks { { 12000, 1.0f }, { 30000, 1.0f } };

    // Switched to "Normal" after 0.1 s: both clicks still come back, and it ends on time.
    {
        VerbFx fx;
        fx.prepare (sr);
        fx.updateBlock (VerbFx::reverse);
        writeClicksAndOpen (fx, (int) sr, clicks);
        auto hits = replay (fx, 4800);
        fx.updateBlock (VerbFx::normal);
        for (int i = 4800; i < length + 10; ++i)
        {
            fx.writeHistory (0.0f);
            if (fx.reverseSample() != 0.0f)
                hits.emplace_back (i, 0.0f);
        }
        ASSERT_EQ (hits.size(), 2u);
        EXPECT_EQ (hits[0].first, 12000);
        EXPECT_EQ (hits[1].first, 30000);
        EXPECT_FALSE (fx.isReplaying());
    }

    // A throw in "Gated" 0.2 s later ends the running replay at once.
    {
        VerbFx fx;
        fx.prepare (sr);
        fx.updateBlock (VerbFx::reverse);
        writeClicksAndOpen (fx, (int) sr, clicks);
        replay (fx, 9600);
        fx.updateBlock (VerbFx::gated);
        fx.writeHistory (0.0f);
        fx.onReverbOpen();
        EXPECT_FALSE (fx.isReplaying());
        EXPECT_TRUE (replay (fx, length).empty());
    }

    // Opens in the other modes never start one.
    for (int mode : { VerbFx::normal, VerbFx::gated, VerbFx::swell })
    {
        VerbFx fx;
        fx.prepare (sr);
        fx.updateBlock (mode);
        writeClicksAndOpen (fx, (int) sr, clicks);
        EXPECT_FALSE (fx.isReplaying()) << mode;
        EXPECT_TRUE (replay (fx, length).empty()) << mode;
    }
}

TEST (VerbFx, GatedClosesInTwentyMillisecondsWhenTheReverbBloomFallsThroughPointThree)
{
    const double sr = 48000.0;
    VerbFx fx;
    fx.prepare (sr);
    fx.updateBlock (VerbFx::gated);

    auto run = [&] (int samples, float bloom) {
        float l = 0.0f;
        for (int i = 0; i < samples; ++i)
        {
            float L = 1.0f, R = -1.0f; // the tail underneath keeps sounding
            fx.applyShape (L, R, bloom);
            EXPECT_EQ (L, -R);
            l = L;
        }
        return l;
    };

    EXPECT_NEAR (run (48, 0.9f), 1.0f - std::exp (-1.0f), 0.01f);   // opens in about 1 ms
    EXPECT_GT (run (480, 0.31f), 0.999f);
    EXPECT_NEAR (run (960, 0.3f), std::exp (-1.0f), 0.01f);          // exactly 0.3 is closed
    EXPECT_LT (run (3840, 0.1f), 0.01f);                             // 100 ms after the fall
    EXPECT_LT (fx.getGate(), 0.01f);

    // Other modes leave the pair alone and the gate where it stood.
    fx.updateBlock (VerbFx::normal);
    float L = 0.5f, R = 0.25f;
    const float held = fx.getGate();
    fx.applyShape (L, R, 1.0f);
    EXPECT_EQ (L, 0.5f);
    EXPECT_EQ (R, 0.25f);
    EXPECT_EQ (fx.getGate(), held);
}

TEST (VerbFx, SwellRampsUpSquaredOverPointSixSecondsFromEveryReverbOpen)
{
    const double sr = 48000.0;
    VerbFx fx;
    fx.prepare (sr);
    fx.updateBlock (VerbFx::swell);

    auto gainAfter = [&] (int samples) {
        float L = 1.0f, R = 1.0f;
        for (int i = 0; i < samples; ++i)
        {
            L = R = 1.0f;
            fx.applyShape (L, R, 0.0f);
        }
        return L;
    };

    EXPECT_EQ (gainAfter (1), 1.0f); // no throw yet: open

    fx.onReverbOpen();
    EXPECT_NEAR (gainAfter (14400), 0.25f, 1e-3f);  // 0.3 s: half way, squared
    EXPECT_NEAR (gainAfter (14400), 1.0f, 1e-3f);   // 0.6 s
    EXPECT_EQ (gainAfter (4800), 1.0f);             // and stays there

    // An open in another mode restarts the ramp, which then waits at 0 until "Swell" resumes it.
    fx.updateBlock (VerbFx::normal);
    fx.onReverbOpen();
    EXPECT_EQ (gainAfter (9600), 1.0f); // "Normal" passes the pair unchanged
    EXPECT_EQ (fx.getSwellRamp(), 0.0f);
    fx.updateBlock (VerbFx::swell);
    EXPECT_NEAR (gainAfter (7200), 0.0625f, 1e-3f);
}

TEST (VerbFx, ClearHistoryAbandonsTheReplayAndStartsTheShapesClosed)
{
    const double sr = 48000.0;
    VerbFx fx;
    fx.prepare (sr);
    fx.updateBlock (VerbFx::gated);
    float L = 1.0f, R = 1.0f;
    for (int i = 0; i < 480; ++i)
        fx.applyShape (L, R, 1.0f);
    fx.updateBlock (VerbFx::reverse);
    writeClicksAndOpen (fx, (int) sr, { { 9600, 1.0f }, { 20000, 1.0f } });
    replay (fx, 100);

    fx.clearHistory();
    EXPECT_FALSE (fx.isReplaying());
    EXPECT_EQ (fx.reverseSample(), 0.0f);
    EXPECT_EQ (fx.getGate(), 0.0f);
    EXPECT_EQ (fx.getSwellRamp(), 0.0f);

    // The old clicks are gone from the history.
    fx.writeHistory (0.0f);
    fx.onReverbOpen();
    EXPECT_TRUE (replay (fx, 33600).empty());

    fx.updateBlock (VerbFx::swell);
    L = R = 1.0f;
    fx.applyShape (L, R, 1.0f);
    EXPECT_LT (L, 1e-8f);
}
