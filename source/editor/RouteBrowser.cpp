/*
 * Keeps the header's route combo in step with the processor. The combo holds the factory routes as
 * IDs 1 to N, the user route files from kFirstUserRouteId on, in listing order, and, when files
 * exist, the Rename and Delete items. The user's picks and the arrow and save buttons become
 * processor calls and file operations. refreshRouteDisplay compares the processor's program, user
 * route name and edited flag with the last-shown copies and redraws only when one differs; setting
 * lastShownProgram to -1 forces the next call to redraw. userRouteFiles ties each user item ID to
 * a path, and every file operation rebuilds the menu before redisplaying.
 */
#include "editor/RouteBrowser.h"

#include "processor/MorvaneProcessor.h"

namespace morvane
{
RouteBrowser::RouteBrowser (MorvaneProcessor& p, juce::ComboBox& box, juce::Button& previous, juce::Button& next,
                            juce::Button& save, juce::File folder)
    : processor (p), routeBox (box), previousButton (previous), nextButton (next), saveButton (save),
      userRouteFolder (std::move (folder))
{
    // The handlers capture this, which is why the destructor clears them.
    routeBox.onChange = [this] { routeChosen(); };
    previousButton.onClick = [this] { stepRoute (-1); };
    nextButton.onClick = [this] { stepRoute (+1); };
    saveButton.onClick = [this] { saveUserRoute(); };

    // Program indices start at 0 and item IDs at 1, hence the +1; ID 0 would select nothing.
    rebuildRouteMenu (processor.getCurrentProgram() + 1);
}

RouteBrowser::~RouteBrowser()
{
    // The controls may outlive the browser; they must not call into it afterwards.
    routeBox.onChange = nullptr;
    previousButton.onClick = nullptr;
    nextButton.onClick = nullptr;
    saveButton.onClick = nullptr;
}

void RouteBrowser::rebuildRouteMenu (int selectedId)
{
    // Clearing without notification keeps routeChosen from running while the list is refilled.
    routeBox.clear (juce::dontSendNotification);

    const int numRoutes = processor.getNumPrograms();
    for (int i = 0; i < numRoutes; ++i)
        if (const auto name = processor.getProgramName (i); name.isNotEmpty())
            routeBox.addItem (name, i + 1);

    // Rebuilt alongside the items, so that index j always matches item ID kFirstUserRouteId + j.
    userRouteFiles.clearQuick();
    const auto files = listUserRouteFiles (userRouteFolder);
    if (! files.isEmpty())
        routeBox.addSectionHeading ("YOUR ROUTES");

    for (int j = 0; j < files.size(); ++j)
    {
        // A nameless file keeps its place in the list so the item IDs stay in step with it.
        userRouteFiles.add (files[j].getFullPathName());
        if (const auto name = files[j].getFileNameWithoutExtension(); name.isNotEmpty())
            routeBox.addItem (name, kFirstUserRouteId + j);
    }

    // The management items appear only when there are files, and are enabled only while a user
    // file is shown.
    if (! files.isEmpty())
        addManagementItems();

    routeBox.setSelectedId (selectedId, juce::dontSendNotification);
    // The texts and the selection were just reset, so the next refreshRouteDisplay must redraw.
    lastShownProgram = -1;
}

void RouteBrowser::addManagementItems()
{
    routeBox.addSeparator();
    routeBox.addItem ("Rename this route...", kRenameId);
    routeBox.addItem ("Delete this route...", kDeleteId);
    routeBox.setItemEnabled (kRenameId, shownUserFile != juce::File());
    routeBox.setItemEnabled (kDeleteId, shownUserFile != juce::File());
}

void RouteBrowser::tell (const juce::String& text, bool failure)
{
    if (onMessage)
        onMessage (text, failure);
}

juce::File RouteBrowser::shownUserRouteFile() const
{
    return shownUserFile;
}

void RouteBrowser::routeChosen()
{
    const int id = routeBox.getSelectedId();
    const int numRoutes = processor.getNumPrograms();

    if (id == kRenameId || id == kDeleteId)
    {
        // The combo goes back to the route in force at once; the dialog does the rest.
        const auto file = shownUserFile;
        lastShownProgram = -1;
        refreshRouteDisplay();
        // With no user file shown, the menu action has nothing to act on.
        if (file == juce::File())
            return;
        // When the matching callback is unset, picking the item only resets the combo.
        if (id == kRenameId && askForNewName)
            askForNewName (file);
        else if (id == kDeleteId && confirmDelete)
            confirmDelete (file);
        return;
    }

    if (id >= 1 && id <= numRoutes)
    {
        // Factory IDs 1 to N map to program indices 0 to N-1.
        processor.applyFactoryRoute (id - 1);
    }
    else if (const int j = id - kFirstUserRouteId; id >= kFirstUserRouteId && j < userRouteFiles.size())
    {
        // A file that no longer parses, or belongs to something else, is passed over; the next tick
        // shows the route in force again.
        const juce::File file (userRouteFiles[j]);
        if (! applyUserRouteFile (processor, file))
            tell ("\"" + file.getFileNameWithoutExtension() + "\" is not a route this plug-in can read", true);
    }
    // Whatever was picked, the next refresh redraws the combo from the processor's state.
    lastShownProgram = -1;
}

void RouteBrowser::stepRoute (int delta)
{
    const int numRoutes = processor.getNumPrograms();
    if (numRoutes < 1)
        return;

    // From a user route (or nothing shown) the step starts at the factory route in force.
    int current = routeBox.getSelectedId();
    current = current >= 1 && current <= numRoutes ? current - 1 : processor.getCurrentProgram();
    // Reducing delta keeps the sum non-negative: with 5 routes, current 0 and delta -1 gives (0 -
    // 1 + 5) % 5 = 4, the last route.
    const int next = (current + delta % numRoutes + numRoutes) % numRoutes;
    // The asynchronous notification makes routeChosen apply the route after this handler returns.
    routeBox.setSelectedId (next + 1, juce::sendNotificationAsync);
}

juce::File RouteBrowser::saveUserRoute()
{
    const auto written = morvane::saveUserRoute (processor, userRouteFolder);
    if (written == juce::File())
    {
        tell ("Could not save the route in " + userRouteFolder.getFullPathName(), true);
        return {};
    }

    // The new file is listed and shown for a moment; the route in force stays as it is until the
    // user picks the new one.
    rebuildRouteMenu (0);
    const auto path = written.getFullPathName();
    int index = userRouteFiles.indexOf (path);
    if (index < 0)
        index = userRouteFiles.indexOf (path, true);
    if (index >= 0)
    {
        routeBox.setSelectedId (kFirstUserRouteId + index, juce::dontSendNotification);
        shownUserFile = written;
        // The management items follow the newly shown file at once, without waiting for a refresh.
        routeBox.setItemEnabled (kRenameId, true);
        routeBox.setItemEnabled (kDeleteId, true);
    }
    tell ("Saved as \"" + written.getFileNameWithoutExtension() + "\"", false);
    return written;
}

bool RouteBrowser::renameUserRoute (const juce::File& file, const juce::String& newName)
{
    const auto oldName = file.getFileNameWithoutExtension();
    const auto name = newName.trim();
    // createLegalFileName alters any character a file name may not hold, so a name that comes back
    // changed contains one; a leading dot is refused as well.
    if (name.isEmpty() || juce::File::createLegalFileName (name) != name || name.startsWithChar ('.'))
    {
        tell ("\"" + name + "\" cannot be a route name (no / \\ : * ? \" < > |)", true);
        return false;
    }
    if (! file.existsAsFile())
    {
        tell ("\"" + oldName + "\" is no longer there", true);
        rebuildRouteMenu (0);
        return false;
    }

    const auto target = file.getSiblingFile (name + kUserRouteExtension);
    // Renaming a file to its current name succeeds with nothing to do.
    if (target == file)
        return true;
    if (target.exists())
    {
        tell ("There is already a route called \"" + name + "\"", true);
        return false;
    }
    if (! file.moveFileTo (target))
    {
        tell ("Could not rename \"" + oldName + "\"", true);
        return false;
    }

    // The route in force takes the new name when it is as the file has it.
    if (processor.getUserRouteName() == oldName && processor.isRouteUnedited())
        applyUserRouteFile (processor, target);

    rebuildRouteMenu (0);
    // After the rebuild, shownUserFile still points at the old path, so it is moved to the target
    // before the display refreshes.
    if (shownUserFile == file)
        shownUserFile = target;
    refreshRouteDisplay();
    tell ("Renamed to \"" + name + "\"", false);
    return true;
}

bool RouteBrowser::deleteUserRoute (const juce::File& file)
{
    const auto name = file.getFileNameWithoutExtension();
    // A file that is already gone counts as a failure, and the rebuild drops its stale entry.
    if (! file.existsAsFile() || ! file.deleteFile())
    {
        tell ("Could not delete \"" + name + "\"", true);
        rebuildRouteMenu (0);
        return false;
    }

    if (shownUserFile == file)
        shownUserFile = juce::File();
    rebuildRouteMenu (0);
    refreshRouteDisplay();
    tell ("Deleted \"" + name + "\"", false);
    return true;
}

int RouteBrowser::findUserRouteId (const juce::String& name) const
{
    for (int j = 0; j < userRouteFiles.size(); ++j)
        if (juce::File (userRouteFiles[j]).getFileNameWithoutExtension() == name)
            return kFirstUserRouteId + j;
    return 0;
}

void RouteBrowser::refreshRouteDisplay()
{
    const int program = processor.getCurrentProgram();
    const auto userName = processor.getUserRouteName();
    const bool isUser = userName.isNotEmpty();
    const bool unchanged = processor.isRouteUnedited();

    // Nothing the combo shows has changed, so the redraw is skipped.
    if (program == lastShownProgram && isUser == lastShownWasUser && userName == lastShownName
        && unchanged == lastShownUnchanged)
        return;

    lastShownProgram = program;
    lastShownWasUser = isUser;
    lastShownName = userName;
    lastShownUnchanged = unchanged;

    int target = program + 1;
    if (isUser)
    {
        target = findUserRouteId (userName);
        if (target == 0)
        {
            // The file may have been saved or renamed since the list was built.
            rebuildRouteMenu (0);
            // rebuildRouteMenu reset lastShownProgram to -1; restoring it keeps the cache in line
            // with what is about to be shown.
            lastShownProgram = program;
            target = findUserRouteId (userName);
        }
    }

    const int numRoutes = processor.getNumPrograms();
    // Resetting every item to its plain name removes a " *" left on an entry shown earlier.
    for (int i = 0; i < numRoutes; ++i)
        if (const auto name = processor.getProgramName (i); name.isNotEmpty())
            routeBox.changeItemText (i + 1, name);
    for (int j = 0; j < userRouteFiles.size(); ++j)
        if (const auto name = juce::File (userRouteFiles[j]).getFileNameWithoutExtension(); name.isNotEmpty())
            routeBox.changeItemText (kFirstUserRouteId + j, name);

    const auto shownName = isUser ? userName : processor.getProgramName (program);
    // An edited route reads as its name followed by " *".
    const auto text = unchanged ? shownName : shownName + " *";

    const int j = target - kFirstUserRouteId;
    shownUserFile = isUser && j >= 0 && j < userRouteFiles.size() ? juce::File (userRouteFiles[j]) : juce::File();
    routeBox.setItemEnabled (kRenameId, shownUserFile != juce::File());
    routeBox.setItemEnabled (kDeleteId, shownUserFile != juce::File());

    // A user route whose file is not listed (target 0) is shown as free text instead of a selected
    // item.
    if (target > 0 && routeBox.indexOfItemId (target) >= 0)
    {
        // Selecting by ID rather than by text: a user file named like a factory route must not
        // select the factory entry.
        routeBox.changeItemText (target, text);
        routeBox.setSelectedId (target, juce::dontSendNotification);
    }
    else
    {
        routeBox.setText (text, juce::dontSendNotification);
    }
}
} // namespace morvane
