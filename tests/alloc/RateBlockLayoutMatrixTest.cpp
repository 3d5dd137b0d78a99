// Every factory route at every common sample rate, with fixed and varying block sizes, on the three
// channel layouts the plug-in accepts: a sung phrase, a rest long enough for the throw and a second
// phrase that ducks it. The output must stay finite and within [-1, 1], processBlock must never
// allocate, and a clean vocal must never trip a stage guard.
#include "AllocationCounter.h"
#include "processor/MorvaneProcessor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <random>

namespace
{
class PlayingHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        return info;
    }
};

struct Layout
{
    const char* name;
    int inputs, outputs;
};
constexpr Layout kLayouts[] { { "mono in, stereo out", 1, 2 }, { "stereo", 2, 2 }, { "mono", 1, 1 } };

// 0 stands for randomly varying sizes between 0 and 1500 samples.
constexpr int kBlockSizes[] { 1, 7, 64, 512, 4096, 8192, 0 };
constexpr int kRandomBlockLimit = 1500;

// A harmonic voice at about -12 dBFS with syllables: 0.3 s sung, 0.5 s rest, 0.2 s sung.
float vocalSample (long i, double sampleRate)
{
    const double t = (double) i / sampleRate;
    if (! (t < 0.3 || (t >= 0.8 && t < 1.0)))
        return 0.0f;
    const double p = 2.0 * M_PI * 220.0 * t * (1.0 + 0.005 * std::sin (2.0 * M_PI * 5.0 * t));
    const double syllable = 0.6 + 0.4 * std::sin (2.0 * M_PI * 4.0 * t);
    return (float) (0.25 * syllable * (std::sin (p) + 0.5 * std::sin (2 * p) + 0.25 * std::sin (3 * p)));
}

struct RunResult
{
    long allocations = 0;
    long badSamples = 0;
    int guards = 0;
    int throwsFired = 0;
};

// One processor per layout and block size: each route is chosen as a host would choose a program and
// the processor is prepared afresh for it, so every run starts from silence.
struct MatrixProcessor
{
    morvane::MorvaneProcessor proc;
    PlayingHead head;

    MatrixProcessor (double sampleRate, const Layout& layout, int maxBlock)
    {
        proc.setPlayHead (&head);
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (layout.inputs));
        buses.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (layout.outputs));
        EXPECT_TRUE (proc.setBusesLayout (buses));
        proc.setRateAndBufferSizeDetails (sampleRate, maxBlock);
    }
};

RunResult runOne (MatrixProcessor& m, int route, double sampleRate, const Layout& layout, int blockSize, unsigned seed)
{
    auto& proc = m.proc;
    const int maxBlock = blockSize > 0 ? blockSize : kRandomBlockLimit;
    proc.setCurrentProgram (route);
    proc.prepareToPlay (sampleRate, maxBlock);
    const int guardsBefore = proc.guardCount.load();
    const int throwsBefore = proc.getThrowsFired();

    const int channels = std::max (layout.inputs, layout.outputs);
    juce::AudioBuffer<float> buffer (channels, maxBlock);
    juce::MidiBuffer midi;
    std::mt19937 rng (seed);
    RunResult r;

    const long total = (long) (1.1 * sampleRate); // the second phrase and a little of its duck
    for (long done = 0; done < total;)
    {
        int n = blockSize > 0 ? blockSize : (int) (rng() % (kRandomBlockLimit + 1));
        if (blockSize == 0 && rng() % 10 == 0)
            n = 0;
        n = (int) std::min<long> (n, total - done);
        buffer.setSize (channels, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const float s = vocalSample (done + i, sampleRate);
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, ch < layout.inputs ? s : 0.0f);
        }

        morvane::test::startCountingAllocations();
        proc.processBlock (buffer, midi);
        r.allocations += morvane::test::stopCountingAllocations();

        for (int ch = 0; ch < layout.outputs; ++ch)
            for (int i = 0; i < n; ++i)
                if (! (std::abs (buffer.getSample (ch, i)) <= 1.0f))
                    ++r.badSamples;
        done += n;
    }
    r.guards = proc.guardCount.load() - guardsBefore;
    r.throwsFired = proc.getThrowsFired() - throwsBefore;
    return r;
}

class RateBlockLayoutMatrix : public ::testing::TestWithParam<double>
{
};
} // namespace

TEST_P (RateBlockLayoutMatrix, EveryRouteBlockSizeAndLayoutStaysFiniteBoundedAllocationFreeAndUnguarded)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const double sampleRate = GetParam();
    int runs = 0;
    for (const auto& layout : kLayouts)
        for (const int blockSize : kBlockSizes)
        {
            MatrixProcessor m (sampleRate, layout, blockSize > 0 ? blockSize : kRandomBlockLimit);
            for (int route = 0; route < morvane::MorvaneProcessor::kNumFactoryRoutes; ++route)
            {
                SCOPED_TRACE (testing::Message() << "route " << route << ", " << layout.name << ", block "
                                                 << (blockSize > 0 ? std::to_string (blockSize) : "random"));
                const auto r = runOne (m, route, sampleRate, layout, blockSize, (unsigned) (route * 31 + blockSize + 1));
                EXPECT_EQ (r.allocations, 0);
                EXPECT_EQ (r.badSamples, 0);
                EXPECT_EQ (r.guards, 0);
                EXPECT_GE (r.throwsFired, 1);
                ++runs;
            }
        }
    EXPECT_EQ (runs, 12 * 3 * 7);
}

INSTANTIATE_TEST_SUITE_P (Rates, RateBlockLayoutMatrix,
                          ::testing::Values (22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });
