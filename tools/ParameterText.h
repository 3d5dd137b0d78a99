#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace morvane::render
{
// Reads a value as a user types it (real units; a choice by index or item text; a switch as
// 0/1/on/off/true/false) and returns the parameter's normalised value. Throws UsageError
// naming the parameter and what is accepted.
float parseParameterText (const juce::RangedAudioParameter& parameter, const juce::String& id,
                          const juce::String& text);

// The same reading, in the parameter's own units (a choice's index, a switch as 0 or 1); errors
// name `option` ("--set", "--automate").
float parameterValueFromText (const juce::RangedAudioParameter& parameter, const juce::String& option,
                              const juce::String& id, const juce::String& text);

// Sets one parameter by ID; an unknown ID throws UsageError listing the valid IDs.
void applyParameterText (juce::AudioProcessorValueTreeState& tree, const juce::String& id, const juce::String& text);

// "ID  Name  range or choices (default ...)" for each parameter, in host order.
juce::String describeParameters (juce::AudioProcessorValueTreeState& tree);

juce::String validParameterIds();
} // namespace morvane::render
