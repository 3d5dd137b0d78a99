#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/DetectionScope.h"
#include "editor/KnobLNF.h"
#include "editor/RouteBrowser.h"

#include <memory>
#include <optional>
#include <vector>

namespace morvane
{
class MorvaneProcessor;

// The plug-in window: every control sits at a fixed place on one 1100 x 1072 content component,
// which the window shows scaled by one factor between 0.6 and 1.5 (remembered in the plug-in state).
// A 33 ms tick polls the processor for the scope, the header lamps, the badge and the route display.
class MorvaneEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int kContentWidth = 1100;
    static constexpr int kContentHeight = 1072;
    static constexpr double kMinScale = 0.6;
    static constexpr double kMaxScale = 1.5;
    static constexpr double kDefaultScale = 0.8;
    static constexpr int kTickMs = 33;
    static constexpr int kTooltipDelayMs = 5000;

    // The largest scale (never above the default) at which the window fits the display's user area
    // with room for the host's frame; the default when no display is known.
    static double displayFitScale (std::optional<juce::Rectangle<int>> userArea);

    // The scale the window opens at: a stored value within the limits, else the display fit.
    static double startingScale (double storedScale, std::optional<juce::Rectangle<int>> userArea);

    explicit MorvaneEditor (MorvaneProcessor&);
    ~MorvaneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Points the delay-time knob at `delaySync` (note divisions) or `delayMs` ("Free").
    void configureTimeKnob();

    float getScale() const noexcept { return uiScale; }

private:
    class Content : public juce::Component
    {
    public:
        explicit Content (MorvaneEditor& e) : editor (e) {}
        void paint (juce::Graphics& g) override { editor.paintContent (g); }

    private:
        MorvaneEditor& editor;
    };

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    bool autoWasOn = false;
    float uiScale = (float) kDefaultScale;
    bool sizingReady = false;

    MorvaneProcessor& processor;
    KnobLNF knobLook;
    juce::Image headerPicture, logo;

    Content content { *this };
    DetectionScope scope;

    // header and detector
    juce::TextButton autoButton { "AUTO" };
    juce::Slider escapeKnob;
    juce::Slider thresholdKnob, holdKnob, attackKnob, releaseKnob, duckKnob, tailKnob;
    juce::Slider throwKnob, mixKnob, outputKnob;
    juce::ComboBox routingBox, delayTypeBox, timeModeBox, motionBox;

    // delay
    juce::Slider timeKnob;
    juce::Slider feedbackKnob, delayMixKnob, delayLowCutKnob, delayHighCutKnob, widthKnob;

    // reverb and shimmer
    juce::ComboBox verbTypeBox, verbFxBox, voicingBox;
    juce::Slider sizeKnob, preDelayKnob, dampingKnob, verbMixKnob, verbLowCutKnob, verbHighCutKnob, verbHoldKnob;
    juce::Slider shimmerKnob, shimToneKnob, smoothKnob, bloomKnob, toVerbKnob;

    // character and gloss
    juce::Slider characterKnob, ageKnob, wowKnob, saturateKnob, charToneKnob, lowCutKnob, glossKnob;
    juce::TextButton autoLpfButton { "AUTO LPF" };

    // route selector
    juce::TextButton previousButton { "<" }, nextButton { ">" }, saveButton { "SAVE" };
    juce::ComboBox routeBox;
    std::unique_ptr<RouteBrowser> routeBrowser;

    juce::OwnedArray<juce::Label> captions;
    juce::OwnedArray<SliderAttachment> sliderAttachments;
    juce::OwnedArray<ComboBoxAttachment> comboAttachments;
    juce::OwnedArray<ButtonAttachment> buttonAttachments;

    std::unique_ptr<juce::ParameterAttachment> syncAttachment, msAttachment;
    bool timeIsSync = true;
    bool updatingTimeKnob = false;

    juce::TooltipWindow tooltipWindow { this, kTooltipDelayMs };

    void paintContent (juce::Graphics&);
    void addKnob (juce::Slider&, const juce::String& parameterId, const juce::String& caption, juce::Colour accent);
    void addCaption (juce::Component& control, const juce::String& text, juce::Colour colour, float height = 11.0f);
    void addCombo (juce::ComboBox&, const juce::String& parameterId, const juce::StringArray& items,
                   const juce::String& caption);
    void addToggle (juce::TextButton&, const juce::String& parameterId);
    void styleButton (juce::TextButton&);
    void buildTimeKnob();
    void setTooltips();
    void layOut();

    // A control, where it sits on the content and the help text its tooltip shows.
    struct Placement
    {
        juce::Component& control;
        juce::SettableTooltipClient& tooltip;
        juce::Rectangle<int> bounds;
        const char* help;
    };

    template <typename Control>
    static Placement place (Control& control, juce::Rectangle<int> bounds, const char* help)
    {
        return { control, control, bounds, help };
    }

    std::vector<Placement> placements();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaneEditor)
};
} // namespace morvane
