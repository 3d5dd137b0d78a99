#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/DetectionScope.h"
#include "editor/EditHistory.h"
#include "editor/Knob.h"
#include "editor/KnobLNF.h"
#include "editor/PanelPainter.h"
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

    // The scale the window opens at: a stored value within the limits, reduced until the window fits
    // the display (never below the minimum), else the display fit.
    static double startingScale (double storedScale, std::optional<juce::Rectangle<int>> userArea);

    explicit MorvaneEditor (MorvaneProcessor&);
    ~MorvaneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    bool keyPressed (const juce::KeyPress&) override;

    EditHistory& getHistory() noexcept { return *history; }
    RouteBrowser& getRouteBrowser() noexcept { return *routeBrowser; }

    // Clears what the GUARD/HOT badge shows: from now on it counts only new events.
    void clearBadge();
    panel::Readout badgeReadout();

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

    // Shows help texts whether or not a window of this process has had the keyboard focus: on Linux
    // the framework waits for that, and a plug-in window in a host does not get it before a click.
    class PluginTooltipWindow : public juce::TooltipWindow
    {
    public:
        using juce::TooltipWindow::TooltipWindow;
        juce::String getTipFor (juce::Component&) override;
    };

    // The invisible face over the GUARD/HOT badge: its help text, and a click clears it.
    class BadgeFace : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        explicit BadgeFace (MorvaneEditor& e) : editor (e) {}
        bool hitTest (int x, int y) override;
        void mouseUp (const juce::MouseEvent&) override { editor.clearBadge(); }

    private:
        MorvaneEditor& editor;
    };

    // A small header button that draws an arrow (undo, redo) or two sheets (copy).
    class GlyphButton : public juce::Button
    {
    public:
        enum class Glyph { undo, redo, copy };
        GlyphButton (const juce::String& name, Glyph g) : juce::Button (name), glyph (g) {}
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    private:
        Glyph glyph;
    };

    // Watches the resize corner: after each drag step, a host window that did not follow a smaller
    // size is asked to.
    class CornerWatcher : public juce::MouseListener
    {
    public:
        explicit CornerWatcher (MorvaneEditor& e) : editor (e) {}
        void mouseDrag (const juce::MouseEvent&) override { editor.fitHostWindowAfterCornerDrag(); }
        void mouseUp (const juce::MouseEvent&) override { editor.fitHostWindowAfterCornerDrag(); }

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
    Knob escapeKnob;
    Knob thresholdKnob, holdKnob, attackKnob, releaseKnob, duckKnob, tailKnob;
    Knob throwKnob, mixKnob, outputKnob;
    juce::ComboBox routingBox, delayTypeBox, timeModeBox, motionBox;

    // delay
    Knob timeKnob;
    Knob feedbackKnob, delayMixKnob, delayLowCutKnob, delayHighCutKnob, widthKnob;

    // reverb and shimmer
    juce::ComboBox verbTypeBox, verbFxBox, voicingBox;
    Knob sizeKnob, preDelayKnob, dampingKnob, verbMixKnob, verbLowCutKnob, verbHighCutKnob, verbHoldKnob;
    Knob shimmerKnob, shimToneKnob, smoothKnob, bloomKnob, toVerbKnob;

    // character and gloss
    Knob characterKnob, ageKnob, wowKnob, saturateKnob, charToneKnob, lowCutKnob, glossKnob;
    juce::TextButton autoLpfButton { "AUTO LPF" };

    // route selector
    juce::TextButton previousButton { "<" }, nextButton { ">" }, saveButton { "SAVE" };
    juce::ComboBox routeBox;
    std::unique_ptr<RouteBrowser> routeBrowser;
    juce::Label routeMessage;
    juce::uint32 routeMessageShownAt = 0;
    static constexpr int kRouteMessageMs = 8000;
    std::unique_ptr<juce::AlertWindow> dialog;
    void openDialog (const juce::String& title, const juce::String& text, const juce::String& confirm,
                     const juce::String& startingName, std::function<void (const juce::String&)> onConfirm);

    // undo, redo and A/B in the header
    GlyphButton undoButton { "undo", GlyphButton::Glyph::undo }, redoButton { "redo", GlyphButton::Glyph::redo };
    juce::TextButton compareButton { "A" };
    GlyphButton copyButton { "copy", GlyphButton::Glyph::copy };
    std::unique_ptr<EditHistory> history;

    BadgeFace badgeFace { *this };
    CornerWatcher cornerWatcher { *this };
    void fitHostWindowAfterCornerDrag();

    juce::OwnedArray<juce::Label> captions;
    juce::OwnedArray<SliderAttachment> sliderAttachments;
    juce::OwnedArray<ComboBoxAttachment> comboAttachments;
    juce::OwnedArray<ButtonAttachment> buttonAttachments;

    std::unique_ptr<juce::ParameterAttachment> syncAttachment, msAttachment;
    bool timeIsSync = true;
    bool updatingTimeKnob = false;

    PluginTooltipWindow tooltipWindow { this, kTooltipDelayMs };

    void paintContent (juce::Graphics&);
    void addKnob (Knob&, const juce::String& parameterId, const juce::String& caption, juce::Colour accent);
    void addCaption (juce::Component& control, const juce::String& text, juce::Colour colour, float height = 11.0f);
    void addCombo (juce::ComboBox&, const juce::String& parameterId, const juce::StringArray& items,
                   const juce::String& caption);
    void addToggle (juce::TextButton&, const juce::String& parameterId);
    void styleButton (juce::TextButton&);
    void buildTimeKnob();
    void setTooltips();
    void layOut();
    void showUnits (juce::Slider&, const juce::String& parameterId);
    void buildHeaderTools();
    void refreshHeaderTools();
    void showRouteMessage (const juce::String& text, bool failure);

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
