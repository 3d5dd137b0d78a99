#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace morvane
{
class MorvaneProcessor;

// The editor's undo and redo, and its A/B compare. A step is everything between the start of the
// first gesture (or of a compound edit such as a route change) and the end of the last one, kept as
// the complete settings before and after: every parameter and the route in force. Undoing puts back
// what the step changed through the parameters, each as a host gesture, so the host sees the old values.
// Lives on the message thread; gestures reported from any other thread are not the editor's and are
// left out.
class EditHistory : private juce::AudioProcessorParameter::Listener
{
public:
    struct Settings
    {
        std::vector<float> values; // normalised, in the processor's parameter order
        int program = 0;
        juce::String userRoute;

        bool operator== (const Settings& other) const
        {
            return values == other.values && program == other.program && userRoute == other.userRoute;
        }
        bool operator!= (const Settings& other) const { return ! operator== (other); }
    };

    static constexpr size_t kMaxSteps = 200;

    // findUserRoute gives the file of a user route by name, for undoing to a user route.
    EditHistory (MorvaneProcessor&, std::function<juce::File (const juce::String&)> findUserRoute);
    ~EditHistory() override;

    // A compound edit: everything until the matching endEdit is one step.
    void beginEdit();
    void endEdit();

    bool canUndo() const noexcept { return ! undoSteps.empty(); }
    bool canRedo() const noexcept { return ! redoSteps.empty(); }
    bool undo();
    bool redo();

    // A/B compare. The slot shown keeps collecting edits; switching stores them and brings back the
    // other slot's settings (a fresh slot starts as a copy). Switching is one undoable step.
    int getActiveSlot() const noexcept { return activeSlot; }
    void switchSlot();
    void copyToOtherSlot();

    Settings capture() const;
    // Puts settings in place. With from, only what differs between from and target is touched, so
    // undoing a step leaves alone whatever the host moved since.
    void apply (const Settings& target, const Settings* from = nullptr);

    // Run after every change of what undo, redo or the A/B slot would do.
    std::function<void()> onChange;

private:
    struct Step
    {
        Settings before, after;
    };

    MorvaneProcessor& processor;
    std::function<juce::File (const juce::String&)> findUserRoute;
    std::vector<Step> undoSteps, redoSteps;
    Settings pending;
    int depth = 0;
    bool applying = false;
    std::array<std::optional<Settings>, 2> slots;
    int activeSlot = 0;

    void commit();
    void changed();

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditHistory)
};
} // namespace morvane
