// The knob look drawn into images and the tooltip card placed on a screen, checked by pixels and
// rectangles rather than by re-deriving the drawing code.
#include <gtest/gtest.h>

#include "editor/KnobLNF.h"

#include <cmath>

namespace morvane::test
{
namespace
{
    constexpr float kStart = juce::MathConstants<float>::pi * 1.2f; // the slider's default rotary angles
    constexpr float kEnd = juce::MathConstants<float>::pi * 2.8f;

    // A reverb-row knob: 72 x 68 of rotary area, so R = 31 and the body radius 0.74 x 30 = 22.2.
    juce::Image drawKnob (KnobLNF& look, float position, juce::Colour accent)
    {
        juce::Slider slider;
        slider.setColour (juce::Slider::thumbColourId, accent);
        juce::Image image (juce::Image::ARGB, 72, 68, true);
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, 72, 68, position, kStart, kEnd, slider);
        return image;
    }

    juce::Point<int> onCircle (float radius, float angle)
    {
        const float cx = 36.0f, cy = 34.0f;
        const float a = angle - juce::MathConstants<float>::halfPi;
        return { juce::roundToInt (cx + radius * std::cos (a) - 0.5f), juce::roundToInt (cy + radius * std::sin (a) - 0.5f) };
    }

    bool isGreenish (juce::Colour c) { return c.getGreen() > 150 && c.getRed() < 120 && c.getBlue() < 120; }
} // namespace

TEST (KnobLook, TheValueArcRunsFromTheStartToThePositionAndThePointerDotSitsAtItsAngle)
{
    KnobLNF look;
    const auto accent = juce::Colour (0xff00d000);
    const float arcRadius = 31.0f - 1.0f - 1.5f;
    const float dotRadius = 0.66f * 22.2f;

    for (const float position : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (position);
        const auto image = drawKnob (look, position, accent);
        const float valueAngle = kStart + position * (kEnd - kStart);

        // Near the end of the track: lit only when the knob is full up.
        const auto nearEnd = onCircle (arcRadius, kEnd - 0.15f);
        EXPECT_EQ (isGreenish (image.getPixelAt (nearEnd.x, nearEnd.y)), position == 1.0f);
        // Near the start the arc is lit only once the knob has moved off its minimum.
        const auto nearStart = onCircle (arcRadius, kStart + 0.3f);
        EXPECT_EQ (isGreenish (image.getPixelAt (nearStart.x, nearStart.y)), position == 1.0f);

        // The dot's core is the accent brightened: green with the other channels lifted.
        const auto dot = onCircle (dotRadius, valueAngle);
        const auto core = image.getPixelAt (dot.x, dot.y);
        EXPECT_GT (core.getGreen(), 215);
        EXPECT_GT (core.getRed(), 60);
    }
}

TEST (KnobLook, ATooltipOpensAwayFromTheNearEdgesAndStaysInsideTheWindow)
{
    KnobLNF look;
    const juce::Rectangle<int> window (0, 0, 1100, 1072);
    const juce::String tip ("Hold: How long the source must stay quiet before the throw fires.");

    const auto topLeft = look.getTooltipBounds (tip, { 100, 100 }, window);
    EXPECT_EQ (topLeft.getX(), 122);
    EXPECT_EQ (topLeft.getY(), 108);

    const auto bottomRight = look.getTooltipBounds (tip, { 1000, 1000 }, window);
    EXPECT_EQ (bottomRight.getRight(), 1000 - 14);
    EXPECT_EQ (bottomRight.getBottom(), 1000 - 8);
    EXPECT_EQ (bottomRight.getWidth(), topLeft.getWidth());

    for (const auto corner : { juce::Point<int> (1099, 1071), juce::Point<int> (560, 1071), juce::Point<int> (1099, 0) })
        EXPECT_TRUE (window.contains (look.getTooltipBounds (tip, corner, window))) << corner.toString();
}

TEST (KnobLook, ALongHelpTextWrapsAtTwoHundredFortyPixelsAndTheCardGrowsWithIt)
{
    KnobLNF look;
    const juce::Rectangle<int> screen (0, 0, 4000, 4000);
    const auto oneLine = look.getTooltipBounds ("Next route.", { 10, 10 }, screen);
    const auto wrapped = look.getTooltipBounds (
        "Verb Hold: how much longer than HOLD a gap must last before the REVERB is let in. The delay still fires "
        "on HOLD, so a quick gap between words gets its repeat - but the reverb wall waits for a real rest.",
        { 10, 10 }, screen);

    EXPECT_LE (wrapped.getWidth(), 240 + 18);
    EXPECT_GT (wrapped.getWidth(), oneLine.getWidth());
    const int lineHeight = oneLine.getHeight() - 14;
    EXPECT_GE (wrapped.getHeight() - 14, 4 * lineHeight - 4) << "several lines";
}
} // namespace morvane::test
