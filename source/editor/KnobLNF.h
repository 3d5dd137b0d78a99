#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace morvane
{
// The editor's look: brass knobs with a glowing value arc and pointer dot, inset text boxes under
// the knobs, a combo face with a copper chevron and a dark tooltip card for the help texts.
class KnobLNF : public juce::LookAndFeel_V4
{
public:
    KnobLNF();

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

private:
    static juce::TextLayout layoutTooltip (const juce::String& text);
};
} // namespace morvane
