// The room works a piece of up to kShortBlock frames at once: the pre-delay reads of the piece, the
// diffusers and the line oscillators over the piece, then the lines frame by frame. It does the very
// float operations of the room that ran every part a frame at a time, in the same order for every
// state, so however the frames are cut into blocks, and with a piece's input written only after
// the piece is heard, the samples must be that room's to the bit: a read that reaches an input of
// its piece, or a state stepped out of turn, shows as a difference here.
#include "dsp/ReferenceRoom.h"
#include "dsp/ShortBlock.h"
#include "dsp/TestSignals.h"
#include "reverb/RoomVerb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using morvane::kShortBlock;
using morvane::RoomVerb;
using morvane::test::ReferenceRoom;
namespace mt = morvane::test;

namespace
{
// A tone burst, a gap of silence, then white noise: tails, silence and steady input.
std::vector<float> burstsWithGaps (int length, double rate)
{
    const int cycle = std::max (60, (int) (0.5 * rate));
    return mt::burstsWithGaps (length, cycle, cycle / 5, 3 * cycle / 5, 0.05f);
}

// The milliseconds setPreDelay takes for a pre-delay of so many frames.
float framesMs (double frames, double rate) { return (float) (frames * 1000.0 / rate); }

// Between blocks, now and then new filters, a new pre-delay and a new size (which glides).
template <typename Room>
void change (Room& room, int block, float preDelayMs)
{
    room.setFilters (block % 40 < 20 ? 6000.0f : 2200.0f, block % 60 < 30 ? 15000.0f : 8000.0f, block % 50 < 25 ? 1.0f : 1.3f);
    room.setPreDelay (preDelayMs + (block % 30 < 15 ? 0.0f : 7.0f));
    room.setSize (0.2f + 0.2f * (float) ((block / 9) % 4));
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

uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// How many output samples differ from the reference's in any bit, the first of them, and how loud
// the output was (so that a run of silence cannot pass for a match).
struct Match
{
    int differing = 0, first = -1;
    float peak = 0.0f;
    void add (int frame, float got, float expected) noexcept
    {
        if (bitsOf (got) != bitsOf (expected) && differing++ == 0)
            first = frame;
        peak = std::max (peak, std::abs (expected));
    }
};

struct RoomRun
{
    double rate = 48000.0;
    float preDelayMs = 12.0f;
    int frames = 60000;
    bool changes = true; // settings, sleeps and a reset between blocks
    bool pieces = false; // render() and write() in place of process()
};

// A block as a caller with a feedback hands it on: render() and write() in pieces of lead(), a
// frame at a time through process() while the lead is 0.
void renderInPieces (RoomVerb& room, const float* in, float* left, float* right, int n)
{
    for (int done = 0; done < n;)
    {
        const int m = std::min (std::max (1, room.lead()), n - done);
        if (room.lead() == 0)
        {
            room.process (in + done, left + done, right + done, m);
        }
        else
        {
            room.render (left + done, right + done, m);
            room.write (in + done, m);
        }
        done += m;
    }
}

// The room in blocks, the plain room a frame at a time, from the same input.
Match runAgainstReference (const RoomRun& run, Cutter cutter)
{
    RoomVerb room;
    ReferenceRoom reference;
    room.prepare (run.rate);
    reference.prepare (run.rate);
    room.setPreDelay (run.preDelayMs);
    reference.setPreDelay (run.preDelayMs);

    const auto input = burstsWithGaps (run.frames, run.rate);
    std::vector<float> left ((size_t) run.frames), right ((size_t) run.frames);
    Match match;
    for (int block = 0, frame = 0; frame < run.frames; ++block)
    {
        const int n = std::min (cutter.next(), run.frames - frame);
        if (run.changes)
        {
            change (room, block, run.preDelayMs);
            change (reference, block, run.preDelayMs);
            if (block == 1200)
            {
                room.reset();
                reference.reset();
            }
            // The wet path sleeps between blocks, a block's length at a time.
            if (block % 11 == 10 && block % 3 != 0)
            {
                room.idle (n);
                reference.idle (n);
                frame += n;
                continue;
            }
        }
        if (run.pieces)
            renderInPieces (room, input.data() + frame, left.data() + frame, right.data() + frame, n);
        else
            room.process (input.data() + frame, left.data() + frame, right.data() + frame, n);
        for (int i = frame; i < frame + n; ++i)
        {
            float l, r;
            reference.processFrame (input[(size_t) i], l, r);
            match.add (i, left[(size_t) i], l);
            match.add (i, right[(size_t) i], r);
        }
        frame += n;
    }
    return match;
}

void expectSameSamples (const Match& match)
{
    EXPECT_EQ (match.differing, 0) << "first at frame " << match.first;
    EXPECT_GT (match.peak, 0.01f);
}
} // namespace

TEST (RoomBlock, BlocksOfRandomLengthGiveThePlainRoomsSamplesThroughSettingChangesSleepsAndAReset)
{
    // From the one-frame pre-delay (pieces of one frame) and pre-delays of a few frames (pieces cut
    // to them) to the longest. At 1 kHz the shortest line is 18 frames, under a piece, so the lines
    // must read what the piece itself wrote into them.
    const RoomRun runs[] = {
        { 48000.0, 12.0f },
        { 44100.0, 0.0f },
        { 48000.0, framesMs (1.5, 48000.0) },
        { 48000.0, framesMs (2.0, 48000.0) },
        { 48000.0, framesMs (3.25, 48000.0) },
        { 96000.0, 250.0f },
        { 22050.0, 0.6f },
        { 1000.0, 10.0f },
        { 1000.0, 100.0f },
    };
    for (auto run : runs)
        for (bool pieces : { false, true })
            for (int longest : { kShortBlock, 300 })
            {
                SCOPED_TRACE (testing::Message() << run.rate << " Hz, pre-delay " << run.preDelayMs << " ms, blocks up to "
                                                 << longest << (pieces ? ", render and write" : ", process"));
                run.pieces = pieces;
                Cutter cutter;
                cutter.longest = longest;
                expectSameSamples (runAgainstReference (run, cutter));
            }
}

TEST (RoomBlock, BlocksOfEveryLengthFromOneTo32GiveThePlainRoomsSamples)
{
    for (double preDelay : { 1.0, 1.5, 2.0, 2.5, 3.0, 33.7, 720.0 })
        for (int length = 1; length <= kShortBlock; ++length)
        {
            SCOPED_TRACE (testing::Message() << "pre-delay " << preDelay << " frames, blocks of " << length);
            RoomRun run;
            run.preDelayMs = framesMs (preDelay, run.rate);
            run.frames = 9000;
            run.changes = false;
            Cutter cutter;
            cutter.fixed = length;
            expectSameSamples (runAgainstReference (run, cutter));
        }
}

TEST (RoomBlock, LeadCountsTheFramesBeforeTheNearerTapOfThePreDelayRead)
{
    // A read D frames back takes the samples ceil(D) and ceil(D) - 1 frames back (D and D - 1 for a
    // whole D); one just above a whole number may round onto it.
    constexpr double rate = 48000.0;
    struct Case
    {
        double frames;
        int lead;
    };
    const Case cases[] = { { 0.0, 0 },   { 1.0, 0 },   { 1.01, 0 },  { 1.5, 1 },   { 2.0, 1 },     { 2.5, 2 },
                           { 3.0, 2 },   { 3.99, 3 },  { 20.0, 19 }, { 32.5, 32 }, { 33.0, 32 },   { 12000.0, 32 } };
    for (const auto& c : cases)
    {
        RoomVerb room;
        room.prepare (rate);
        room.setPreDelay (framesMs (c.frames, rate));
        EXPECT_EQ (room.lead(), c.lead) << c.frames << " frames";
    }
}

TEST (RoomBlock, APieceHeardBeforeItsInputIsWrittenGivesThePlainRoomsSamplesWhenTheInputFollowsTheOutput)
{
    // The reverb section's shimmer return: each input carries the output of the frame before, so a
    // piece's input is known only once the piece is heard. With `beyond` set the pieces are a frame
    // longer than the lead, and where the pre-delay has a fraction the last frame of each then reads
    // an input it has not been given.
    constexpr double rate = 48000.0;
    const auto source = burstsWithGaps (30000, rate);
    for (double preDelay : { 1.0, 1.5, 2.0, 2.5, 3.5, 20.0, 32.5, 33.0, 600.0 })
        for (bool beyond : { false, true })
        {
            if (beyond && (preDelay == std::floor (preDelay) || preDelay > 32.0))
                continue;
            SCOPED_TRACE (testing::Message() << "pre-delay " << preDelay << " frames" << (beyond ? ", a frame beyond the lead" : ""));
            RoomVerb room;
            ReferenceRoom reference;
            room.prepare (rate);
            reference.prepare (rate);
            room.setPreDelay (framesMs (preDelay, rate));
            reference.setPreDelay (framesMs (preDelay, rate));
            Match match;
            float heldRoom = 0.0f, heldReference = 0.0f;
            for (int frame = 0, block = 0; frame < (int) source.size(); ++block)
            {
                room.setSize (0.3f + 0.1f * (float) ((block / 50) % 3));
                reference.setSize (0.3f + 0.1f * (float) ((block / 50) % 3));
                float left[kShortBlock], right[kShortBlock], in[kShortBlock];
                const int n = std::min (std::max (1, room.lead() + (beyond ? 1 : 0)), (int) source.size() - frame);
                room.render (left, right, n);
                for (int i = 0; i < n; ++i)
                    in[i] = source[(size_t) (frame + i)] + 0.25f * (i == 0 ? heldRoom : left[i - 1]);
                room.write (in, n);
                heldRoom = left[n - 1];
                for (int i = 0; i < n; ++i)
                {
                    float l, r;
                    reference.processFrame (source[(size_t) (frame + i)] + 0.25f * heldReference, l, r);
                    heldReference = l;
                    match.add (frame + i, left[i], l);
                    match.add (frame + i, right[i], r);
                }
                frame += n;
            }
            if (beyond)
                EXPECT_GT (match.differing, 1000);
            else
                expectSameSamples (match);
        }
}

TEST (RoomBlock, RenderAndWriteInPiecesOfTheLeadGiveWhatProcessGives)
{
    constexpr double rate = 44100.0;
    const auto input = burstsWithGaps (20000, rate);
    for (double preDelay : { 1.0, 2.0, 7.5, 32.0, 500.0 })
    {
        SCOPED_TRACE (testing::Message() << "pre-delay " << preDelay << " frames");
        RoomVerb pieces, whole;
        for (auto* room : { &pieces, &whole })
        {
            room->prepare (rate);
            room->setPreDelay (framesMs (preDelay, rate));
            room->setSize (0.7f);
        }
        std::vector<float> left (input.size()), right (input.size()), wholeLeft (input.size()), wholeRight (input.size());
        renderInPieces (pieces, input.data(), left.data(), right.data(), (int) input.size());
        whole.process (input.data(), wholeLeft.data(), wholeRight.data(), (int) input.size());
        EXPECT_EQ (left, wholeLeft);
        EXPECT_EQ (right, wholeRight);
        EXPECT_GT (mt::peakAbs (left.data(), (int) left.size()), 0.01f);
    }
}
