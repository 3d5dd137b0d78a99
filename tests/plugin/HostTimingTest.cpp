// What a host's timing may not change: the size of its blocks, blocks that come without position
// information, the silence and pre-roll before an export, a stop and a quick restart.
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace morvane;

namespace
{
constexpr double kRate = 48000.0;
constexpr float kOne24BitStep = 1.0f / 8388608.0f;
// What the silence before an export may leave behind: rounding in the stages' settled states, far
// under anything audible (-120 dBFS).
constexpr float kExportTolerance = 1.0e-6f;

// A transport the test drives block by block, as a DAW reports it.
class TransportHead : public juce::AudioPlayHead
{
public:
    bool hasPosition = true;
    bool playing = true;
    double bpm = 120.0;
    juce::int64 position = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        return info;
    }
};

// A sung line: 0.6 s phrase, 1.2 s rest (a throw), 0.5 s phrase that ducks it, then a long rest.
float voice (long i)
{
    const double t = (double) i / kRate;
    const bool sung = t < 0.6 || (t >= 1.8 && t < 2.3);
    if (! sung)
        return 0.0f;
    const double p = 2.0 * M_PI * 196.0 * t * (1.0 + 0.006 * std::sin (2.0 * M_PI * 5.5 * t));
    const double syllable = 0.55 + 0.45 * std::sin (2.0 * M_PI * 3.5 * t);
    return (float) (0.3 * syllable * (std::sin (p) + 0.5 * std::sin (2 * p) + 0.3 * std::sin (3 * p) + 0.1 * std::sin (5 * p)));
}

struct Setting
{
    const char* name;
    int route;                                        // factory route, applied as a host program
    std::vector<std::pair<const char*, float>> extra; // then these real values
};

const std::vector<Setting>& settings()
{
    static const std::vector<Setting> all = []
    {
        std::vector<Setting> s;
        for (int r = 0; r < MorvaneProcessor::kNumFactoryRoutes; ++r)
            s.push_back ({ "route", r, {} });
        // every free-running source at once: a wobbling tape machine, heavy character, the gloss hall
        s.push_back ({ "noisy tape", 0,
                       { { "delayType", 1 }, { "charAmount", 90 }, { "charAge", 80 }, { "charWow", 90 },
                         { "gloss", 80 }, { "glossLpf", 1 }, { "delayMotion", 2 } } });
        s.push_back ({ "noisy drum", 7, { { "delayType", 3 }, { "charAmount", 80 }, { "charWow", 70 }, { "gloss", 60 } } });
        return s;
    }();
    return all;
}

void apply (MorvaneProcessor& proc, const Setting& s)
{
    proc.setCurrentProgram (s.route);
    for (const auto& [id, value] : s.extra)
    {
        auto* p = proc.getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
}

// Renders `total` samples of the voice (starting `offset` samples into it) in the given block sizes
// (0 in the list is a zero-length block; the list repeats).
std::vector<float> render (MorvaneProcessor& proc, TransportHead& head, long total, const std::vector<int>& blocks,
                           long offset = 0)
{
    std::vector<float> out;
    out.reserve ((size_t) total * 2);
    juce::AudioBuffer<float> buffer (2, 8192);
    juce::MidiBuffer midi;
    size_t b = 0;
    for (long done = 0; done < total;)
    {
        const int n = (int) std::min<long> (blocks[b++ % blocks.size()], total - done);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const float x = voice (offset + done + i);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, 0.8f * x);
        }
        proc.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            out.push_back (buffer.getSample (0, i));
            out.push_back (buffer.getSample (1, i));
        }
        if (head.playing)
            head.position += n;
        done += n;
    }
    return out;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        d = std::max (d, std::abs (a[i] - b[i]));
    return a.size() == b.size() ? d : INFINITY;
}

std::vector<int> randomBlocks (unsigned seed)
{
    std::mt19937 rng (seed);
    std::vector<int> sizes;
    for (int i = 0; i < 400; ++i)
        sizes.push_back (rng() % 8 == 0 ? 0 : (int) (rng() % 1500));
    return sizes;
}

struct Fixture
{
    MorvaneProcessor proc;
    TransportHead head;

    explicit Fixture (const Setting& s)
    {
        proc.setPlayHead (&head);
        proc.setPlayConfigDetails (2, 2, kRate, 8192);
        apply (proc, s);
        proc.prepareToPlay (kRate, 8192);
    }
};
} // namespace

// Same host, same settings, any block size: the same samples to within one 24-bit step.
TEST (HostTiming, TheOutputDoesNotDependOnTheHostsBlockSize)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const long total = (long) (3.2 * kRate);
    const std::vector<std::vector<int>> blockPlans { { 1 }, { 7 }, { 64 }, { 1000 }, { 4096 }, { 8192 }, randomBlocks (7) };

    for (const auto& s : settings())
    {
        SCOPED_TRACE (testing::Message() << s.name << " " << s.route);
        Fixture reference (s);
        const auto expected = render (reference.proc, reference.head, total, { 512 });
        for (const auto& plan : blockPlans)
        {
            SCOPED_TRACE (testing::Message() << "blocks of " << (plan.size() == 1 ? std::to_string (plan[0]) : "random sizes"));
            Fixture f (s);
            EXPECT_LE (largestDifference (render (f.proc, f.head, total, plan), expected), kOne24BitStep);
        }
    }
}

// A host that sends its position only when something changes (as an LV2 host does) keeps the tempo
// and the play state it last sent.
TEST (HostTiming, ABlockWithoutPositionKeepsTheLastTempoAndPlayState)
{
    test::Harness h (kRate, 512, false);
    h.silence (512);
    EXPECT_DOUBLE_EQ (h.proc->getBlockValues().bpm, 120.0) << "no play head at all: 120 and playing";
    EXPECT_TRUE (h.proc->getBlockValues().playing);

    h.proc->setPlayHead (&h.playHead);
    h.playHead.bpm = 90.0;
    h.playHead.playing = false;
    h.silence (512);
    h.playHead.hasPosition = false;
    h.silence (512);
    EXPECT_DOUBLE_EQ (h.proc->getBlockValues().bpm, 90.0);
    EXPECT_FALSE (h.proc->getBlockValues().playing);
    EXPECT_GT (h.proc->getFlushCountdown(), 0) << "the stop is not undone by a silent block";

    h.playHead.hasPosition = true;
    h.playHead.bpm = 10.0;
    h.silence (512);
    EXPECT_DOUBLE_EQ (h.proc->getBlockValues().bpm, 20.0);
    h.playHead.bpm.reset();
    h.silence (512);
    EXPECT_DOUBLE_EQ (h.proc->getBlockValues().bpm, 20.0) << "a position without tempo keeps the last tempo";
    h.playHead.bpm = 93.5;
    h.silence (512);
    EXPECT_DOUBLE_EQ (h.proc->getBlockValues().bpm, 93.5);
}

// Playing again within the 2.5 s after a stop opens the wet at once, with the tails flushed.
TEST (HostTiming, ARestartSoonAfterAStopOpensTheWetAtOnce)
{
    for (const int restartAfter : { 480, 14400, 96000 }) // before the fade is down, after the flush, late in the countdown
    {
        SCOPED_TRACE (restartAfter);
        test::Harness h (kRate, 480);
        h.set ("routing", 0);
        h.run ((int) kRate, [] (long i, float& l, float& r) { l = r = voice (i); });
        h.playHead.playing = false;
        h.silence (restartAfter);
        EXPECT_GT (h.proc->getFlushCountdown(), 0);
        h.playHead.playing = true;
        h.silence (480);
        EXPECT_EQ (h.proc->getFlushCountdown(), 0);
        EXPECT_EQ (h.proc->getTransportFade(), 1.0f);
        EXPECT_LT (h.proc->getLastWetPeak(), 1.0e-6f) << "no stale tail comes back";
    }
}

// What a DAW does before an export: stopped blocks, a stretch of silence of varying length, a
// pre-roll that either reports a stop (LV2) or plays while holding its position (VST3), blocks
// without position, then playback from the start. The export must equal a render from a fresh
// processor, whatever the lengths, and so every export of the passage equals every other.
TEST (HostTiming, AnExportAfterAnyPreRollEqualsAFreshRender)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const long total = (long) (2.6 * kRate);
    for (const int settingIndex : { 0, 12, 13 })
    {
        const auto& s = settings()[(size_t) settingIndex];
        SCOPED_TRACE (testing::Message() << s.name << " " << s.route);
        Fixture fresh (s);
        const auto expected = render (fresh.proc, fresh.head, total, { 1024 });

        struct PreRoll
        {
            const char* name;
            bool firstBlockHasPosition;
            int stoppedBlocks;
            int preRollSamples;
            bool preRollPlays; // held position, reported as playing
        };
        for (const auto& pr : { PreRoll { "lv2-like short", false, 97, 768, false },
                                PreRoll { "lv2-like long", false, 93, 1776, false },
                                PreRoll { "vst3-like short", true, 96, 768, true },
                                PreRoll { "vst3-like long", true, 94, 1776, true } })
        {
            SCOPED_TRACE (pr.name);
            Fixture f (s);
            juce::AudioBuffer<float> buffer (2, 1024);
            juce::MidiBuffer midi;
            auto silentBlock = [&] (int n)
            {
                buffer.setSize (2, n, false, false, true);
                buffer.clear();
                f.proc.processBlock (buffer, midi);
            };
            f.head.hasPosition = pr.firstBlockHasPosition;
            f.head.playing = false;
            silentBlock (1024);
            f.head.hasPosition = true;
            for (int i = 0; i < pr.stoppedBlocks; ++i)
            {
                silentBlock (1024);
                f.head.hasPosition = i % 3 == 0; // not every block says where it is
            }
            f.head.hasPosition = true;
            f.head.playing = pr.preRollPlays;
            for (int left = pr.preRollSamples; left > 0; left -= 1024)
                silentBlock (std::min (left, 1024));
            f.head.playing = true;
            f.head.position = 0;
            // the export: its first block is split, and most later blocks carry no position
            std::vector<float> got;
            {
                const auto first = render (f.proc, f.head, 333, { 333 });
                f.head.hasPosition = false;
                const auto rest = render (f.proc, f.head, total - 333, { 691, 1024, 1024 }, 333);
                got = first;
                got.insert (got.end(), rest.begin(), rest.end());
            }
            EXPECT_LE (largestDifference (got, expected), kExportTolerance);
        }
    }
}
