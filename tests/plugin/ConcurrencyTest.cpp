// The host's other thread at work while the audio thread runs: automation, state saves and restores,
// program changes and the editor painting its readouts arrive while processBlock is running. Built
// with ThreadSanitizer (scripts/tsan) this shows any data shared between the threads without
// synchronisation.
#include "RouteTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace morvane;
using namespace morvane::test;

TEST (Concurrency, AutomationStatesProgramsAndTheEditorOnAnotherThreadWhileAudioRunsKeepTheOutputSound)
{
    Harness h (48000.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<long> audioBlocks { 0 }, badSamples { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random rng (7);
        long n = 0;
        while (! stop.load())
        {
            const bool voice = (n / 40) % 2 == 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, voice ? 0.3f * (rng.nextFloat() * 2.0f - 1.0f) : 0.0f);
            h.proc->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    if (! (std::abs (buffer.getSample (ch, i)) <= 1.0f))
                        badSamples.fetch_add (1);
            audioBlocks.store (++n);
        }
    });

    // Let the audio thread run before the host starts, so every kind of call overlaps with it.
    while (audioBlocks.load() < 4)
        std::this_thread::yield();

    // The editor paints the scope, lamps and badge from the processor's readout.
    std::unique_ptr<juce::AudioProcessorEditor> editor (h.proc->createEditor());
    ASSERT_NE (editor, nullptr);
    int paints = 0;

    juce::Random rng (11);
    auto& params = h.proc->getParameters();
    juce::MemoryBlock saved = stateOf (*h.proc);
    int restores = 0, programs = 0;
    // At least a second and a half, and long enough for every kind of call to happen several times
    // (a sanitizer build runs many times slower).
    const auto start = std::chrono::steady_clock::now();
    const auto keepGoing = [&]
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > std::chrono::seconds (60))
            return false;
        return elapsed < std::chrono::milliseconds (1500) || restores <= 10 || programs <= 10 || paints <= 5;
    };
    for (int i = 0; keepGoing(); ++i)
    {
        params[rng.nextInt (params.size())]->setValueNotifyingHost (rng.nextFloat());
        if (i % 50 == 0)
            saved = stateOf (*h.proc);
        if (i % 50 == 25)
        {
            h.proc->setStateInformation (saved.getData(), (int) saved.getSize());
            ++restores;
        }
        if (i % 70 == 35)
        {
            h.proc->setCurrentProgram (rng.nextInt (h.proc->getNumPrograms()));
            ++programs;
        }
        if (i % 90 == 0)
            (void) h.proc->isRouteUnedited();
        if (i % 40 == 20)
        {
            (void) editor->createComponentSnapshot (editor->getLocalBounds());
            ++paints;
        }
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    const long blocksDuringHostCalls = audioBlocks.load();
    stop = true;
    audio.join();
    editor.reset();

    EXPECT_GT (blocksDuringHostCalls, 20);
    EXPECT_GT (restores, 10);
    EXPECT_GT (programs, 10);
    EXPECT_GT (paints, 5);
    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_TRUE (allParametersFiniteAndInRange (*h.proc));
}
