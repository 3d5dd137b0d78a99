/*
 * Turns each parsed --automate into a lane for its parameter, checking the ID and reading each
 * value as --set does. A lane then gives the parameter's value at any time: a straight line
 * between points for continuous parameters, a step for discrete or boolean ones, and the end
 * values held beyond the first and last points. applyAt normalises that value and sends it only
 * when it has changed, so a caller can call it every block.
 */
#include "Automation.h"

#include "ParameterText.h"

#include <algorithm>

namespace morvane::render
{
AutomationLane::AutomationLane (juce::RangedAudioParameter& p, std::vector<Point> pts)
    : parameter (&p), points (std::move (pts)), steps (p.isDiscrete() || p.isBoolean())
{
    jassert (! points.empty());
}

// The two early returns guarantee that upper_bound finds a point that is neither the first nor
// past the end. For points (0 s, 0) and (2 s, 10), 0.5 s gives 2.5, or 0 on a stepped lane.
float AutomationLane::valueAt (double seconds) const noexcept
{
    if (seconds <= points.front().seconds)
        return points.front().value;
    if (seconds >= points.back().seconds)
        return points.back().value;

    // the first point after `seconds`; the one before it has been passed
    const auto next = std::upper_bound (points.begin(), points.end(), seconds,
                                        [] (double t, const Point& p) { return t < p.seconds; });
    const auto& b = *next;
    const auto& a = *(next - 1);
    if (steps)
        return a.value;
    const double f = (seconds - a.seconds) / (b.seconds - a.seconds);
    return (float) (a.value + (b.value - a.value) * f);
}

void AutomationLane::applyAt (double seconds)
{
    const float normalised = parameter->convertTo0to1 (valueAt (seconds));
    // lastSent starts at -1, outside the normalised range, so the first call always sends.
    if (normalised == lastSent)
        return;
    lastSent = normalised;
    parameter->setValueNotifyingHost (normalised);
}

std::vector<AutomationLane> makeAutomationLanes (juce::AudioProcessorValueTreeState& tree,
                                                 const std::vector<AutomationText>& automations)
{
    std::vector<AutomationLane> lanes;
    for (const auto& a : automations)
    {
        auto* parameter = tree.getParameter (a.id);
        if (parameter == nullptr)
            throw UsageError ("--automate: unknown parameter ID '" + a.id + "' (valid IDs: " + validParameterIds() + ")");
        std::vector<AutomationLane::Point> points;
        for (const auto& p : a.points)
            points.push_back ({ p.seconds, parameterValueFromText (*parameter, "--automate", a.id, p.value) });
        lanes.emplace_back (*parameter, std::move (points));
    }
    return lanes;
}
} // namespace morvane::render
