// Counts every heap allocation made while processBlock runs. The global allocator is replaced for
// this binary only, which is why these tests live apart from the others.
#include "AllocationCounter.h"
#include "processor/MorvaneProcessor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
class PlayingHead : public juce::AudioPlayHead
{
public:
    double bpm = 120.0;
    bool playing = true;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        return info;
    }
};

void setParam (morvane::MorvaneProcessor& p, const char* id, float value)
{
    auto* param = p.getParameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Processes one block with allocation counting switched on around processBlock only.
long countedBlock (morvane::MorvaneProcessor& proc, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    morvane::test::startCountingAllocations();
    proc.processBlock (buffer, midi);
    return morvane::test::stopCountingAllocations();
}
} // namespace

TEST (RealTime, ProcessBlockNeverAllocatesAcrossEveryTypeAndParameterChange)
{
    juce::ScopedJuceInitialiser_GUI framework;
    morvane::MorvaneProcessor proc;
    PlayingHead head;
    proc.setPlayHead (&head);
    proc.setPlayConfigDetails (2, 2, 48000.0, 256);
    proc.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    juce::Random rng (42);
    long total = 0;
    int blocks = 0;

    auto fill = [&] (int blockIndex)
    {
        // phrases of noise with rests, so throws fire and every stage is busy
        const bool voice = (blockIndex / 60) % 2 == 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, voice ? 0.5f * (rng.nextFloat() * 2.0f - 1.0f) : 0.0f);
    };

    const char* continuous[] { "feedback", "escape", "reverbSize", "tail", "duck", "delayWidth", "verbPre",
                               "charAmount", "shimAmount", "gloss", "delayHighCut", "verbLowCut", "lowCut", "delayMs" };
    for (int delayType = 0; delayType < 7; ++delayType)
    {
        for (int verbType = 0; verbType < 5; ++verbType)
        {
            setParam (proc, "delayType", (float) delayType);
            setParam (proc, "verbType", (float) verbType);
            setParam (proc, "verbFx", (float) ((delayType + verbType) % 4));
            setParam (proc, "shimVoicing", (float) (verbType % 5));
            setParam (proc, "delayMotion", (float) (delayType % 3));
            setParam (proc, "routing", (float) ((delayType + 2 * verbType) % 3));
            setParam (proc, "glossLpf", (float) (verbType % 2));
            setParam (proc, "delaySync", (float) ((delayType * 3 + verbType) % 10));
            for (int b = 0; b < 120; ++b, ++blocks)
            {
                // parameters move between blocks, as automation would move them
                const char* id = continuous[(size_t) (b % (int) std::size (continuous))];
                auto* param = proc.getParameterTree().getParameter (id);
                param->setValueNotifyingHost (rng.nextFloat());
                if (b == 100)
                    head.playing = false; // a transport stop and its flush
                if (b == 110)
                    head.playing = true;
                fill (b);
                const long n = countedBlock (proc, buffer, midi);
                total += n;
                ASSERT_EQ (n, 0) << "delay type " << delayType << ", verb type " << verbType << ", block " << b;
            }
        }
    }
    // every factory route, chosen between blocks as a host would
    for (int route = 0; route < morvane::MorvaneProcessor::kNumFactoryRoutes; ++route)
    {
        proc.setCurrentProgram (route);
        for (int b = 0; b < 60; ++b, ++blocks)
        {
            fill (b);
            const long n = countedBlock (proc, buffer, midi);
            total += n;
            ASSERT_EQ (n, 0) << "route " << route << ", block " << b;
        }
    }
    // silence until the wet path sleeps, then the voice that wakes it
    proc.setCurrentProgram (0);
    bool slept = false;
    for (int b = 0; b < 6000 && ! slept; ++b, ++blocks)
    {
        buffer.clear();
        const long n = countedBlock (proc, buffer, midi);
        total += n;
        ASSERT_EQ (n, 0) << "silent block " << b;
        slept = proc.isWetPathAsleep();
    }
    EXPECT_TRUE (slept);
    for (int b = 0; b < 60; ++b, ++blocks)
    {
        fill (0);
        const long n = countedBlock (proc, buffer, midi);
        total += n;
        ASSERT_EQ (n, 0) << "waking block " << b;
    }
    EXPECT_FALSE (proc.isWetPathAsleep());
    EXPECT_EQ (total, 0);
    EXPECT_GE (blocks, 4000);
}

TEST (RealTime, TheAllocationCounterSeesAllocations)
{
    // volatile pointers: the compiler may not drop an allocation whose result is stored
    morvane::test::startCountingAllocations();
    int* volatile p = new int (3);
    void* volatile m = std::malloc (16);
    const long counted = morvane::test::stopCountingAllocations();
    delete p;
    std::free (m);
    EXPECT_GE (counted, 2);
}
