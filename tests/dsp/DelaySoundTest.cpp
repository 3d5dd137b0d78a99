// How the delay section sounds under plain signals: no splices under a tone, loops that always die
// away, and the same sound at every sample rate.
#include "delay/DelayHost.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace morvane;

namespace
{
struct Pair
{
    std::vector<float> sendL, sendR, outL, outR;
};

using Hook = std::function<void (int firstSample, DelayBlockParams&)>;

Pair runHost (double sr, DelayBlockParams p, const std::vector<float>& in, const Hook& hook = {})
{
    test::ScopedFlushDenormals ftz;
    auto host = std::make_unique<DelayHost>();
    host->prepare (sr);
    const int n = (int) in.size();
    const int block = 480;
    Pair r { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n), std::vector<float> ((size_t) n),
             std::vector<float> ((size_t) n) };
    for (int start = 0; start < n; start += block)
    {
        p.numSamples = std::min (block, n - start);
        if (hook)
            hook (start, p);
        host->updateBlock (p);
        for (int i = start; i < start + p.numSamples; ++i)
        {
            const auto k = (size_t) i;
            host->processSample (in[k], false, r.sendL[k], r.sendR[k], r.outL[k], r.outR[k]);
        }
    }
    return r;
}

DelayBlockParams aloneAt (int type, float feedbackPct)
{
    DelayBlockParams p;
    p.delayType = type;
    p.delaySync = kSyncFree;
    p.delayMs = 350.0f;
    p.feedbackPct = feedbackPct;
    p.charAmountPct = 0.0f;
    p.routing = 0;
    return p;
}

// Peak of what a signal holds above 4 kHz, in dB under the signal's own peak, from `fromSample` on.
double cleanMarginDb (const std::vector<float>& x, double sr, size_t fromSample)
{
    const auto high = test::highPass8 (x, sr, 4000.0);
    float peak = 0.0f, highPeak = 0.0f;
    for (size_t i = fromSample; i < x.size(); ++i)
    {
        peak = std::max (peak, std::abs (x[i]));
        highPeak = std::max (highPeak, std::abs (high[i]));
    }
    return 20.0 * std::log10 (peak / std::max (highPeak, 1.0e-12f));
}
} // namespace

// "Vault Delay" is left out on purpose: it is the dirty sampler, whose word-length crush and
// sample hold put grit above 4 kHz on every repeat by design (about 21 dB under the repeat).
TEST (DelaySound, EveryCleanDelayTypeAloneLeavesNothingAboveFourKilohertzWithin40DbOfTheRepeat)
{
    const double sr = 48000.0;
    const auto in = test::toneBurst (sr, 1000.0, 0.25f, 1.0, 6.0);
    for (int type = 0; type < 6; ++type)
    {
        const auto r = runHost (sr, aloneAt (type, 40.0f), in);
        for (const auto* channel : { &r.outL, &r.outR })
            EXPECT_GT (cleanMarginDb (*channel, sr, (size_t) (0.2 * sr)), 40.0) << "type " << type;
    }
}

TEST (DelaySound, WithoutInputEveryDelayTypeAt95PercentFeedbackKeepsFallingToItsNoiseFloor)
{
    // the dub zone at its strongest: high feedback, ESCAPE 40, "Delay > Verb", nobody singing
    const double sr = 48000.0;
    const int window = (int) (5 * sr);
    const int windows = 6;
    auto burst = test::whiteNoise ((int) sr + windows * window, 0.5f);
    std::fill (burst.begin() + (long) sr, burst.end(), 0.0f);
    const std::vector<float> silence (burst.size(), 0.0f);

    auto windowDb = [&] (const Pair& r, int k)
    {
        const size_t from = (size_t) sr + (size_t) k * (size_t) window;
        double acc = 0.0;
        for (size_t i = from; i < from + (size_t) window; ++i)
            acc += 0.5 * ((double) r.sendL[i] * r.sendL[i] + (double) r.sendR[i] * r.sendR[i]);
        return 10.0 * std::log10 (acc / window + 1.0e-30);
    };

    for (int type = 0; type < kNumDelayTypes; ++type)
    {
        DelayBlockParams p;
        p.delayType = type;
        p.delaySync = kSyncFree;
        p.delayMs = 250.0f;
        p.feedbackPct = 95.0f;
        p.escapePct = 40.0f;
        p.routing = 2;
        const auto r = runHost (sr, p, burst);
        // the machine's own hiss and hum, heard with the same settings and no input at all
        const double floorDb = windowDb (runHost (sr, p, silence), windows - 1);
        double previous = windowDb (r, 0);
        for (int k = 1; k < windows; ++k)
        {
            const double now = windowDb (r, k);
            if (now > floorDb + 1.0)
                EXPECT_LT (now, previous - 0.5) << "type " << type << ", window " << k;
            else
                EXPECT_LT (now, floorDb + 1.0) << "type " << type << ", window " << k;
            previous = now;
        }
        EXPECT_LT (windowDb (r, windows - 1), windowDb (r, 0) - 20.0) << "type " << type;
    }
}
