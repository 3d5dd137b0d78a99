#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace morvane
{
// Position of every parameter in the host's list; also the index of its cached raw pointer.
enum class Param
{
    threshold, autoThresh, hold, attack, release, delaySync, delayMs, feedback, verbType, reverbSize,
    tail, duck, throwLevel, mix, escape, charAmount, charAge, charWow, charSat, charTone,
    delayType, routing, delayMix, verbMix, lowCut, delayWidth, delayLowCut, delayHighCut, verbPre, verbDamp,
    verbLowCut, verbHighCut, verbConfirm, shimAmount, output, verbFx, delayMotion, shimTone, shimSmooth, shimBloom,
    shimVoicing, shimIntoVerb, gloss, glossLpf,
    count
};

inline constexpr int kNumParameters = (int) Param::count;

// IDs in host order, indexed by Param.
const std::array<const char*, kNumParameters>& parameterIdsInOrder();

juce::AudioProcessorValueTreeState::ParameterLayout createMorvaneParameterLayout();

// Choice lists, index 0 first.
const juce::StringArray& delaySyncChoices();
const juce::StringArray& delayTypeChoices();
const juce::StringArray& verbTypeChoices();
const juce::StringArray& routingChoices();
const juce::StringArray& verbFxChoices();
const juce::StringArray& delayMotionChoices();
const juce::StringArray& shimVoicingChoices();
} // namespace morvane
