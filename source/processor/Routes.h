#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace morvane
{
// One parameter value of a route, in the parameter's own units (ms, Hz, percent or a choice index).
struct RouteParam
{
    juce::String id;
    float value = 0.0f;
};
} // namespace morvane
