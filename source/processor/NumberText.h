#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace morvane
{
// Numbers from text that came from outside (a saved project, a route file, a typed entry), read
// without the framework's parser, which overflows an int on an exponent of many digits. Decimal
// notation only: an optional sign, digits with an optional point, an optional exponent of at most
// four digits. Any thread; nothing is kept.

// The number at the start of text (after spaces); whatever follows it is left alone. Nothing when
// there is none or it is not finite.
std::optional<double> readLeadingNumber (std::string_view text) noexcept;

// The whole text as one finite number, spaces around it allowed.
std::optional<double> readNumber (const juce::String& text);

// A stored value: a number as it is, text through readNumber, anything else nothing.
std::optional<double> readNumber (const juce::var& value);
} // namespace morvane
