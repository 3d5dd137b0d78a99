// The plate works a piece of frames at a time: the pre-delay's reads and the diffusers over the
// piece, then the tank with its reads worked out when the piece starts, its eight elements as
// lanes, its rings read through guard samples. It must give the samples the plain scalar plate
// gives frame by frame: on x86-64 the arithmetic is the same operation for operation (bit-exact);
// a target that fuses multiply-adds differently may differ in the last bits, which the bound
// below allows.
#include "dsp/ReferencePlate.h"
#include "dsp/ShortBlock.h"
#include "dsp/TestSignals.h"
#include "reverb/PlateVerb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using morvane::kShortBlock;
using morvane::PlateVerb;
using morvane::VerbParams;
using morvane::test::ReferencePlate;
namespace mt = morvane::test;

namespace
{
constexpr float bound = 1.0e-5f;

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

// The settings for a block: the size, diffusion and pre-delay (by a frame) change every few blocks.
VerbParams settingsFor (int block, double rate, float preDelayFrames)
{
    VerbParams p;
    p.size = 0.3f + 0.15f * (float) ((block / 40) % 4);
    p.diffusion = block % 60 < 30 ? 0.85f : 0.4f;
    p.preDelayMs = (preDelayFrames + (block % 14 < 7 ? 0.0f : 1.0f)) * 1000.0f / (float) rate;
    return p;
}

struct Stereo
{
    std::vector<float> left, right;
};

// The reference frame by frame, with the same settings and sleeps the block runs use.
Stereo referenceRun (double rate, float preDelayFrames, const std::vector<int>& lengths, const std::vector<float>& input)
{
    ReferencePlate reference;
    reference.prepare (rate);
    Stereo out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    int frame = 0;
    for (size_t b = 0; b < lengths.size(); ++b)
    {
        reference.setParameters (settingsFor ((int) b, rate, preDelayFrames));
        const int n = lengths[b];
        if (b % 19 == 18)
            reference.idle (n);
        else
            for (int i = frame; i < frame + n; ++i)
                reference.processFrame (input[(size_t) i], input[(size_t) i], out.left[(size_t) i], out.right[(size_t) i]);
        frame += n;
    }
    return out;
}

float worstDifference (const Stereo& a, const Stereo& b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < a.left.size(); ++i)
        worst = std::max ({ worst, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]) });
    return worst;
}

// How deep b nulls a: the energy of a - b against that of a, in dB.
double nullDb (const Stereo& a, const Stereo& b)
{
    double signal = 0.0, error = 0.0;
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        signal += (double) a.left[i] * a.left[i] + (double) a.right[i] * a.right[i];
        const double l = (double) a.left[i] - b.left[i], r = (double) a.right[i] - b.right[i];
        error += l * l + r * r;
    }
    return error == 0.0 ? -400.0 : 10.0 * std::log10 (error / signal);
}
} // namespace

TEST (PlateLanes, TheBlockPlateGivesThePlainPlatesSamplesThroughSizeChangesSleepsAndEveryPreDelay)
{
    struct Case
    {
        double rate;
        float preDelayMs, aux, mix;
        bool impulse;
        int block;
    };
    // Pre-delays from none (the read reaches the sample just written) to past the ring's end. At
    // 1.5 kHz the shortest tank delays are a few dozen frames, under a short block, so the tank
    // runs a block in several pieces; the diffusers there are shorter than a block too. Blocks of
    // 77 frames end the pieces part way, while the delays glide and the LFO turns.
    const Case cases[] = { { 48000.0, 15.0f, 0.0f, 1.0f, false, 256 }, { 44100.0, 0.0f, 0.0f, 1.0f, true, 256 },
                           { 96000.0, 118.0f, 0.7f, 1.0f, false, 256 }, { 48000.0, 0.01f, 1.0f, 1.0f, false, 256 },
                           { 22050.0, 500.0f, 0.0f, 1.0f, true, 256 },  { 1500.0, 4.0f, 0.3f, 1.0f, false, 256 },
                           { 48000.0, 30.0f, 0.0f, 0.7f, false, 77 },   { 44100.0, 0.0f, 0.0f, 1.0f, true, 77 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SCOPED_TRACE (c.preDelayMs);
        SCOPED_TRACE (c.block);
        PlateVerb plate;
        ReferencePlate reference;
        plate.prepare (c.rate);
        reference.prepare (c.rate);

        const int total = 72000;
        const auto input = c.impulse ? mt::impulse (total) : burstsWithGaps (total);
        std::vector<float> left ((size_t) c.block), right ((size_t) c.block);
        float worst = 0.0f;
        int frame = 0;
        for (int block = 0; frame < total; ++block)
        {
            // Every few blocks a new size, so the tank lengths glide; now and then a sleep.
            VerbParams p;
            p.size = 0.2f + 0.15f * (float) ((block / 12) % 5);
            p.decay = 0.6f;
            p.preDelayMs = c.preDelayMs;
            p.damping = 0.5f;
            p.diffusion = 0.85f;
            p.modDepth = block < 60 ? 0.2f : 0.9f; // a new LFO rate mid-run
            p.engineAux = c.aux;
            p.mix = c.mix;
            plate.setParameters (p);
            reference.setParameters (p);

            const int n = std::min (c.block, total - frame);
            if (block % 17 == 16)
            {
                plate.idle (n);
                reference.idle (n);
                frame += n;
                continue;
            }
            plate.process (input.data() + frame, left.data(), right.data(), n);
            for (int i = 0; i < n; ++i, ++frame)
            {
                const float x = input[(size_t) frame];
                float l, r;
                reference.processFrame (x, x, l, r);
                ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i]));
                worst = std::max ({ worst, std::abs (left[(size_t) i] - l), std::abs (right[(size_t) i] - r) });
            }
        }
        EXPECT_LE (worst, bound);
    }
}

TEST (PlateLanes, BlocksOfEveryLengthUpToTheShortBlockAndPreDelaysOfAFewFramesGiveThePlainPlatesSamples)
{
    // Pre-delays from none to a few frames, where a block's reads reach the frames it writes, and
    // long ones; each steps up by a frame and back every few blocks, and now and then the plate sleeps.
    struct Case
    {
        double rate;
        float preDelayFrames;
    };
    const Case cases[] = { { 48000.0, 0.0f }, { 48000.0, 0.5f }, { 48000.0, 1.0f }, { 48000.0, 2.0f },
                           { 48000.0, 2.5f }, { 48000.0, 3.0f }, { 44100.0, 31.0f }, { 22050.0, 2205.0f } };
    const int total = 40000;
    const auto input = burstsWithGaps (total);
    const auto lengths = blockLengths (total);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SCOPED_TRACE (c.preDelayFrames);
        const auto expected = referenceRun (c.rate, c.preDelayFrames, lengths, input);

        PlateVerb plate;
        plate.prepare (c.rate);
        Stereo got { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
        int frame = 0;
        for (size_t b = 0; b < lengths.size(); ++b)
        {
            plate.setParameters (settingsFor ((int) b, c.rate, c.preDelayFrames));
            const int n = lengths[b];
            if (b % 19 == 18)
                plate.idle (n);
            else
                plate.process (input.data() + frame, got.left.data() + frame, got.right.data() + frame, n);
            frame += n;
        }
        EXPECT_LE (worstDifference (got, expected), bound);
    }
}

TEST (PlateLanes, RenderAndWriteInPiecesOfTheLeadGiveTheSamplesProcessGives)
{
    // From two frames of pre-delay on, render() may give frames before their input is written.
    struct Case
    {
        double rate;
        float preDelayFrames;
    };
    const Case cases[] = { { 48000.0, 2.0f }, { 48000.0, 3.0f }, { 48000.0, 17.5f }, { 44100.0, 661.5f },
                           { 96000.0, 11328.0f } };
    const int total = 40000;
    const auto input = burstsWithGaps (total);
    const auto lengths = blockLengths (total);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preDelayFrames);
        PlateVerb processed, rendered;
        processed.prepare (c.rate);
        rendered.prepare (c.rate);
        Stereo a { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
        Stereo b = a;
        std::mt19937 rng (99u);
        int frame = 0;
        for (size_t block = 0; block < lengths.size(); ++block)
        {
            const auto p = settingsFor ((int) block, c.rate, c.preDelayFrames);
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
        EXPECT_LT (nullDb (a, b), -120.0);
    }
}

TEST (PlateLanes, ARenderedPieceTakesItsInputFromItsOwnOutputAsThePlainPlateFrameByFrame)
{
    // The reverb section feeds the plate's output back into its input a frame later, the input of a
    // piece formed from that piece's output. The lead is the pre-delay's whole frames less one, at
    // most a short block; none while the output takes the dry input or a duck.
    struct Case
    {
        float preDelayFrames, mix, aux;
        int lead;
    };
    const Case cases[] = { { 0.0f, 1.0f, 0.0f, 0 },    { 1.9f, 1.0f, 0.0f, 0 },   { 2.0f, 1.0f, 0.0f, 1 },
                           { 2.5f, 1.0f, 0.0f, 1 },    { 3.0f, 1.0f, 0.0f, 2 },   { 33.0f, 1.0f, 0.0f, 32 },
                           { 720.0f, 1.0f, 0.0f, 32 }, { 720.0f, 0.9f, 0.0f, 0 }, { 720.0f, 1.0f, 0.2f, 0 } };
    const double rate = 48000.0;
    const int total = 30000;
    const auto x = burstsWithGaps (total);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preDelayFrames);
        VerbParams p;
        p.preDelayMs = c.preDelayFrames * 1000.0f / (float) rate;
        p.mix = c.mix;
        p.engineAux = c.aux;
        PlateVerb plate;
        plate.prepare (rate);
        plate.setParameters (p);
        EXPECT_EQ (plate.lead(), c.lead);
        if (c.lead == 0)
            continue;

        ReferencePlate reference;
        reference.prepare (rate);
        reference.setParameters (p);
        float previous = 0.0f, worst = 0.0f;
        std::vector<float> left ((size_t) c.lead), right ((size_t) c.lead), in ((size_t) c.lead);
        float rendered = 0.0f;
        for (int frame = 0; frame < total;)
        {
            const int n = std::min (plate.lead(), total - frame);
            plate.render (left.data(), right.data(), n);
            for (int i = 0; i < n; ++i)
            {
                in[(size_t) i] = x[(size_t) (frame + i)] + 0.4f * rendered;
                rendered = 0.5f * (left[(size_t) i] + right[(size_t) i]);
            }
            plate.write (in.data(), n);

            for (int i = 0; i < n; ++i, ++frame)
            {
                const float y = x[(size_t) frame] + 0.4f * previous;
                float l, r;
                reference.processFrame (y, y, l, r);
                previous = 0.5f * (l + r);
                worst = std::max ({ worst, std::abs (left[(size_t) i] - l), std::abs (right[(size_t) i] - r) });
            }
        }
        EXPECT_LE (worst, bound);
    }
}

TEST (PlateLanes, ANonFiniteInputStillReachesTheOutputAndAResetClearsIt)
{
    PlateVerb plate;
    plate.prepare (48000.0);
    VerbParams p;
    p.preDelayMs = 0.0f;
    plate.setParameters (p);
    std::vector<float> in (kShortBlock, 0.1f), left (kShortBlock), right (kShortBlock);
    bool sawNonFinite = false;
    for (int block = 0; block < 600 && ! sawNonFinite; ++block)
    {
        in[5] = block == 3 ? std::numeric_limits<float>::quiet_NaN() : 0.1f;
        plate.process (in.data(), left.data(), right.data(), kShortBlock);
        sawNonFinite = ! mt::allFinite (left) || ! mt::allFinite (right);
    }
    EXPECT_TRUE (sawNonFinite);

    plate.reset();
    std::fill (in.begin(), in.end(), 0.0f);
    for (int block = 0; block < 1500; ++block)
    {
        plate.process (in.data(), left.data(), right.data(), kShortBlock);
        ASSERT_EQ (mt::peakAbs (left.data(), kShortBlock), 0.0f);
        ASSERT_EQ (mt::peakAbs (right.data(), kShortBlock), 0.0f);
    }
}
