// How the delay section sounds under plain signals: no splices under a tone, loops that always die
// away, and the same sound at every sample rate.
#include "delay/DelayHost.h"
#include "delay/TapeEcho.h"
#include "delay/TapeWitness.h"
#include "delay/VaultDelay.h"
#include "reverb/ReverbSection.h"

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

namespace
{
// A machine on its own at a rate, fed a steady level so that any gain it applies shows directly.
template <typename Machine>
std::vector<float> steadyThrough (double sr, const float (&values)[8], double seconds, float level = 0.2f)
{
    test::ScopedFlushDenormals ftz;
    auto m = std::make_unique<Machine>();
    m->prepare (sr);
    m->setParameters (values);
    std::vector<float> out ((size_t) (seconds * sr));
    for (auto& y : out)
    {
        float r = 0.0f;
        m->processFrame (level, level, y, r);
    }
    return out;
}

struct Dips
{
    double perSecond = 0.0;
    double meanWidthMs = 0.0; // time spent below the halfway mark of each dip
};

// Dips of a steady signal: each fall below `enter` x the steady level, re-armed above `leave` x it.
Dips findDips (const std::vector<float>& x, double sr, double settleSeconds, float enter, float leave)
{
    const auto from = (size_t) (settleSeconds * sr);
    float steady = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        steady = std::max (steady, x[i]);
    int count = 0;
    bool inDip = false;
    size_t start = 0, below = 0;
    float deepest = steady;
    std::vector<size_t> starts;
    double widthSum = 0.0;
    int widths = 0;
    for (size_t i = from; i < x.size(); ++i)
    {
        if (! inDip && x[i] < enter * steady)
        {
            inDip = true;
            ++count;
            start = i;
            deepest = x[i];
        }
        else if (inDip)
        {
            deepest = std::min (deepest, x[i]);
            if (x[i] > leave * steady)
            {
                inDip = false;
                // width at half depth
                const float half = 0.5f * (steady + deepest);
                below = 0;
                for (size_t k = start > 200 ? start - 200 : 0; k < i; ++k)
                    below += x[k] < half ? 1 : 0;
                widthSum += 1000.0 * (double) below / sr;
                ++widths;
            }
        }
    }
    Dips d;
    d.perSecond = count / ((double) (x.size() - from) / sr);
    d.meanWidthMs = widths > 0 ? widthSum / widths : 0.0;
    return d;
}
} // namespace

TEST (DelaySound, TapeDropoutsAndDriftKicksKeepTheirRateAndShapeAtEveryRate)
{
    // "Reel Echo" at full Character drops out about twice a second at 48 kHz
    const float echo[8] = { 10.0f, 0.0f, 0.55f, 1.0f, 0.0f, 0.5f, 0.0f, 1.0f };
    // "Tape Witness" at Movement 0 and Character 0 kicks once a second; its level dips with each kick
    const float witness[8] = { 10.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 1.0f };

    Dips echo48, witness48;
    for (const double sr : { 48000.0, 44100.0, 96000.0 })
    {
        const auto e = findDips (steadyThrough<TapeEcho> (sr, echo, 40.0), sr, 0.5, 0.8f, 0.97f);
        const auto w = findDips (steadyThrough<TapeWitness> (sr, witness, 20.0), sr, 0.5, 0.97f, 0.995f);
        if (sr == 48000.0)
        {
            echo48 = e;
            witness48 = w;
            EXPECT_NEAR (e.perSecond, 1.92, 0.5);
            EXPECT_NEAR (w.perSecond, 1.0, 0.1);
            continue;
        }
        EXPECT_NEAR (e.perSecond, echo48.perSecond, 0.25 * echo48.perSecond) << sr;
        EXPECT_NEAR (e.meanWidthMs, echo48.meanWidthMs, 0.1 * echo48.meanWidthMs) << sr;
        EXPECT_NEAR (w.perSecond, witness48.perSecond, 0.1) << sr;
        EXPECT_NEAR (w.meanWidthMs, witness48.meanWidthMs, 0.05 * witness48.meanWidthMs) << sr;
    }
}

TEST (DelaySound, VaultDelayHoldsAndWobblesAtTheSameFrequenciesAtEveryRate)
{
    for (const float character : { 0.35f, 1.0f })
    {
        for (const float movement : { 0.2f, 1.0f })
        {
            const float v[8] = { 300.0f, 0.3f, 0.45f, character, movement, 0.5f, 0.0f, 1.0f };
            double holdHz48 = 0.0, wobbleHz48 = 0.0;
            for (const double sr : { 48000.0, 44100.0, 96000.0, 192000.0 })
            {
                VaultDelay m;
                m.prepare (sr);
                m.setParameters (v);
                const double holdHz = sr / m.getHoldPeriod();
                const double wobbleHz = sr / m.getWobblePeriod();
                if (sr == 48000.0)
                {
                    holdHz48 = holdHz;
                    wobbleHz48 = wobbleHz;
                    EXPECT_NEAR (holdHz, 57600.0 - 51600.0 * character, 1.0);
                    continue;
                }
                EXPECT_NEAR (holdHz, holdHz48, 1e-3 * holdHz48) << sr;
                EXPECT_NEAR (wobbleHz, wobbleHz48, 0.01 * wobbleHz48) << sr;
            }
        }
    }
}

TEST (DelaySound, ATimeSweepUnderAToneBendsTheRepeatsWithoutAClick)
{
    // 200 to 600 ms in two seconds while a tone plays: the repeats glide in pitch, no splice per block
    const double sr = 48000.0;
    const auto in = test::toneBurst (sr, 1000.0, 0.25f, 3.5, 4.0);
    for (int type = 0; type < 6; ++type)
    {
        const auto r = runHost (sr, aloneAt (type, 40.0f), in, [&] (int first, DelayBlockParams& p)
        {
            const double t = first / sr;
            p.delayMs = (float) (200.0 + 400.0 * std::clamp ((t - 1.0) / 2.0, 0.0, 1.0));
        });
        for (const auto* channel : { &r.outL, &r.outR })
            EXPECT_GT (cleanMarginDb (*channel, sr, (size_t) (0.5 * sr)), 40.0) << "type " << type;
    }
}

TEST (ReverbSound, ASizeSweepUnderAToneGlidesThroughTheLinesWithoutAClick)
{
    // SIZE from 0 to 100 % in two seconds while a tone rings: the lines bend, they do not splice.
    // The shimmer type is measured against its own steady sound, as it makes octaves above 4 kHz.
    const double sr = 48000.0;
    const auto in = test::toneBurst (sr, 1000.0, 0.1f, 3.5, 4.0);
    struct Margin
    {
        double db;
        float high;
    };
    auto margin = [&] (int type, const std::function<float (double)>& sizeAt)
    {
        test::ScopedFlushDenormals ftz;
        auto section = std::make_unique<ReverbSection>();
        section->prepare (sr);
        std::vector<float> outL (in.size()), outR (in.size());
        for (size_t i = 0; i < in.size(); ++i)
        {
            if (i % 480 == 0)
                section->updateBlock (type, sizeAt ((double) i / sr), 0.0f, 50.0f, 20.0f);
            section->processSample (in[i], outL[i], outR[i]);
        }
        Margin m { 1000.0, 0.0f };
        for (const auto* channel : { &outL, &outR })
        {
            m.db = std::min (m.db, cleanMarginDb (*channel, sr, (size_t) (0.5 * sr)));
            const auto high = test::highPass8 (*channel, sr, 4000.0);
            for (size_t i = (size_t) (0.5 * sr); i < high.size(); ++i)
                m.high = std::max (m.high, std::abs (high[i]));
        }
        return m;
    };
    for (int type = 0; type < ReverbSection::numTypes; ++type)
    {
        const auto swept = margin (type, [] (double t) { return (float) (100.0 * std::clamp ((t - 1.0) / 2.0, 0.0, 1.0)); });
        if (type == ReverbSection::shimmerType)
        {
            const float steady = std::max (margin (type, [] (double) { return 0.0f; }).high,
                                           margin (type, [] (double) { return 100.0f; }).high);
            EXPECT_LT (swept.high, 2.0f * steady);
        }
        else
        {
            EXPECT_GT (swept.db, 40.0) << "type " << type;
        }
    }
}
