#pragma once

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace morvane::render
{
// One parameter moving through points in its own units: straight lines between points for a
// continuous parameter, steps (the last point passed) for a choice or a switch, held at the first
// point's value before it and at the last one's after it.
class AutomationLane
{
public:
    struct Point
    {
        double seconds;
        float value;
    };

    AutomationLane (juce::RangedAudioParameter& parameter, std::vector<Point> points);

    float valueAt (double seconds) const noexcept;

    // Sets the parameter to its value at `seconds` as a host's plug-in wrapper does, when it moved.
    void applyAt (double seconds);

private:
    juce::RangedAudioParameter* parameter;
    std::vector<Point> points;
    bool steps;
    float lastSent = -1.0f;
};

// Checks every --automate against the parameter it names (ID, then each value as --set reads it);
// throws UsageError.
std::vector<AutomationLane> makeAutomationLanes (juce::AudioProcessorValueTreeState& tree,
                                                 const std::vector<AutomationText>& automations);
} // namespace morvane::render
