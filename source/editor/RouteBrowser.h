#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/UserRouteFiles.h"

namespace morvane
{
class MorvaneProcessor;

// The route selector in the header: "<", the route combo (factory routes, then "YOUR ROUTES" and
// the user's files), ">" and "SAVE". The editor owns the controls and places them; the browser
// installs their handlers, keeps the list and what the combo last showed, and is refreshed by the
// editor's tick. Message thread only.
class RouteBrowser
{
public:
    static constexpr int kFirstUserRouteId = 1000;

    RouteBrowser (MorvaneProcessor& processor, juce::ComboBox& routeBox, juce::Button& previousButton,
                  juce::Button& nextButton, juce::Button& saveButton,
                  juce::File userRouteFolder = defaultUserRouteFolder());
    ~RouteBrowser();

    // Refills the combo and selects selectedId without notification (0 selects nothing).
    void rebuildRouteMenu (int selectedId);
    // Shows the route in force, with " *" once it has been edited; cheap when nothing changed.
    void refreshRouteDisplay();
    // Applies the entry the user picked in the combo.
    void routeChosen();
    // Steps through the factory routes with wrap-around (-1 for "<", +1 for ">").
    void stepRoute (int delta);
    // Writes the current sound as a new route file; returns the file, or File() when nothing was written.
    juce::File saveUserRoute();
    // kFirstUserRouteId + j for the first listed file j with exactly this name, 0 when none has it.
    int findUserRouteId (const juce::String& name) const;

    const juce::File& getUserRouteFolder() const noexcept { return userRouteFolder; }
    const juce::StringArray& getUserRouteFiles() const noexcept { return userRouteFiles; }

private:
    MorvaneProcessor& processor;
    juce::ComboBox& routeBox;
    juce::Button& previousButton;
    juce::Button& nextButton;
    juce::Button& saveButton;
    const juce::File userRouteFolder;

    juce::StringArray userRouteFiles;
    int lastShownProgram = -1;
    bool lastShownUnchanged = true;
    bool lastShownWasUser = false;
    juce::String lastShownName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RouteBrowser)
};
} // namespace morvane
