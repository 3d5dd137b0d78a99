// The renderer's automation law, on parameters of each kind.
#include <gtest/gtest.h>

#include "Automation.h"

namespace
{
using morvane::render::AutomationLane;

TEST (AutomationLane, NumbersMoveInStraightLinesChoicesAndSwitchesStepAndBothHoldOutsideTheirPoints)
{
    // Level spans -24 to 12 with a 0.1 step, the choice holds three entries (indices 0 to 2), and
    // the switch starts off, so one table can check a number, a step and a switch.
    juce::AudioParameterFloat level ({ "level", 1 }, "Level", { -24.0f, 12.0f, 0.1f }, 0.0f);
    juce::AudioParameterChoice type ({ "type", 1 }, "Type", { "A", "B", "C" }, 0);
    juce::AudioParameterBool on ({ "on", 1 }, "On", false);

    struct Case
    {
        const char* name;
        juce::RangedAudioParameter& parameter;
        std::vector<AutomationLane::Point> points;
        std::vector<std::pair<double, float>> expected; // seconds, value
    };
    // For the number, 1.5 s lies a quarter of the way from (1, -12) to (3, 0), which gives -12 +
    // 0.25 × 12 = -9. Before the first point and after the last, every lane holds that point's
    // value (at 0 s and at 60 s). Choices and switches jump exactly at a point's time: 1.999 still
    // reads the old index.
    const std::vector<Case> cases {
        { "number", level, { { 1.0, -12.0f }, { 3.0, 0.0f }, { 4.0, 6.0f } },
          { { 0.0, -12.0f }, { 1.0, -12.0f }, { 1.5, -9.0f }, { 2.0, -6.0f }, { 3.0, 0.0f }, { 3.25, 1.5f }, { 4.0, 6.0f },
            { 60.0, 6.0f } } },
        { "choice", type, { { 1.0, 0.0f }, { 2.0, 2.0f }, { 3.0, 1.0f } },
          { { 0.5, 0.0f }, { 1.999, 0.0f }, { 2.0, 2.0f }, { 2.999, 2.0f }, { 3.0, 1.0f }, { 9.0, 1.0f } } },
        { "switch", on, { { 0.5, 1.0f }, { 1.5, 0.0f } }, { { 0.0, 1.0f }, { 1.499, 1.0f }, { 1.5, 0.0f }, { 2.0, 0.0f } } },
        { "one point", level, { { 2.0, -3.0f } }, { { 0.0, -3.0f }, { 2.0, -3.0f }, { 5.0, -3.0f } } },
    };

    for (const auto& c : cases)
    {
        // A fresh lane for each case, so no state carries from one parameter's points to the next.
        AutomationLane lane (c.parameter, c.points);
        for (const auto& [seconds, value] : c.expected)
        {
            EXPECT_NEAR (lane.valueAt (seconds), value, 1e-5f) << c.name << " at " << seconds << " s";

            // and the parameter receives it in its normalised form, as a host sends it
            lane.applyAt (seconds);
            // The tolerance is just over half the level's 0.1 step, so a value the parameter snaps
            // to its interval still passes. Indices and on/off come back exact.
            EXPECT_NEAR (c.parameter.convertFrom0to1 (c.parameter.getValue()), value, 0.051f)
                << c.name << " at " << seconds << " s";
        }
    }
}
} // namespace
