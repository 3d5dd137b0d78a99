#pragma once

#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

namespace morvane::test
{
// The five parameters that belong to the user's setup, never to a route.
inline const std::array<const char*, 5> kSetupIds { "threshold", "autoThresh", "throwLevel", "mix", "output" };

// Distinctive setup values, none of them a default.
inline void setSetupValues (Harness& h)
{
    h.set ("threshold", -41.3f);
    h.set ("autoThresh", 0.0f);
    h.set ("throwLevel", -5.5f);
    h.set ("mix", 33.3f);
    h.set ("output", 4.4f);
}

inline void expectSetupValues (const Harness& h)
{
    EXPECT_FLOAT_EQ (h.get ("threshold"), -41.3f);
    EXPECT_FLOAT_EQ (h.get ("autoThresh"), 0.0f);
    EXPECT_FLOAT_EQ (h.get ("throwLevel"), -5.5f);
    EXPECT_FLOAT_EQ (h.get ("mix"), 33.3f);
    EXPECT_FLOAT_EQ (h.get ("output"), 4.4f);
}

// Every parameter's value in its own units, by ID.
inline std::map<std::string, float> allValues (MorvaneProcessor& p)
{
    std::map<std::string, float> values;
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            values[ranged->paramID.toStdString()] = p.getParameterTree().getRawParameterValue (ranged->paramID)->load();
    return values;
}

inline juce::MemoryBlock stateOf (MorvaneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Moves a parameter to the end of its range farthest from a value, so that whatever sets the
// value later has to set it itself to pass a comparison.
inline void pushAwayFrom (Harness& h, const char* id, float value)
{
    auto* p = h.proc->getParameterTree().getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value) < 0.5f ? 1.0f : 0.0f);
}
} // namespace morvane::test
