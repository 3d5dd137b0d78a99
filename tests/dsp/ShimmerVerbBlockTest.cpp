// The shimmer network works a piece of up to kShortBlock frames at once: the pre-delay's reads and
// the diffusers over the piece, every line read of the piece up front (the four lines as lanes),
// the octave shifter and the line writes over the piece, the writes stored when it ends. However
// the frames are cut into blocks, and with the input of a piece written only after the piece is
// heard, it must give the samples the plain scalar network gives frame by frame. On x86-64 the
// arithmetic is the same operation for operation, so the bound there is zero; a target that fuses
// multiply-adds may differ in the last bits, which the bound and the null below allow.
#include "dsp/ReferenceShimmerVerb.h"
#include "dsp/ShortBlock.h"
#include "dsp/TestSignals.h"
#include "reverb/ShimmerVerb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using morvane::kShortBlock;
using morvane::ShimmerVerb;
using morvane::VerbParams;
using morvane::test::ReferenceShimmerVerb;
namespace mt = morvane::test;

namespace
{
#if defined(__x86_64__) && ! defined(__FMA__)
constexpr float bound = 0.0f;
#else
constexpr float bound = 1.0e-5f;
#endif
constexpr double nullBoundDb = -120.0;

// A burst of a tone, then a gap of silence, then white noise: tails, silence and steady input.
std::vector<float> burstsWithGaps (int length)
{
    return mt::burstsWithGaps (length, 24000, 6000, 16000, 0.07f);
}

// Block lengths: every one from 1 to kShortBlock in turn, then random ones up to kShortBlock.
std::vector<int> blockLengths (int total)
{
    return mt::blockLengths (total, kShortBlock);
}

// The settings for a block: every few blocks a new size (the lines glide), diffusion, damping,
// octave share and modulation; the pre-delay steps up by a frame and back; with dryShare, now and
// then a mix under 1.
VerbParams settingsFor (int block, double rate, float preDelayFrames, bool dryShare)
{
    VerbParams p;
    p.size = 0.2f + 0.2f * (float) ((block / 40) % 5);
    p.decay = 0.7f;
    p.diffusion = block % 60 < 30 ? 0.75f : 0.3f;
    p.damping = block % 90 < 45 ? 0.55f : 0.2f;
    p.modDepth = block % 150 < 75 ? 0.3f : 1.0f;
    p.engineAux = (float) ((block / 25) % 3) * 0.5f;
    p.preDelayMs = (preDelayFrames + (block % 14 < 7 ? 0.0f : 1.0f)) * 1000.0f / (float) rate;
    p.mix = dryShare && block % 100 >= 70 ? 0.6f : 1.0f;
    return p;
}

struct Stereo
{
    std::vector<float> left, right;
    explicit Stereo (size_t n) : left (n), right (n) {}
};

// The worst sample difference and the null (difference over level, dB) of b against a.
struct Parting
{
    float worst = 0.0f;
    double difference = 0.0, level = 0.0;
    void add (float a, float b) noexcept
    {
        worst = std::max (worst, std::abs (a - b));
        difference += ((double) a - b) * ((double) a - b);
        level += (double) a * a;
    }
    void add (const Stereo& a, const Stereo& b) noexcept
    {
        for (size_t i = 0; i < a.left.size(); ++i)
        {
            add (a.left[i], b.left[i]);
            add (a.right[i], b.right[i]);
        }
    }
    double nullDb() const { return difference > 0.0 ? 10.0 * std::log10 (difference / level) : -400.0; }
};

// How the frames reach the network.
enum class Feed
{
    process,     // process() over each block
    frameByFrame // processFrame() with a second input on the right, which it averages in
};

// The right input processFrame is given beside the left.
float rightInput (const std::vector<float>& x, int i) { return 0.3f * x[(size_t) ((i * 7) % (int) x.size())]; }

// The plain network frame by frame, with the settings and sleeps the block runs use.
Stereo referenceRun (double rate, float preDelayFrames, Feed feed, const std::vector<int>& lengths,
                     const std::vector<float>& input)
{
    ReferenceShimmerVerb reference;
    reference.prepare (rate);
    Stereo out (input.size());
    int frame = 0;
    for (size_t b = 0; b < lengths.size(); ++b)
    {
        reference.setParameters (settingsFor ((int) b, rate, preDelayFrames, true));
        const int n = lengths[b];
        if (b % 19 == 18)
            reference.idle (n);
        else
            for (int i = frame; i < frame + n; ++i)
            {
                const float x = input[(size_t) i];
                const float r = feed == Feed::process ? x : rightInput (input, i);
                reference.processFrame (x, r, out.left[(size_t) i], out.right[(size_t) i]);
            }
        frame += n;
    }
    return out;
}
} // namespace

TEST (ShimmerVerbBlock, BlocksOfEveryLengthAndOfRandomLengthsGiveThePlainNetworksSamplesThroughSettingChangesAndSleeps)
{
    // Pre-delays from none (the read reaches the sample just written) through a few frames, where a
    // block's reads reach the frames it writes, to past the ring's end. At 1 kHz the shortest lines
    // reach back less than a short block, so the loop runs a block in several pieces, and the
    // diffusers are shorter than a block too.
    struct Case
    {
        double rate;
        float preDelayFrames;
    };
    const Case cases[] = { { 48000.0, 0.0f },  { 48000.0, 0.5f },   { 48000.0, 1.0f },    { 48000.0, 2.0f },
                           { 48000.0, 2.5f },  { 48000.0, 3.0f },   { 44100.0, 31.0f },   { 44100.0, 661.5f },
                           { 96000.0, 2.0e5f }, { 1000.0, 4.0f } };
    const int total = 40000;
    const auto input = burstsWithGaps (total);
    const auto lengths = blockLengths (total);
    for (const auto& c : cases)
        for (const Feed feed : { Feed::process, Feed::frameByFrame })
        {
            SCOPED_TRACE (c.rate);
            SCOPED_TRACE (c.preDelayFrames);
            SCOPED_TRACE (feed == Feed::process ? "process" : "frame by frame");
            const auto expected = referenceRun (c.rate, c.preDelayFrames, feed, lengths, input);

            ShimmerVerb verb;
            verb.prepare (c.rate);
            Stereo got ((size_t) total);
            int frame = 0;
            for (size_t b = 0; b < lengths.size(); ++b)
            {
                verb.setParameters (settingsFor ((int) b, c.rate, c.preDelayFrames, true));
                const int n = lengths[b];
                if (b % 19 == 18)
                    verb.idle (n);
                else if (feed == Feed::process)
                    verb.process (input.data() + frame, got.left.data() + frame, got.right.data() + frame, n);
                else
                    for (int i = frame; i < frame + n; ++i)
                        verb.processFrame (input[(size_t) i], rightInput (input, i), got.left[(size_t) i], got.right[(size_t) i]);
                frame += n;
            }
            ASSERT_TRUE (mt::allFinite (got.left) && mt::allFinite (got.right));
            EXPECT_GT (mt::rms (expected.left.data(), total), 1e-3);
            Parting parting;
            parting.add (expected, got);
            EXPECT_LE (parting.worst, bound);
            EXPECT_LT (parting.nullDb(), nullBoundDb);
        }
}

TEST (ShimmerVerbBlock, RenderAndWriteInPiecesOfTheLeadGiveTheSamplesProcessGives)
{
    // From two frames of pre-delay on, render() may give frames before their input is written.
    struct Case
    {
        double rate;
        float preDelayFrames;
    };
    const Case cases[] = { { 48000.0, 2.0f }, { 48000.0, 3.0f }, { 48000.0, 17.5f }, { 44100.0, 661.5f },
                           { 96000.0, 2.0e5f }, { 1000.0, 40.0f } };
    const int total = 40000;
    const auto input = burstsWithGaps (total);
    const auto lengths = blockLengths (total);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SCOPED_TRACE (c.preDelayFrames);
        ShimmerVerb processed, rendered;
        processed.prepare (c.rate);
        rendered.prepare (c.rate);
        Stereo a ((size_t) total), b ((size_t) total);
        std::mt19937 rng (99u);
        int frame = 0;
        for (size_t block = 0; block < lengths.size(); ++block)
        {
            const auto p = settingsFor ((int) block, c.rate, c.preDelayFrames, false);
            processed.setParameters (p);
            rendered.setParameters (p);
            const int n = lengths[block];
            processed.process (input.data() + frame, a.left.data() + frame, a.right.data() + frame, n);
            ASSERT_GT (rendered.lead(), 0);
            for (int done = 0; done < n;)
            {
                const int m = std::min (1 + (int) (rng() % (unsigned) rendered.lead()), n - done);
                rendered.render (b.left.data() + frame + done, b.right.data() + frame + done, m);
                rendered.write (input.data() + frame + done, m);
                done += m;
            }
            frame += n;
        }
        EXPECT_GT (mt::rms (a.left.data(), total), 1e-3);
        Parting parting;
        parting.add (a, b);
        EXPECT_LE (parting.worst, bound);
        EXPECT_LT (parting.nullDb(), nullBoundDb);
    }
}

TEST (ShimmerVerbBlock, ARenderedPieceTakesItsInputFromItsOwnOutputAsThePlainNetworkFrameByFrame)
{
    // The reverb section feeds the output back into the input a frame later, the input of a piece
    // formed from that piece's output. The lead is the pre-delay's whole frames less one, at most a
    // short block; none while the output takes the dry input.
    struct Case
    {
        float preDelayFrames, mix;
        int lead;
    };
    const Case cases[] = { { 0.0f, 1.0f, 0 },  { 1.9f, 1.0f, 0 },   { 2.0f, 1.0f, 1 },    { 2.5f, 1.0f, 1 },
                           { 3.0f, 1.0f, 2 },  { 33.0f, 1.0f, 32 }, { 720.0f, 1.0f, 32 }, { 720.0f, 0.9f, 0 } };
    const double rate = 48000.0;
    const int total = 30000;
    const auto x = burstsWithGaps (total);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preDelayFrames);
        SCOPED_TRACE (c.mix);
        VerbParams p;
        p.preDelayMs = c.preDelayFrames * 1000.0f / (float) rate;
        p.mix = c.mix;
        p.engineAux = 0.35f;
        ShimmerVerb verb;
        verb.prepare (rate);
        verb.setParameters (p);
        EXPECT_EQ (verb.lead(), c.lead);
        if (c.lead == 0)
            continue;

        ReferenceShimmerVerb reference;
        reference.prepare (rate);
        reference.setParameters (p);
        float previous = 0.0f, rendered = 0.0f;
        Parting parting;
        std::vector<float> left ((size_t) c.lead), right ((size_t) c.lead), in ((size_t) c.lead);
        for (int frame = 0; frame < total;)
        {
            const int n = std::min (verb.lead(), total - frame);
            verb.render (left.data(), right.data(), n);
            for (int i = 0; i < n; ++i)
            {
                in[(size_t) i] = x[(size_t) (frame + i)] + 0.4f * rendered;
                rendered = 0.5f * (left[(size_t) i] + right[(size_t) i]);
            }
            verb.write (in.data(), n);

            for (int i = 0; i < n; ++i, ++frame)
            {
                const float y = x[(size_t) frame] + 0.4f * previous;
                float l, r;
                reference.processFrame (y, y, l, r);
                previous = 0.5f * (l + r);
                parting.add (l, left[(size_t) i]);
                parting.add (r, right[(size_t) i]);
            }
        }
        EXPECT_GT (parting.level, 1.0);
        EXPECT_LE (parting.worst, bound);
        EXPECT_LT (parting.nullDb(), nullBoundDb);
    }
}

TEST (ShimmerVerbBlock, IdleMovesTheOscillatorsAndGlidesOnAsFramesOfSilenceWould)
{
    // A silent network holds nothing but zeros, so silence and a sleep of the same length leave it
    // the same: the line oscillators, the grain phase, the glides and the ring positions. The longest
    // sleep is far more than the glides need to come to rest.
    for (const int n : { 1, 31, 32, 1000, 100003 })
    {
        SCOPED_TRACE (n);
        ShimmerVerb slept, ran;
        for (auto* verb : { &slept, &ran })
        {
            verb->prepare (48000.0);
            VerbParams p;
            p.size = 0.2f;
            verb->setParameters (p);
            p.size = 0.9f; // the lines start to glide
            p.modDepth = 0.8f;
            verb->setParameters (p);
        }
        slept.idle (n);
        const std::vector<float> silence ((size_t) n, 0.0f);
        Stereo ignored ((size_t) n);
        ran.process (silence.data(), ignored.left.data(), ignored.right.data(), n);
        EXPECT_EQ (mt::peakAbs (ignored.left.data(), n), 0.0f);

        const auto burst = burstsWithGaps (20000);
        Stereo a (burst.size()), b (burst.size());
        slept.process (burst.data(), a.left.data(), a.right.data(), (int) burst.size());
        ran.process (burst.data(), b.left.data(), b.right.data(), (int) burst.size());
        EXPECT_GT (mt::rms (a.left.data(), (int) burst.size()), 1e-3);
        EXPECT_EQ (a.left, b.left);
        EXPECT_EQ (a.right, b.right);
    }
}

TEST (ShimmerVerbBlock, ANonFiniteInputStillReachesTheOutputAndAResetClearsIt)
{
    // With the full mix the output is the wet signal alone, so a NaN comes out once the pre-delay
    // has passed it on.
    for (const float preDelayMs : { 0.0f, 15.0f })
    {
        SCOPED_TRACE (preDelayMs);
        ShimmerVerb verb;
        verb.prepare (48000.0);
        VerbParams p;
        p.preDelayMs = preDelayMs;
        verb.setParameters (p);
        std::vector<float> in (kShortBlock, 0.1f), left (kShortBlock), right (kShortBlock);
        bool sawNonFinite = false;
        for (int block = 0; block < 600 && ! sawNonFinite; ++block)
        {
            in[5] = block == 3 ? std::numeric_limits<float>::quiet_NaN() : 0.1f;
            verb.process (in.data(), left.data(), right.data(), kShortBlock);
            sawNonFinite = ! mt::allFinite (left) || ! mt::allFinite (right);
        }
        EXPECT_TRUE (sawNonFinite);

        verb.reset();
        std::fill (in.begin(), in.end(), 0.0f);
        for (int block = 0; block < 1500; ++block)
        {
            verb.process (in.data(), left.data(), right.data(), kShortBlock);
            ASSERT_EQ (mt::peakAbs (left.data(), kShortBlock), 0.0f);
            ASSERT_EQ (mt::peakAbs (right.data(), kShortBlock), 0.0f);
        }
    }
}
