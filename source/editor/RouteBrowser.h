#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "processor/UserRouteFiles.h"

namespace morvane
{
class MorvaneProcessor;

// The route selector in the header: "<", the route combo (factory routes, then "YOUR ROUTES" and
// the user's files, and for the user route shown, "Rename..." and "Delete..."), ">" and "SAVE". The
// editor owns the controls and places them; the browser installs their handlers, keeps the list and
// what the combo last showed, and is refreshed by the editor's tick. What it did or could not do is
// told through onMessage. Message thread only.
class RouteBrowser
{
public:
    static constexpr int kFirstUserRouteId = 1000;
    static constexpr int kRenameId = 900;
    static constexpr int kDeleteId = 901;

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

    // Renames a listed route file; the new name must be a legal, unused file name. The route in force
    // follows the new name when it is not edited. Returns false (and says why) when nothing changed.
    bool renameUserRoute (const juce::File& file, const juce::String& newName);
    // Moves a listed route file to the trash (or deletes it where there is none).
    bool deleteUserRoute (const juce::File& file);

    // The user route file the combo shows, or File() when a factory route is shown.
    juce::File shownUserRouteFile() const;

    // The text of a report and whether it is a failure.
    std::function<void (const juce::String&, bool failure)> onMessage;
    // Asked for a new name for a file (the browser calls renameUserRoute with the answer); the
    // editor opens a dialog. Without it the menu offers no renaming.
    std::function<void (const juce::File&)> askForNewName;
    // Asked to confirm the deletion of a file (the browser calls deleteUserRoute when confirmed).
    std::function<void (const juce::File&)> confirmDelete;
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
    juce::File shownUserFile;

    void tell (const juce::String& text, bool failure);
    void addManagementItems();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RouteBrowser)
};
} // namespace morvane
