#include <gtest/gtest.h>

#include "delay/ColdRack.h"
#include "delay/MuLaw.h"
#include "delay/PedalDigital.h"
#include "delay/SampleHold.h"
#include "delay/VaultDelay.h"
#include "delay/VaultWobble.h"
#include "dsp/TestSignals.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace morvane;

namespace
{
constexpr double kRate = 48000.0;
constexpr float kPiF = 3.14159265358979f;

// Knob settings by name; each machine puts them in its own vector order.
struct Knobs
{
    float time = 100.0f, feedback = 0.0f, tone = 0.5f, character = 0.0f;
    float movement = 0.0f, width = 0.0f, duck = 0.0f, mix = 1.0f;
};

struct MachineKind
{
    std::string name;
    std::function<std::unique_ptr<DelayMachine>()> make;
    bool mixBeforeDuck;       // PedalDigital: Mix at 6, Duck at 7
    float toneFlat;           // Tone at which the output shaping passes the tap unchanged
    int minDelay;             // samples
    double ringSeconds;       // ring = extra + trunc(ringSeconds x rate)
    int ringExtra;
    float duckM, duckK;       // input ducker constants
    float movementDepthSeconds; // largest read-position swing of the first echo at Movement 1
    // Undoes the output stage at Character 0, Width 0: recovers the tap from one output sample.
    float (*unwrap) (float);
};

std::vector<MachineKind> kinds()
{
    return {
        { "PedalDigital", [] { return std::make_unique<PedalDigital>(); }, true, 1.0f / 1.8f, 1, 2.5, 4, 4.0f, 0.9995f,
          0.004f, [] (float y) { return y; } },
        { "ColdRack", [] { return std::make_unique<ColdRack>(); }, false, 1.0f / 1.6f, 2, 3.0, 8, 2.6f, 0.99965f,
          0.003f, [] (float y) { return std::atanh (y); } },
        { "VaultDelay", [] { return std::make_unique<VaultDelay>(); }, false, 1.0f / 1.3f, 2, 3.0, 8, 2.6f, 0.99965f,
          0.0025f, [] (float y) { return std::atanh (std::atanh (y)); } },
    };
}

std::array<float, 8> vectorFor (const MachineKind& kind, const Knobs& k)
{
    if (kind.mixBeforeDuck)
        return { k.time, k.feedback, k.tone, k.character, k.movement, k.width, k.mix, k.duck };
    return { k.time, k.feedback, k.tone, k.character, k.movement, k.width, k.duck, k.mix };
}

// Clean settings: no crush colour, no movement, mono output, flat tone.
Knobs clean (const MachineKind& kind, float timeMs, float feedback = 0.0f)
{
    Knobs k;
    k.time = timeMs;
    k.feedback = feedback;
    k.tone = kind.toneFlat;
    return k;
}

struct Stereo
{
    std::vector<float> l, r;
};

std::unique_ptr<DelayMachine> prepared (const MachineKind& kind, const Knobs& knobs, double rate = kRate)
{
    auto m = kind.make();
    m->prepare (rate);
    const auto v = vectorFor (kind, knobs);
    m->setParameters (v.data());
    m->reset();
    return m;
}

Stereo run (DelayMachine& m, const std::vector<float>& inL, const std::vector<float>& inR, int length)
{
    Stereo out { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    for (int n = 0; n < length; ++n)
    {
        const float l = n < (int) inL.size() ? inL[(size_t) n] : 0.0f;
        const float r = n < (int) inR.size() ? inR[(size_t) n] : 0.0f;
        m.processFrame (l, r, out.l[(size_t) n], out.r[(size_t) n]);
    }
    return out;
}

Stereo runMono (DelayMachine& m, const std::vector<float>& in, int length) { return run (m, in, in, length); }

int samplesFor (double ms) { return (int) std::lround (ms * 0.001 * kRate); }

float peakIn (const std::vector<float>& x, int from, int to)
{
    from = std::max (from, 0);
    to = std::min (to, (int) x.size());
    return to > from ? test::peakAbs (x.data() + from, to - from) : 0.0f;
}

int argMaxAbs (const std::vector<float>& x, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
            best = i;
    return best;
}

double muLawDomain (double x) { return std::log1p (255.0 * std::abs (x)) / std::log (256.0); }
} // namespace

// ---------------------------------------------------------------------------------------------

TEST (MuLawCrush, QuantisesInTheCompandedDomainAndClipsBeyondFullScale)
{
    const float level1of2 = 15.0f / 255.0f; // 256^(1/2) = 16
    struct Case
    {
        float x, levels, expected;
    };
    const Case cases[] = {
        { 0.0f, 2.0f, 0.0f },
        { 0.01f, 2.0f, 0.0f },           // 0.228 x 2 rounds to 0
        { 0.03f, 2.0f, level1of2 },      // 0.389 x 2 rounds to 1
        { -0.03f, 2.0f, -level1of2 },
        { 0.5f, 2.0f, 1.0f },
        { level1of2, 32768.0f, level1of2 }, // exactly on the grid of every power of two
        { 1.0f, 2.0f, 1.0f },
        { 1.5f, 2.0f, 1.0f },            // clipped to full scale first
        { -7.0f, 32.0f, -1.0f },
        // 1 x 2.5 = 2.5 exactly: the half goes away from zero to 3, so q = 1.2 (half-to-even gives 0.8)
        { 1.0f, 2.5f, (float) ((std::pow (256.0, 1.2) - 1.0) / 255.0) },
        { -1.0f, 2.5f, (float) (-(std::pow (256.0, 1.2) - 1.0) / 255.0) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (muLawCrush (c.x, c.levels), c.expected, 1.0e-5f * std::max (1.0f, std::abs (c.expected)))
            << "x " << c.x << " levels " << c.levels;

    // At 16 bits the error stays within half a step of the companded grid.
    for (float x : { 0.3f, -0.71f, 0.0042f })
    {
        const double step = 1.0 / 32768.0;
        EXPECT_LE (std::abs (muLawDomain (muLawCrush (x, 32768.0f)) - muLawDomain (x)), 0.5 * step + 1.0e-7);
        EXPECT_NE (muLawCrush (x, 32768.0f), x);
    }
}

TEST (FastMuLawCrush, TakesTheSameGridStepAsTheLibraryPathWithin5e7)
{
    // A dense sweep over and beyond full scale, small signals down to the smallest grid step,
    // and the exact halves (1 x 2.5 lands on 2.5) where only the library path can decide.
    std::vector<float> xs;
    for (int i = -120000; i <= 120000; ++i)
        xs.push_back ((float) i * 1.0e-5f + 3.0e-9f * (float) (i % 7));
    for (float a = 1.0e-9f; a < 1.0f; a *= 1.013f)
    {
        xs.push_back (a);
        xs.push_back (-a);
    }
    for (const float levels : { 2.0f, 2.5f, 64.0f, 4096.0f, 16384.0f, 32768.0f })
        for (const float x : xs)
        {
            const float exact = muLawCrush (x, levels);
            const float fast = fastMuLawCrush (x, levels);
            ASSERT_NEAR (fast, exact, 5.0e-7f * std::abs (exact)) << "x " << x << " levels " << levels;
            ASSERT_EQ (std::signbit (fast), std::signbit (exact)) << "x " << x << " levels " << levels;
        }
    EXPECT_EQ (fastMuLawCrush (-1.0f, 2.5f), muLawCrush (-1.0f, 2.5f));
    EXPECT_TRUE (std::isnan (fastMuLawCrush (std::numeric_limits<float>::quiet_NaN(), 32768.0f)));
}

TEST (MuLawLevels, BitDepthFollowsCharacterPerMachine)
{
    struct Case
    {
        float k, character;
        int bits;
    };
    const Case cases[] = {
        // Digital Pedal, k = 10
        { 10.0f, 0.0f, 16 }, { 10.0f, 0.2f, 14 }, { 10.0f, 0.5f, 11 }, { 10.0f, 1.0f, 6 },
        // Cold Rack, k = 3.5: 12.5 at Character 1 rounds away to 13
        { 3.5f, 0.0f, 16 }, { 3.5f, 0.3f, 15 }, { 3.5f, 0.5f, 14 }, { 3.5f, 1.0f, 13 },
        // Vault Delay, k = 8
        { 8.0f, 0.0f, 16 }, { 8.0f, 0.35f, 13 }, { 8.0f, 0.5f, 12 }, { 8.0f, 1.0f, 8 },
        // clamped to 2..16
        { 10.0f, 2.0f, 2 }, { 10.0f, -1.0f, 16 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (muLawLevels (c.k, c.character), std::ldexp (1.0f, c.bits - 1)) << "k " << c.k << " character " << c.character;
}

// ---------------------------------------------------------------------------------------------

TEST (DigitalMachines, ImpulseReturnsAtTheDelayTimeWithInterpolation)
{
    const float a = 0.5f;
    for (const auto& kind : kinds())
    {
        SCOPED_TRACE (kind.name);
        {
            auto m = prepared (kind, clean (kind, 100.0f));
            const auto out = runMono (*m, test::impulse (1, a), 4900);
            const int d = samplesFor (100.0);
            EXPECT_NEAR (peakIn (out.l, 0, d), 0.0f, 0.0f);
            EXPECT_NEAR (kind.unwrap (out.l[(size_t) d]), a, 1.0e-4f);
            EXPECT_NEAR (peakIn (out.l, d + 1, 4900), 0.0f, 1.0e-6f);
            EXPECT_EQ (out.l, out.r);
        }
        {
            // 10.25 samples: three quarters on sample 10, a quarter on sample 11.
            auto m = prepared (kind, clean (kind, (float) (10.25 / kRate * 1000.0)));
            const auto out = runMono (*m, test::impulse (1, a), 20);
            EXPECT_NEAR (kind.unwrap (out.l[10]), 0.75f * a, 2.0e-4f);
            EXPECT_NEAR (kind.unwrap (out.l[11]), 0.25f * a, 2.0e-4f);
            EXPECT_EQ (out.l[9], 0.0f);
            EXPECT_EQ (out.l[12], 0.0f);
        }
    }
}

TEST (DigitalMachines, TimeIsLimitedToTheRing)
{
    for (const auto& kind : kinds())
    {
        SCOPED_TRACE (kind.name);
        const int ring = kind.ringExtra + (int) (kind.ringSeconds * kRate);
        struct Case
        {
            float timeMs;
            int expectedDelay;
        };
        const Case cases[] = {
            { 0.0f, kind.minDelay },
            { (float) (0.5 / kRate * 1000.0), kind.minDelay }, // half a sample
            { -50.0f, kind.minDelay },
            { 2000.0f, samplesFor (2000.0) },
            { 100000.0f, ring - 4 },
        };
        for (const auto& c : cases)
        {
            auto m = prepared (kind, clean (kind, c.timeMs));
            const int length = c.expectedDelay + 50;
            const auto out = runMono (*m, test::impulse (1, 0.5f), length);
            EXPECT_EQ (argMaxAbs (out.l, 0, length), c.expectedDelay) << "time " << c.timeMs;
            EXPECT_NEAR (kind.unwrap (out.l[(size_t) c.expectedDelay]), 0.5f, 1.0e-4f) << "time " << c.timeMs;
        }
    }
}

TEST (DigitalMachines, ModulatedTapsNeverReadAcrossTheWriteHead)
{
    // The shortest time with the widest spread and deepest movement: every tap stays between one
    // sample and the oldest sample, so a click is heard once near the start and never again
    // as a ghost from the far end of the ring.
    for (const auto& kind : kinds())
    {
        SCOPED_TRACE (kind.name);
        Knobs knobs { 0.0f, 0.0f, kind.toneFlat, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f };
        auto m = prepared (kind, knobs);
        const int ring = kind.ringExtra + (int) (kind.ringSeconds * kRate);
        const std::vector<float> pulse (4, 0.5f);
        const auto out = runMono (*m, pulse, ring + samplesFor (50.0));
        EXPECT_GT (peakIn (out.l, 0, samplesFor (20.0)) + peakIn (out.r, 0, samplesFor (20.0)), 0.01f);
        EXPECT_LT (peakIn (out.l, samplesFor (100.0), (int) out.l.size()), 1.0e-6f);
        EXPECT_LT (peakIn (out.r, samplesFor (100.0), (int) out.r.size()), 1.0e-6f);
    }
}

TEST (DigitalMachines, RepeatsDecayAtTheFeedback)
{
    // A Hann-windowed 1 kHz burst sits well inside every loop filter, so each repeat keeps
    // the feedback share of the energy of the one before (less a few percent of filtering).
    const int time = samplesFor (100.0);
    const int burst = samplesFor (20.0);
    std::vector<float> in ((size_t) burst);
    for (int n = 0; n < burst; ++n)
        in[(size_t) n] = 0.1f * std::sin (2.0f * kPiF * 1000.0f * (float) n / (float) kRate)
                         * 0.5f * (1.0f - std::cos (2.0f * kPiF * (float) n / (float) burst));

    for (const auto& kind : kinds())
    {
        SCOPED_TRACE (kind.name);
        // 3.0 is beyond the range and plays as 0.95.
        for (float feedback : { 0.3f, 0.8f, 3.0f })
        {
            const float expected = std::min (feedback, 0.95f);
            auto m = prepared (kind, clean (kind, 100.0f, feedback));
            const auto out = runMono (*m, in, 4 * time + time / 2);
            double repeat[4];
            for (int k = 1; k <= 3; ++k)
            {
                std::vector<float> tap;
                for (int n = k * time - time / 5; n < k * time + time / 2; ++n)
                    tap.push_back (kind.unwrap (out.l[(size_t) n]));
                repeat[k] = test::rms (tap.data(), (int) tap.size());
            }
            EXPECT_NEAR (repeat[1], test::rms (in.data(), burst) * std::sqrt ((double) burst / (0.7 * time)), 1.0e-4);
            for (int k = 2; k <= 3; ++k)
            {
                const double ratio = repeat[k] / repeat[k - 1];
                EXPECT_GT (ratio, 0.95 * expected) << "feedback " << feedback << " repeat " << k;
                EXPECT_LT (ratio, 1.002 * expected) << "feedback " << feedback << " repeat " << k;
            }
        }
    }
}

TEST (DigitalMachines, MovementSwingsTheEchoWithinItsDepth)
{
    // Clicks every 37 ms; at Movement 0 each echo lands on the delay, at Movement 1 the echoes
    // wander, but never further than the machine's modulation depth.
    const int time = samplesFor (200.0);
    const int spacing = samplesFor (37.0);
    const int clicks = 40;
    std::vector<float> in ((size_t) (clicks * spacing), 0.0f);
    for (int c = 0; c < clicks; ++c)
        in[(size_t) (c * spacing)] = 0.5f;

    for (const auto& kind : kinds())
    {
        SCOPED_TRACE (kind.name);
        const int depth = (int) std::ceil (kind.movementDepthSeconds * kRate);
        for (float movement : { 0.0f, 1.0f })
        {
            auto knobs = clean (kind, 200.0f);
            knobs.movement = movement;
            auto m = prepared (kind, knobs);
            const auto out = runMono (*m, in, clicks * spacing + time + depth + 4);
            int smallest = 1 << 30, largest = -(1 << 30);
            for (int c = 0; c < clicks; ++c)
            {
                const int centre = c * spacing + time;
                const int at = argMaxAbs (out.l, centre - depth - 2, centre + depth + 3) - centre;
                smallest = std::min (smallest, at);
                largest = std::max (largest, at);
            }
            if (movement == 0.0f)
            {
                EXPECT_EQ (smallest, 0);
                EXPECT_EQ (largest, 0);
            }
            else
            {
                EXPECT_GE (smallest, -depth - 2);
                EXPECT_LE (largest, depth + 2);
                EXPECT_GT (largest - smallest, depth / 4) << "the echo barely moves";
            }
        }
    }
}

TEST (DigitalMachines, HonoursMixDuckAndWidth)
{
    for (const auto& kind : kinds())
    {
        SCOPED_TRACE (kind.name);
        const int time = samplesFor (100.0);

        // Mix 0: the dry input passes untouched.
        {
            auto knobs = clean (kind, 100.0f, 0.5f);
            knobs.mix = 0.0f;
            auto m = prepared (kind, knobs);
            const auto inL = test::whiteNoise (3 * time, 0.5f, 1u);
            const auto inR = test::whiteNoise (3 * time, 0.5f, 2u);
            const auto out = run (*m, inL, inR, 3 * time);
            EXPECT_EQ (out.l, inL);
            EXPECT_EQ (out.r, inR);
        }

        // Duck: the wet is scaled by clamp(1 - m x follower x Duck, 0, 1), the follower holding the
        // input peak and falling by k per sample once the input stops.
        {
            const float level = 0.1f;
            const int stop = 2 * time;
            const std::vector<float> in ((size_t) stop, level);
            auto plain = prepared (kind, clean (kind, 100.0f));
            auto knobs = clean (kind, 100.0f);
            knobs.duck = 1.0f;
            auto ducked = prepared (kind, knobs);
            const auto ref = runMono (*plain, in, stop + time / 2);
            const auto got = runMono (*ducked, in, stop + time / 2);
            for (int n : { time + 10, stop - 1, stop + 999 })
            {
                const float follower = n < stop ? level : level * (float) std::pow ((double) kind.duckK, n - stop + 1);
                EXPECT_NEAR (got.l[(size_t) n] / ref.l[(size_t) n], 1.0f - kind.duckM * follower, 1.0e-4f) << "sample " << n;
            }

            // A loud voice shuts the repeats completely.
            const auto loud = test::whiteNoise (stop, 0.5f, 3u);
            auto shut = prepared (kind, knobs);
            const auto quiet = runMono (*shut, loud, stop);
            EXPECT_EQ (test::peakAbs (quiet.l.data() + samplesFor (5.0), stop - samplesFor (5.0)), 0.0f);
        }

        // Width 0 folds a one-sided echo to mono.
        {
            auto m = prepared (kind, clean (kind, 100.0f, 0.5f));
            const auto out = run (*m, test::impulse (1, 0.5f), {}, 3 * time);
            EXPECT_EQ (out.l, out.r);
            EXPECT_GT (std::abs (out.l[(size_t) time]), 0.1f);
        }
    }

    // The pedal has no output saturation, so its mid/side stage is exact: Width 1 doubles the side.
    {
        auto kind = kinds()[0];
        auto knobs = clean (kind, 100.0f);
        knobs.width = 1.0f;
        auto m = prepared (kind, knobs);
        const auto out = run (*m, test::impulse (1, 0.5f), {}, samplesFor (100.0) + 1);
        EXPECT_NEAR (out.l.back(), 0.75f, 1.0e-5f);
        EXPECT_NEAR (out.r.back(), -0.25f, 1.0e-5f);
    }
}

TEST (DigitalMachines, WidthSpreadsTheTapsAndCrossFeedsTheLoop)
{
    // Width 0.5 (unity side gain): a left-only burst echoes on the left at the delay plus the
    // left offset; the loop hands the cross-feed share to the right ring, heard one pass later
    // at the right offset, while the left keeps the rest.
    struct Case
    {
        int kind;
        int offsetL, offsetR; // tap offsets in samples at 48 kHz
        float crossFeed;
        int loopExtra; // the Vault loop's fixed 1.5 ms wobble tap
    };
    const Case cases[] = {
        { 1, 264, -264, 0.225f, 0 }, // full spread of 0.011 x rate x width on each side
        { 2, 120, -120, 0.2f, 72 },  // half of 0.01 x rate x width on each side
    };
    const int time = samplesFor (100.0);
    const int burst = samplesFor (4.0);
    std::vector<float> in ((size_t) burst);
    for (int n = 0; n < burst; ++n)
        in[(size_t) n] = 0.1f * std::sin (2.0f * kPiF * 2000.0f * (float) n / (float) kRate)
                         * 0.5f * (1.0f - std::cos (2.0f * kPiF * (float) n / (float) burst));

    for (const auto& c : cases)
    {
        const auto kind = kinds()[(size_t) c.kind];
        SCOPED_TRACE (kind.name);
        const float feedback = 0.6f;
        auto knobs = clean (kind, 100.0f, feedback);
        knobs.width = 0.5f;
        auto m = prepared (kind, knobs);
        const auto out = run (*m, in, {}, 3 * time);
        auto energyAt = [&] (const std::vector<float>& ch, int start) {
            std::vector<float> tap;
            for (int n = start - 40; n < start + burst + 40; ++n)
                tap.push_back (kind.unwrap (ch[(size_t) n]));
            return test::rms (tap.data(), (int) tap.size());
        };
        const double firstL = energyAt (out.l, time + c.offsetL);
        const double secondL = energyAt (out.l, 2 * time + 2 * c.offsetL + c.loopExtra);
        const double firstR = energyAt (out.r, 2 * time + c.offsetL + c.offsetR + c.loopExtra);
        EXPECT_NEAR (firstL, test::rms (in.data(), burst) * std::sqrt ((double) burst / (burst + 80)), 1.0e-4);
        EXPECT_NEAR (secondL / firstL, (1.0f - c.crossFeed) * feedback, 0.06 * feedback);
        EXPECT_NEAR (firstR / firstL, c.crossFeed * feedback, 0.06 * c.crossFeed * feedback);
        // Nothing on the right before the cross-fed pass.
        EXPECT_LT (peakIn (out.r, 0, 2 * time + c.offsetL + c.offsetR + c.loopExtra - 40), 1.0e-6f);
    }
}

// ---------------------------------------------------------------------------------------------

TEST (PedalDigital, CrushesEachRepeatOnlyAboveCharacterZero)
{
    const auto kind = kinds()[0];
    const int time = samplesFor (50.0);
    auto echo = [&] (float character, float amplitude, float feedback) {
        auto knobs = clean (kind, 50.0f, feedback);
        knobs.character = character;
        auto m = prepared (kind, knobs);
        return runMono (*m, test::impulse (1, amplitude), 2 * time + 1).l;
    };

    // A signal far below half a 16-bit step survives untouched at Character 0 and vanishes as
    // soon as the crush is in (Character 0.02 still rounds to 16 bits).
    const float tiny = 1.0e-7f;
    const auto bypassed = echo (0.0f, tiny, 0.5f);
    EXPECT_NEAR (bypassed[(size_t) time], tiny, 1.0e-12f);
    EXPECT_NEAR (bypassed[(size_t) (2 * time)], 0.5f * tiny, 1.0e-12f);
    const auto crushed = echo (0.02f, tiny, 0.5f);
    EXPECT_EQ (test::peakAbs (crushed.data(), (int) crushed.size()), 0.0f);

    // The repeat lands on the mu-law grid of its bit depth: 14 bits at 0.2, 6 bits at 1.
    const float a = 0.31f;
    for (auto [character, bits] : { std::pair { 0.2f, 14 }, std::pair { 1.0f, 6 } })
    {
        const float levels = std::ldexp (1.0f, bits - 1);
        const float got = echo (character, a, 0.0f)[(size_t) time];
        EXPECT_NEAR (got, muLawCrush (a, levels), 1.0e-6f) << "character " << character;
        EXPECT_NE (muLawCrush (a, levels), muLawCrush (a, 2.0f * levels));
        EXPECT_NE (muLawCrush (a, levels), muLawCrush (a, 0.5f * levels));
    }
}

TEST (ColdRack, LoopAlwaysCrushesAtItsBitDepth)
{
    // The crush sits in the loop only: a probe whose diffused peak is below half a step of the
    // loop's bit depth never comes round again, so the output is identical with or without
    // feedback. Half a step at b bits lies at (256^(0.5 / 2^(b-1)) - 1) / 255.
    const auto kind = kinds()[1];
    const int time = samplesFor (50.0);
    auto loopCarries = [&] (float character, float amplitude) {
        auto with = clean (kind, 50.0f, 0.5f);
        with.character = character;
        auto without = with;
        without.feedback = 0.0f;
        auto a = prepared (kind, with);
        auto b = prepared (kind, without);
        const auto outA = runMono (*a, test::impulse (1, amplitude), 3 * time);
        const auto outB = runMono (*b, test::impulse (1, amplitude), 3 * time);
        return outA.l != outB.l;
    };

    // Character 0, no diffusion: 16 bits, half a step at 3.32e-7.
    EXPECT_FALSE (loopCarries (0.0f, 2.5e-7f));
    EXPECT_TRUE (loopCarries (0.0f, 5.0e-7f));
    // Character 1: 13 bits, half a step at 2.655e-6; the diffused peak is 0.446 of the tap.
    EXPECT_FALSE (loopCarries (1.0f, 4.5e-6f));
    EXPECT_TRUE (loopCarries (1.0f, 7.5e-6f));
}

TEST (VaultDelay, CrushesEverythingWrittenAt16BitsAtCharacterZero)
{
    const auto kind = kinds()[2];
    const int time = samplesFor (50.0);
    for (auto [amplitude, heard] : { std::pair { 2.5e-7f, false }, std::pair { 5.0e-7f, true } })
    {
        auto m = prepared (kind, clean (kind, 50.0f, 0.5f));
        const auto out = runMono (*m, test::impulse (1, amplitude), 3 * time);
        EXPECT_EQ (test::peakAbs (out.l.data(), 3 * time) > 0.0f, heard) << amplitude;
    }
}

TEST (VaultDelay, AtCharacterOneTheLoopIsHeldAt6kHzOn8BitGrid)
{
    // Movement 0, no feedback, Width 0.5 (unity side), flat tone: out = tanh(tanh(2.7 x tap)),
    // so every tap can be recovered and checked against the 8-bit mu-law grid.
    const auto kind = kinds()[2];
    auto knobs = clean (kind, 10.0f);
    knobs.character = 1.0f;
    knobs.width = 0.5f;
    auto m = prepared (kind, knobs);
    const int length = samplesFor (60.0);
    std::vector<float> in ((size_t) length);
    for (int n = 0; n < length; ++n)
        in[(size_t) n] = 0.4f * std::sin (2.0f * kPiF * 440.0f * (float) n / (float) kRate);
    const auto out = runMono (*m, in, length);

    int offGrid = 0, offHalfGrid = 0, changes = 0;
    double previous = 0.0;
    const int from = samplesFor (10.0) + samplesFor (5.0) + 10; // past the delay and the spread
    for (int n = from; n < length; ++n)
    {
        const double tap = std::atanh (std::atanh ((double) out.l[(size_t) n])) / 2.7;
        const double y = muLawDomain (tap) * 128.0;
        if (std::abs (y - std::round (y)) > 0.01)
            ++offGrid;
        if (std::abs (y * 0.5 - std::round (y * 0.5)) > 0.25)
            ++offHalfGrid;
        if (n > from && std::abs (tap - previous) > 1.0e-6)
            ++changes;
        previous = tap;
    }
    const int frames = length - from;
    EXPECT_EQ (offGrid, 0);
    EXPECT_GT (offHalfGrid, frames / 10) << "coarser than 8 bits";
    EXPECT_LE (changes, frames / 8 + 1);
    EXPECT_GT (changes, frames / 8 - 10);
    EXPECT_FLOAT_EQ (dynamic_cast<VaultDelay&> (*m).getHoldPeriod(), 8.0f);
}

TEST (VaultDelay, LoopRunsThroughTheFixedWobbleTapAtMovementZero)
{
    // With no movement the wobble reads its fixed 1.5 ms tap, so each pass round the loop is the
    // delay plus 72 samples at 48 kHz.
    const auto kind = kinds()[2];
    auto m = prepared (kind, clean (kind, 50.0f, 0.8f));
    const int time = samplesFor (50.0);
    const auto out = runMono (*m, test::impulse (1, 0.5f), 3 * time + 200);
    EXPECT_EQ (argMaxAbs (out.l, time + time / 2, 2 * time + time / 2), 2 * time + 72);
    EXPECT_EQ (argMaxAbs (out.l, 2 * time + time / 2, 3 * time + 200), 3 * time + 144);
}

// ---------------------------------------------------------------------------------------------

TEST (SampleHold, HoldsEachValueForItsPeriod)
{
    auto holdRuns = [] (double rateHz, float jitter, int frames, SampleHold* reuse = nullptr) {
        SampleHold local;
        SampleHold& sh = reuse ? *reuse : local;
        if (! reuse)
            sh.prepare (kRate);
        sh.setParameters (rateHz, jitter);
        std::vector<int> passes;
        for (int n = 0; n < frames; ++n)
            if (sh.process ((float) (n + 1)) == (float) (n + 1))
                passes.push_back (n);
        std::vector<int> gaps;
        for (size_t i = 1; i < passes.size(); ++i)
            gaps.push_back (passes[i] - passes[i - 1]);
        return gaps;
    };

    // 6 kHz at 48 kHz: every 8th sample.
    for (int g : holdRuns (6000.0, 0.0f, 400))
        EXPECT_EQ (g, 8);

    // A fractional period alternates around it: 2.5 samples gives 3, 2, 3, 2...
    const auto frac = holdRuns (kRate / 2.5, 0.0f, 100);
    ASSERT_GT (frac.size(), 30u);
    for (size_t i = 0; i + 1 < frac.size(); ++i)
        EXPECT_EQ (frac[i] + frac[i + 1], 5);

    // Below one sample (the machine at Character 0) every sample passes.
    for (int g : holdRuns (1.2 * kRate, 0.0f, 200))
        EXPECT_EQ (g, 1);

    // Rates below 10 Hz are floored.
    {
        SampleHold sh;
        sh.prepare (kRate);
        sh.setParameters (0.0, 0.0f);
        EXPECT_FLOAT_EQ (sh.getPeriod(), (float) (kRate / 10.0));
    }

    // Jitter moves each hold by up to 0.4 x jitter samples, and not always the same way.
    {
        const auto gaps = holdRuns (6000.0, 1.0f, 4000);
        int smallest = 100, largest = 0;
        for (int g : gaps)
        {
            smallest = std::min (smallest, g);
            largest = std::max (largest, g);
        }
        EXPECT_GE (smallest, 7);
        EXPECT_LE (largest, 9);
        EXPECT_LT (smallest, largest);
    }

    // A long stretch at a sub-sample period does not delay the hold when the period grows.
    {
        SampleHold sh;
        sh.prepare (kRate);
        holdRuns (1.2 * kRate, 0.0f, (int) kRate * 2, &sh);
        const auto gaps = holdRuns (6000.0, 0.0f, 400, &sh);
        ASSERT_FALSE (gaps.empty());
        for (int g : gaps)
            EXPECT_EQ (g, 8);
    }
}

TEST (SampleHold, ResetReplaysTheJitter)
{
    SampleHold sh;
    sh.prepare (kRate);
    sh.setParameters (6000.0, 0.7f);
    const auto in = test::whiteNoise (3000, 1.0f);
    std::vector<float> first, second;
    for (float x : in)
        first.push_back (sh.process (x));
    sh.reset();
    for (float x : in)
        second.push_back (sh.process (x));
    EXPECT_EQ (first, second);
}

TEST (VaultWobble, StartsFromRestAndKeepsItsOffsetWithinDepth)
{
    VaultWobble w;
    w.prepare (kRate);
    const float depth = 20.0f;
    w.setParameters (depth, 100, 0.6f);
    w.reset();
    EXPECT_EQ (w.getOffset (0), 0.0f);
    EXPECT_EQ (w.getOffset (1), 0.0f);
    EXPECT_EQ (w.getMix(), 0.6f);
    EXPECT_FLOAT_EQ (w.getBaseDelay(), 72.0f);

    // The left glide starts on the first sample, the right one on the 51st.
    std::vector<float> offsetsL, offsetsR;
    for (int n = 0; n < 20000; ++n)
    {
        w.process (0, 0.0f);
        w.process (1, 0.0f);
        offsetsL.push_back (w.getOffset (0));
        offsetsR.push_back (w.getOffset (1));
    }
    EXPECT_NE (offsetsL[0], 0.0f);
    EXPECT_EQ (offsetsR[49], 0.0f);
    EXPECT_NE (offsetsR[50], 0.0f);
    float largest = 0.0f;
    for (size_t n = 0; n < offsetsL.size(); ++n)
        largest = std::max ({ largest, std::abs (offsetsL[n]), std::abs (offsetsR[n]) });
    EXPECT_LE (largest, depth);
    EXPECT_GT (largest, 0.5f * depth);

    // Reset replays the same glides.
    w.reset();
    for (size_t n = 0; n < 2000; ++n)
    {
        w.process (0, 0.0f);
        w.process (1, 0.0f);
        ASSERT_EQ (w.getOffset (0), offsetsL[n]) << n;
        ASSERT_EQ (w.getOffset (1), offsetsR[n]) << n;
    }

    // A new mix target is approached by 0.1 % of the gap per frame.
    w.setParameters (depth, 100, 0.0f);
    w.process (0, 0.0f);
    w.process (1, 0.0f);
    EXPECT_FLOAT_EQ (w.getMix(), 0.6f * 0.999f);
}

TEST (VaultWobble, DisabledItPassesTheFixedTapAndLetsTheOffsetSettle)
{
    VaultWobble w;
    w.prepare (kRate);
    w.setParameters (0.0f, 100, 0.0f);
    w.reset();
    const auto in = test::whiteNoise (500, 1.0f);
    for (int n = 0; n < 500; ++n)
    {
        const float y = w.process (0, in[(size_t) n]);
        EXPECT_EQ (y, n >= 72 ? in[(size_t) (n - 72)] : 0.0f) << n;
    }

    // An offset left over from a wobble dies away by 0.2 % per sample once disabled.
    w.setParameters (20.0f, 50, 0.0f);
    for (int n = 0; n < 500; ++n)
        w.process (0, 0.0f);
    const float left = w.getOffset (0);
    ASSERT_NE (left, 0.0f);
    w.setParameters (0.0f, 50, 0.0f);
    for (int n = 0; n < 1000; ++n)
        w.process (0, 0.0f);
    EXPECT_NEAR (w.getOffset (0), left * std::pow (0.998f, 1000.0f), 1.0e-3f * std::abs (left));
}

// ---------------------------------------------------------------------------------------------

TEST (DigitalMachines, ResetReplaysTheSameOutputEvenAfterNaN)
{
    const auto in = test::whiteNoise (samplesFor (50.0), 0.7f);
    for (const auto& kind : kinds())
    {
        SCOPED_TRACE (kind.name);
        Knobs knobs { 30.0f, 0.8f, 0.7f, 1.0f, 1.0f, 0.8f, 0.0f, 1.0f };
        auto m = prepared (kind, knobs);
        const int length = (int) kRate / 2;
        const auto first = runMono (*m, in, length);
        // A non-finite input poisons rings, filters and holds; the reset clears all of it.
        runMono (*m, std::vector<float> (64, std::numeric_limits<float>::quiet_NaN()), 256);
        m->reset();
        const auto second = runMono (*m, in, length);
        EXPECT_EQ (first.l, second.l);
        EXPECT_EQ (first.r, second.r);
        EXPECT_GT (test::peakAbs (first.l.data() + length / 2, length / 2), 0.0f);
    }
}

TEST (DigitalMachines, StableAtFullFeedbackOnEveryRate)
{
    test::ScopedFlushDenormals ftz;
    for (const auto& kind : kinds())
    {
        for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (kind.name + " at " + std::to_string ((int) rate));
            const int noiseLength = (int) (0.5 * rate);
            const auto loud = test::whiteNoise (noiseLength, 2.0f, 77u);

            // The host's settings: description defaults, Width 0.5, Duck 0, Mix 1.
            Knobs host;
            const auto& d = kind.mixBeforeDuck ? std::array<float, 8> { 350.0f, 0.4f, 0.5f, 0.2f, 0.0f, 0.5f, 0.4f, 0.0f }
                            : kind.name == "ColdRack" ? std::array<float, 8> { 500.0f, 0.3f, 0.6f, 0.3f, 0.2f, 0.6f, 0.2f, 0.25f }
                                                      : std::array<float, 8> { 500.0f, 0.3f, 0.45f, 0.35f, 0.2f, 0.45f, 0.2f, 0.25f };
            host.tone = d[2];
            host.character = d[3];
            host.movement = d[4];
            host.time = 20.0f;
            host.feedback = 0.95f;
            host.width = 0.5f;
            auto m = prepared (kind, host, rate);
            const int length = noiseLength + (int) (3.0 * rate);
            const auto out = runMono (*m, loud, length);
            ASSERT_TRUE (test::allFinite (out.l) && test::allFinite (out.r));
            const float bound = kind.mixBeforeDuck ? 6.0f : 1.0f;
            EXPECT_LE (test::peakAbs (out.l.data(), length), bound);
            EXPECT_LE (test::peakAbs (out.r.data(), length), bound);
            const double during = test::rms (out.l.data() + noiseLength / 2, noiseLength / 2);
            const int tailLength = (int) (0.1 * rate);
            const double tail = test::rms (out.l.data() + length - tailLength, tailLength);
            EXPECT_GT (during, 0.1);
            EXPECT_LT (tail, 0.01 * during);

            // Every knob at its top: still finite and bounded.
            auto wild = prepared (kind, Knobs { 5.0f, 0.95f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f }, rate);
            const auto wildOut = runMono (*wild, loud, noiseLength * 2);
            ASSERT_TRUE (test::allFinite (wildOut.l) && test::allFinite (wildOut.r));
            EXPECT_LE (test::peakAbs (wildOut.l.data(), noiseLength * 2), kind.mixBeforeDuck ? 8.0f : 1.0f);
        }
    }
}
