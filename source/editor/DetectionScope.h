#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace morvane
{
// The strip in the DETECTION panel: the last 2.56 s of input envelope, the throw bloom and the
// threshold line the user can drag. It knows the processor only through the four callbacks, so it
// draws whatever data it is handed; it has no timer of its own (the editor's tick repaints it).
class DetectionScope : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int kHistorySize = 512;

    explicit DetectionScope (juce::RangedAudioParameter& thresholdParameter);
    ~DetectionScope() override;

    // Fills kHistorySize input-envelope peaks and kHistorySize wet peaks (linear), oldest first.
    std::function<void (float* envelope, float* wet)> fetchHistory;
    // The detector's threshold in force, in dB.
    std::function<float()> autoThresholdDb;
    // True while the detector sets the threshold itself.
    std::function<bool()> isAutoOn;
    // Run when the user grabs the line while AUTO is on: the owner switches AUTO off.
    std::function<void()> onManualDrag;
    // Run on a double-click, after the threshold has gone back to where it was before the
    // double-click's first press: the owner switches AUTO on.
    std::function<void()> onReturnToAuto;
    // Bracket everything one press or double-click does, so the owner can keep it as one edit.
    std::function<void()> onEditStart, onEditEnd;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;

    // True where a press grabs the line itself (within a few pixels of it).
    bool isOnLine (float y) const;

    // The threshold parameter's value as last reported by its attachment, in dB.
    float getThresholdDb() const noexcept { return thresholdDb; }

private:
    std::unique_ptr<juce::ParameterAttachment> attachment;
    float thresholdDb = -32.0f;
    float thresholdBeforePress = -32.0f;
    bool dragging = false;

    float shownThresholdDb() const;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    std::array<float, 2 * kHistorySize> scopeHistory {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DetectionScope)
};
} // namespace morvane
