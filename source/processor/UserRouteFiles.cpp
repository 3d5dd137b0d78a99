/*
 * Keeps user routes as files: saving strips the window scale and the user-setup parameters from a
 * copy of the state, then writes it through a temporary file that is moved into place. Loading
 * runs the text through parseRouteXml, checks the root tag and turns it into a ValueTree, which
 * applyUserRouteFile hands to the processor under the file's name. Listing finds route files in
 * one folder by extension and sorts them by name.
 */
#include "processor/UserRouteFiles.h"

#include "processor/MorvaneProcessor.h"
#include "processor/Routes.h"

#include <algorithm>

namespace morvane
{
juce::File defaultUserRouteFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
        .getChildFile ("Quillfen")
        .getChildFile ("Morvane")
        .getChildFile ("Presets");
}

juce::String userRouteFileName (juce::Time when)
{
    return "Route " + when.formatted ("%Y-%m-%d %H.%M.%S") + kUserRouteExtension;
}

std::unique_ptr<juce::XmlElement> createUserRouteXml (const juce::ValueTree& state)
{
    // Works on a copy, so the caller's live state keeps every property and parameter.
    auto route = state.createCopy();
    route.removeProperty ("guiScaleUI", nullptr);
    for (const auto* id : routeExcludedIds())
    {
        // Only the first child with each id is removed.
        const auto child = route.getChildWithProperty ("id", juce::String (id));
        if (child.isValid())
            route.removeChild (child, nullptr);
    }
    return route.createXml();
}

juce::File saveUserRoute (const juce::ValueTree& state, const juce::File& folder, juce::Time when)
{
    const auto xml = createUserRouteXml (state);
    // An empty File() folder is refused outright; createDirectory also succeeds for a folder that
    // already exists.
    if (xml == nullptr || folder == juce::File() || folder.createDirectory().failed())
        return {};

    auto target = folder.getChildFile (userRouteFileName (when));
    // Two saves within the same second would otherwise share a name; the sibling gets a bracketed
    // number instead of overwriting.
    if (target.exists())
        target = target.getNonexistentSibling (true);

    // The temporary name does not end in the route extension, so a half-written file never lists.
    juce::TemporaryFile temp (target.withFileExtension ("tmp"));
    {
        // The stream lives in its own scope so it is closed before the file is moved below.
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return {};
        xml->writeTo (out);
        out.flush();
        if (out.getStatus().failed())
            return {};
    }
    // When the move fails, the TemporaryFile removes its file as it goes out of scope, and nothing
    // is left in the folder.
    if (! temp.getFile().moveFileTo (target))
        return {};
    return target;
}

juce::File saveUserRoute (MorvaneProcessor& processor, const juce::File& folder, juce::Time when)
{
    return saveUserRoute (processor.getParameterTree().copyState(), folder, when);
}

juce::ValueTree loadUserRoute (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    const auto xml = parseRouteXml (file.loadFileAsString());
    // The root tag is compared ignoring case, and an empty or unparsable file ends here.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (kRouteTreeType))
        return {};
    return juce::ValueTree::fromXml (*xml);
}

bool applyUserRouteFile (MorvaneProcessor& processor, const juce::File& file)
{
    const auto route = loadUserRoute (file);
    if (! route.isValid())
        return false;
    // The file name without extension becomes the user route name that publishRoute stores and the
    // saved state keeps.
    processor.applyUserRoute (route, file.getFileNameWithoutExtension());
    return true;
}

juce::Array<juce::File> listUserRouteFiles (const juce::File& folder)
{
    if (! folder.isDirectory())
        return {};

    // Only files directly inside the folder are searched, not subfolders.
    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + kUserRouteExtension);
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName().compareIgnoreCase (b.getFileName()) < 0; });
    return files;
}
} // namespace morvane
