#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace morvane
{
// A rotary knob that also answers the keyboard once focused: the arrow keys move it by a hundredth
// of its travel (at least one step on a stepped knob), Page Up and Page Down by a tenth. Each press
// reaches the host as one gesture.
class Knob : public juce::Slider
{
public:
    Knob()
    {
        setWantsKeyboardFocus (true);
    }

    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key.getModifiers().isAnyModifierKeyDown() || ! isEnabled())
            return false;

        double move = 0.0;
        if (key == juce::KeyPress::upKey || key == juce::KeyPress::rightKey)
            move = 0.01;
        else if (key == juce::KeyPress::downKey || key == juce::KeyPress::leftKey)
            move = -0.01;
        else if (key == juce::KeyPress::pageUpKey)
            move = 0.1;
        else if (key == juce::KeyPress::pageDownKey)
            move = -0.1;
        else
            return false;

        const auto now = getValue();
        auto target = proportionOfLengthToValue (juce::jlimit (0.0, 1.0, valueToProportionOfLength (now) + move));
        if (getInterval() > 0.0 && std::abs (target - now) < getInterval() * 0.5)
            target = juce::jlimit (getMinimum(), getMaximum(), now + (move > 0.0 ? getInterval() : -getInterval()));

        juce::Slider::ScopedDragNotification gesture (*this);
        setValue (target, juce::sendNotificationSync);
        return true;
    }
};
} // namespace morvane
