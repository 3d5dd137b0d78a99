#pragma once

#include "processor/MorvaneProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace morvane::fuzz
{
// The framework and one processor live for the whole run; each input is handed to the same instance,
// as a host hands one project after another to a plug-in it keeps open.
inline MorvaneProcessor& sharedProcessor()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = []
    {
        auto* p = new MorvaneProcessor();
        p->setPlayConfigDetails (2, 2, 48000.0, 64);
        p->prepareToPlay (48000.0, 64);
        return p;
    }();
    juce::ignoreUnused (framework);
    return *processor;
}

[[noreturn]] inline void fail (const char* what)
{
    std::fprintf (stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Every parameter finite and inside its range, and one block of audio through the processor finite.
inline void checkProcessorSound (MorvaneProcessor& p)
{
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const float v = p.getParameterTree().getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();
        if (! std::isfinite (v) || v < range.start || v > range.end)
            fail ("a parameter left its range");
    }

    static juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (int i = 0; i < 64; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.3f * std::sin (0.07f * (float) i));
    p.processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            if (! std::isfinite (buffer.getSample (ch, i)) || std::abs (buffer.getSample (ch, i)) > 1.0f)
                fail ("the output left [-1, 1]");
}

inline juce::MemoryBlock stateOf (MorvaneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace morvane::fuzz
