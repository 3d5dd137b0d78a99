#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's own colours, shared by the panel, the knobs, the scope and the route controls.
namespace morvane::palette
{
inline const juce::Colour amber { 0xffe8a13c };
inline const juce::Colour cyan { 0xff7ad1ff };
inline const juce::Colour olive { 0xff8fa05a };
inline const juce::Colour steel { 0xff8fa0b8 };
inline const juce::Colour copper { 0xffc98a52 };

// Behind the scaled content, seen only while the window is being resized.
inline const juce::Colour editorBackground { 0xff141922 };
} // namespace morvane::palette
