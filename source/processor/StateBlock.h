#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace morvane
{
// The XML of a saved plug-in state block ("VC2!", little-endian length, XML text), or null when the
// block is not one the processor restores: too short, another magic, a length of zero or less,
// text that does not parse (or carries a DOCTYPE), or a root other than "PARAMS" (any case).
// Reads at most min(length, size - 8) bytes of text and never past the block.
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes);
} // namespace morvane
