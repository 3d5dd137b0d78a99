#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace morvane
{
class MorvaneProcessor;

inline constexpr const char* kUserRouteExtension = ".mvpreset";
inline constexpr const char* kRouteTreeType = "PARAMS";

// Music / Quillfen / Morvane / Presets inside the user's Music folder.
juce::File defaultUserRouteFolder();

// "Route 2026-03-01 14.05.09.mvpreset" for the given moment, in local time.
juce::String userRouteFileName (juce::Time when);

// The document a route file holds: the state tree without the window scale and without the
// parameters that belong to the user's setup (mix, output, throwLevel, threshold, autoThresh).
std::unique_ptr<juce::XmlElement> createUserRouteXml (const juce::ValueTree& state);

// Writes a new route file into folder (created when missing) from a copy of the parameter state.
// An existing name gets JUCE's bracketed number. The text goes to a temporary file first and is
// moved into place only when complete. Returns the file written, or File() when nothing was.
juce::File saveUserRoute (const juce::ValueTree& state, const juce::File& folder = defaultUserRouteFolder(),
                          juce::Time when = juce::Time::getCurrentTime());
juce::File saveUserRoute (MorvaneProcessor& processor, const juce::File& folder = defaultUserRouteFolder(),
                          juce::Time when = juce::Time::getCurrentTime());

// The route tree of a file; an invalid tree when the file is missing, does not parse or has
// another root element (or carries a DOCTYPE, see parseRouteXml).
juce::ValueTree loadUserRoute (const juce::File& file);

// Loads a route file and applies it under its name without extension.
// Returns false, with the processor untouched, when the file cannot be loaded.
bool applyUserRouteFile (MorvaneProcessor& processor, const juce::File& file);

// The route files directly inside folder, sorted by file name ignoring case.
juce::Array<juce::File> listUserRouteFiles (const juce::File& folder = defaultUserRouteFolder());
} // namespace morvane
