// Counts every heap allocation made while processBlock runs. The global allocator is replaced for
// this binary only, which is why these tests live apart from the others.
#include "processor/MorvaneProcessor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };

void noteAllocation() noexcept
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t n)
{
    noteAllocation();
    return __libc_malloc (n);
}

void* calloc (size_t n, size_t s)
{
    noteAllocation();
    return __libc_calloc (n, s);
}

void* realloc (void* p, size_t n)
{
    noteAllocation();
    return __libc_realloc (p, n);
}

int posix_memalign (void** out, size_t alignment, size_t n)
{
    noteAllocation();
    *out = __libc_memalign (alignment, n);
    return *out != nullptr ? 0 : ENOMEM;
}

void* aligned_alloc (size_t alignment, size_t n)
{
    noteAllocation();
    return __libc_memalign (alignment, n);
}
}

// Zero-size requests become one byte so each call returns a distinct pointer; a failed allocation
// throws rather than returning null.
void* operator new (size_t n)
{
    noteAllocation();
    if (void* p = __libc_malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t n)
{
    return operator new (n);
}

void* operator new (size_t n, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (n == 0 ? 1 : n);
}

void* operator new[] (size_t n, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (n == 0 ? 1 : n);
}

void* operator new (size_t n, std::align_val_t a)
{
    noteAllocation();
    if (void* p = __libc_memalign ((size_t) a, n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t n, std::align_val_t a)
{
    return operator new (n, a);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }

namespace
{
// Gives the processor a tempo and a playing flag that the test can flip between blocks to stop and
// restart the transport.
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

// Takes the value in the parameter's own range, a choice index or a real value, and converts it to
// the normalised 0..1 that the host call expects.
void setParam (morvane::MorvaneProcessor& p, const char* id, float value)
{
    auto* param = p.getParameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Processes one block with allocation counting switched on around processBlock only.
long countedBlock (morvane::MorvaneProcessor& proc, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Zeroed on every call, so each return is the count for that one block alone.
    allocations = 0;
    counting = true;
    proc.processBlock (buffer, midi);
    counting = false;
    return allocations.load();
}
} // namespace

TEST (RealTime, ProcessBlockNeverAllocatesAcrossEveryTypeAndParameterChange)
{
    juce::ScopedJuceInitialiser_GUI framework;
    morvane::MorvaneProcessor proc;
    PlayingHead head;
    proc.setPlayHead (&head);
    // Channel counts and rate are set before prepareToPlay, so the processor prepares for a stereo
    // layout of 256-sample blocks at 48 kHz.
    proc.setPlayConfigDetails (2, 2, 48000.0, 256);
    proc.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // A fixed seed makes the noise and the random parameter values the same on every run, so a
    // failing block can be reproduced.
    juce::Random rng (42);
    long total = 0;
    int blocks = 0;

    // Because blockIndex / 60 alternates, blocks 0–59 carry noise and blocks 60–119 are silent; at
    // 256 samples and 48 kHz each half lasts 0.32 s.
    auto fill = [&] (int blockIndex)
    {
        // phrases of noise with rests, so throws fire and every stage is busy
        const bool voice = (blockIndex / 60) % 2 == 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, voice ? 0.5f * (rng.nextFloat() * 2.0f - 1.0f) : 0.0f);
    };

    // Fourteen ids; one of them moves to a random normalised value each block, so over 120 blocks
    // each one moves eight or nine times.
    const char* continuous[] { "feedback", "escape", "reverbSize", "tail", "duck", "delayWidth", "verbPre",
                               "charAmount", "shimAmount", "gloss", "delayHighCut", "verbLowCut", "lowCut", "delayMs" };
    // 7 delay types times 5 verb types gives 35 combinations of 120 blocks each, 4200 blocks,
    // which alone meets the final block-count check.
    for (int delayType = 0; delayType < 7; ++delayType)
    {
        for (int verbType = 0; verbType < 5; ++verbType)
        {
            setParam (proc, "delayType", (float) delayType);
            setParam (proc, "verbType", (float) verbType);
            // The modular expressions step the other choice parameters through their values as the
            // types change; verbFx = (delayType + verbType) % 4 reaches all four modes.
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
                // Block 100 falls in the silent half of fill's pattern, so the transport is
                // stopped for blocks 100–109 while no input arrives.
                if (b == 100)
                    head.playing = false; // a transport stop and its flush
                if (b == 110)
                    head.playing = true;
                fill (b);
                const long n = countedBlock (proc, buffer, midi);
                total += n;
                // ASSERT stops the test at the first allocating block and names the types and the
                // block.
                ASSERT_EQ (n, 0) << "delay type " << delayType << ", verb type " << verbType << ", block " << b;
            }
        }
    }
    // every factory route, chosen between blocks as a host would
    for (int route = 0; route < morvane::MorvaneProcessor::kNumFactoryRoutes; ++route)
    {
        // The program changes between blocks, outside the counted window, so any allocation it
        // makes is not counted.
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
    // Up to 6000 silent blocks, 32 s at 48 kHz, for the wet path to report sleep; the loop ends
    // after the first block that does.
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
        // fill (0) always gives noise, so each of these 60 blocks carries input to wake the wet
        // path.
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
    // Checks the counter itself: a new and a malloc inside the window must count at least twice,
    // so the zero counts above do not come from a counter that sees nothing.
    allocations = 0;
    counting = true;
    auto* p = new int (3);
    void* m = std::malloc (16);
    counting = false;
    delete p;
    std::free (m);
    EXPECT_GE (allocations.load(), 2);
}
