// The hall works a piece of up to kShortBlock frames at once: the pre-delay reads, input filters and
// diffusers over the piece, every line read of the piece up front, then the feedback frame by frame,
// and the line writes stored when the piece ends. However the frames are cut into blocks, and with
// the input of a piece written only after the piece is heard, it must give the samples of the hall
// that ran every part one frame at a time: its reordered sums differ from it in the last bits only,
// which the bounds below allow.
#include "dsp/ReferenceHall.h"
#include "dsp/ShortBlock.h"
#include "dsp/TestSignals.h"
#include "reverb/HallVerb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using morvane::HallVerb;
using morvane::kShortBlock;
using morvane::test::ReferenceHall;
namespace mt = morvane::test;

namespace
{
// Outputs reach about 1; the two halls part by float rounding only (about 1.5e-7 at the peak).
constexpr float bound = 2.0e-6f;
// And over a whole run the difference stays this far under the output.
constexpr double nullBoundDb = -120.0;

// A tone burst, a gap of silence, then white noise: tails, silence and steady input.
std::vector<float> burstsWithGaps (int length)
{
    return mt::burstsWithGaps (length, 24000, 5000, 15000, 0.05f);
}

// A pre-delay of a whole number of frames, in the milliseconds setShape takes.
float framesMs (int frames, double rate) { return (float) ((frames + 0.5) * 1000.0 / rate); }

// Between blocks, now and then a new size (new diffusion and glides), pre-delay and input low cut.
template <typename Hall>
void shape (Hall& hall, int block, float preDelayMs)
{
    hall.setInputLowCut (block % 40 < 20 ? 260.0f : 420.0f);
    hall.setShape (0.3f + 0.2f * (float) ((block / 9) % 4), 0.8f, 0.6f, preDelayMs + (block % 30 < 15 ? 0.0f : 7.0f));
}

// Block lengths: a fixed length, or drawn from 1..longest.
struct Cutter
{
    int fixed = 0, longest = kShortBlock;
    uint32_t state = 2024u;
    int next() noexcept
    {
        if (fixed > 0)
            return fixed;
        state = state * 1664525u + 1013904223u;
        return 1 + (int) ((state >> 8) % (uint32_t) longest);
    }
};

// The worst sample difference and the null (difference over output, dB) of a run.
struct Parting
{
    float worst = 0.0f;
    double difference = 0.0, level = 0.0;
    void add (float a, float b) noexcept
    {
        worst = std::max (worst, std::abs (a - b));
        difference += ((double) a - b) * ((double) a - b);
        level += (double) b * b;
    }
    double nullDb() const { return difference > 0.0 ? 10.0 * std::log10 (difference / level) : -400.0; }
};

struct HallRun
{
    double rate = 48000.0;
    float preDelayMs = 15.0f;
    bool impulse = false;
    int frames = 72000;
    bool changes = true; // settings, sleeps and a reset between blocks
};

// The hall in blocks through process(), the plain hall a frame at a time, from the same input.
Parting runAgainstReference (const HallRun& run, Cutter cutter)
{
    HallVerb hall;
    ReferenceHall reference;
    hall.prepare (run.rate);
    reference.prepare (run.rate);
    hall.setShape (0.45f, 0.8f, 0.6f, run.preDelayMs);
    reference.setShape (0.45f, 0.8f, 0.6f, run.preDelayMs);

    const auto input = run.impulse ? mt::impulse (run.frames) : burstsWithGaps (run.frames);
    std::vector<float> left ((size_t) run.frames), right ((size_t) run.frames);
    Parting parting;
    for (int block = 0, frame = 0; frame < run.frames; ++block)
    {
        const int n = std::min (cutter.next(), run.frames - frame);
        if (run.changes)
        {
            shape (hall, block, run.preDelayMs);
            shape (reference, block, run.preDelayMs);
            if (block == 1500)
            {
                hall.reset();
                reference.reset();
            }
            // The gloss sleeps between blocks, a block's length at a time.
            if (block % 11 == 10 && block % 3 != 0)
            {
                hall.idle (n);
                reference.idle (n);
                frame += n;
                continue;
            }
        }
        hall.process (input.data() + frame, left.data() + frame, right.data() + frame, n);
        for (int i = frame; i < frame + n; ++i)
        {
            float l, r;
            reference.processFrame (input[(size_t) i], l, r);
            EXPECT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i]));
            parting.add (left[(size_t) i], l);
            parting.add (right[(size_t) i], r);
        }
        frame += n;
    }
    return parting;
}
} // namespace

TEST (HallBlock, GivesThePlainHallsSamplesInBlocksOfRandomLengthThroughSettingChangesSleepsAndResets)
{
    // From the one-frame pre-delay to the longest. At 1 kHz the shortest lines are a few dozen
    // frames, under a piece at the usual rates, so the hall must store the line writes within the
    // piece; and the pre-delay ring outlasts the longest pre-delay by less than a piece, so the
    // input can no longer be written before the piece is read.
    const HallRun runs[] = {
        { 48000.0, 29.0f, false },
        { 44100.0, 0.0f, true },
        { 96000.0, 250.0f, false },
        { 22050.0, 0.6f, false },
        { 48000.0, 2.0f, true },
        { 48000.0, framesMs (2, 48000.0), false },
        { 48000.0, framesMs (3, 48000.0), true },
        { 1000.0, 10.0f, false },
        { 1000.0, 100.0f, false },
        { 1000.0, 245.0f, false },
    };
    for (const auto& run : runs)
        for (int longest : { kShortBlock, 300 })
        {
            SCOPED_TRACE (testing::Message() << run.rate << " Hz, pre-delay " << run.preDelayMs << " ms, blocks up to " << longest);
            Cutter cutter;
            cutter.longest = longest;
            const auto parting = runAgainstReference (run, cutter);
            EXPECT_LE (parting.worst, bound);
            EXPECT_LT (parting.nullDb(), nullBoundDb);
        }
}

TEST (HallBlock, BlocksOfEveryLengthFromOneTo32GiveThePlainHallsSamples)
{
    // At 16 kHz the rings are 1024 frames long and the lines read their starts back within a lap.
    for (double rate : { 48000.0, 16000.0 })
        for (int preDelay : { 1, 2, 3, 720 })
            for (int length = 1; length <= kShortBlock; ++length)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, pre-delay " << preDelay << " frames, blocks of " << length);
                HallRun run;
                run.rate = rate;
                run.preDelayMs = framesMs (preDelay, run.rate);
                run.frames = 9000;
                run.changes = false;
                Cutter cutter;
                cutter.fixed = length;
                const auto parting = runAgainstReference (run, cutter);
                EXPECT_LE (parting.worst, bound);
                EXPECT_LT (parting.nullDb(), nullBoundDb);
            }
}

TEST (HallBlock, APieceHeardBeforeItsInputIsWrittenGivesThePlainHallsSamplesWhenTheInputFollowsTheOutput)
{
    // The reverb section's shimmer return: each input carries the output of the frame before, so a
    // piece's input is known only once the piece is heard. lead() is the longest such piece.
    constexpr double rate = 48000.0;
    struct Case
    {
        int preDelay, lead;
    };
    const Case cases[] = { { 1, 0 }, { 2, 2 }, { 3, 3 }, { 20, 20 }, { 32, 32 }, { 33, 32 }, { 12000, 32 } };
    const auto source = burstsWithGaps (30000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "pre-delay " << c.preDelay << " frames");
        HallVerb hall;
        ReferenceHall reference;
        hall.prepare (rate);
        reference.prepare (rate);
        Parting parting;
        float heldHall = 0.0f, heldReference = 0.0f;
        int block = 0;
        for (int frame = 0; frame < (int) source.size(); ++block)
        {
            // Settings change between pieces; every other stretch of pieces has a longer pre-delay.
            const float ms = framesMs (block % 200 < 100 ? c.preDelay : c.preDelay + 40, rate);
            hall.setShape (0.3f + 0.1f * (float) ((block / 50) % 3), 0.8f, 0.6f, ms);
            reference.setShape (0.3f + 0.1f * (float) ((block / 50) % 3), 0.8f, 0.6f, ms);
            if (block == 0)
                EXPECT_EQ (hall.lead(), c.lead);

            float left[kShortBlock], right[kShortBlock], in[kShortBlock];
            const int n = std::min (std::max (1, hall.lead()), (int) source.size() - frame);
            if (hall.lead() == 0)
            {
                in[0] = source[(size_t) frame] + 0.25f * heldHall;
                hall.process (in, left, right, 1);
            }
            else
            {
                hall.render (left, right, n);
                for (int i = 0; i < n; ++i)
                    in[i] = source[(size_t) (frame + i)] + 0.25f * (i == 0 ? heldHall : left[i - 1]);
                hall.write (in, n);
            }
            heldHall = left[n - 1];

            for (int i = 0; i < n; ++i)
            {
                float l, r;
                reference.processFrame (source[(size_t) (frame + i)] + 0.25f * heldReference, l, r);
                heldReference = l;
                parting.add (left[i], l);
                parting.add (right[i], r);
            }
            frame += n;
        }
        EXPECT_LE (parting.worst, bound);
        EXPECT_LT (parting.nullDb(), nullBoundDb);
    }
}

TEST (HallBlock, ANonFiniteInputReachesTheOutputAfterThePreDelayAndAResetClearsIt)
{
    HallVerb hall;
    hall.prepare (48000.0);
    hall.setShape (0.5f, 0.5f, 0.5f, 10.0f); // 480 frames
    std::vector<float> input (20000, 0.1f), left (input.size()), right (input.size());
    input[100] = std::numeric_limits<float>::quiet_NaN();
    for (size_t i = 0; i < input.size(); i += kShortBlock)
        hall.process (input.data() + i, left.data() + i, right.data() + i, (int) std::min<size_t> (kShortBlock, input.size() - i));
    int firstNonFinite = -1;
    for (size_t i = 0; i < input.size() && firstNonFinite < 0; ++i)
        if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
            firstNonFinite = (int) i;
    // Past the pre-delay and the shortest line, never before the pre-delay.
    EXPECT_GT (firstNonFinite, 100 + 480);

    hall.reset();
    std::vector<float> silence (48000, 0.0f);
    left.resize (silence.size());
    right.resize (silence.size());
    hall.process (silence.data(), left.data(), right.data(), (int) silence.size());
    EXPECT_EQ (mt::peakAbs (left.data(), (int) left.size()), 0.0f);
    EXPECT_EQ (mt::peakAbs (right.data(), (int) right.size()), 0.0f);
}

TEST (HallBlock, AModulationPastTheRingsMarginOrNotANumberKeepsEveryReadInsideItsRing)
{
    // Far past what the product sets (1.15): the reads swing beyond the rings' margin, and the
    // instrumented build checks that none of them leaves its ring. A reset then plays as new.
    const auto input = burstsWithGaps (12000);
    std::vector<float> left (input.size()), right (input.size());
    for (float scale : { 40.0f, 1.0e9f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (scale);
        HallVerb hall;
        hall.prepare (48000.0);
        hall.modScale = scale;
        hall.setShape (0.0f, 0.8f, 0.6f, 5.0f);
        hall.process (input.data(), left.data(), right.data(), (int) input.size());
        if (scale == 40.0f)
            EXPECT_TRUE (mt::allFinite (left) && mt::allFinite (right));

        hall.modScale = 1.0f;
        hall.setShape (0.0f, 0.8f, 0.6f, 5.0f);
        hall.reset();
        HallVerb fresh;
        fresh.prepare (48000.0);
        fresh.setShape (0.0f, 0.8f, 0.6f, 5.0f);
        std::vector<float> freshLeft (input.size()), freshRight (input.size());
        hall.process (input.data(), left.data(), right.data(), (int) input.size());
        fresh.process (input.data(), freshLeft.data(), freshRight.data(), (int) input.size());
        EXPECT_EQ (left, freshLeft);
        EXPECT_EQ (right, freshRight);
    }
}
