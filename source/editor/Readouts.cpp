/*
 * Converts between parameter values and the text shown or typed for them, keyed by a unit read
 * from a parameter's label. format rounds to a whole number or one decimal, and switches
 * milliseconds to seconds and hertz to kilohertz once the rounded value would reach 1000. parse
 * strips blanks, reads the leading number and scales it back up when the text after the last digit
 * names the larger unit.
 */
#include "editor/Readouts.h"

#include "processor/NumberText.h"

namespace morvane::readout
{
Unit unitFromLabel (const juce::String& label)
{
    const auto l = label.trim().toLowerCase();
    if (l == "ms")
        return Unit::milliseconds;
    if (l == "hz")
        return Unit::hertz;
    if (l == "%")
        return Unit::percent;
    if (l == "db")
        return Unit::decibels;
    return Unit::none;
}

juce::String format (double value, Unit unit)
{
    // A value that rounds to zero is shown without a minus sign.
    const auto oneDecimal = [] (double v) { return juce::String (std::abs (v) < 0.05 ? 0.0 : v, 1); };

    switch (unit)
    {
        case Unit::milliseconds:
            // From 999.5 the rounded value would read "1000 ms", so it switches to seconds: 1250
            // gives "1.25 s".
            if (std::abs (value) < 999.5)
                return juce::String (juce::roundToInt (value)) + " ms";
            return juce::String (value / 1000.0, 2) + " s";
        case Unit::hertz:
            if (value < 999.5)
                return juce::String (juce::roundToInt (value)) + " Hz";
            // Two decimals below 9995 Hz and one above, so 3500 gives "3.50 kHz" and 20000 gives
            // "20.0 kHz".
            return juce::String (value / 1000.0, value < 9995.0 ? 2 : 1) + " kHz";
        case Unit::percent:
            return oneDecimal (value) + " %";
        case Unit::decibels:
            return oneDecimal (value) + " dB";
        case Unit::none:
            break;
    }
    return oneDecimal (value);
}

double parse (const juce::String& text, Unit unit, double fallback)
{
    const auto t = text.removeCharacters (" \t").toLowerCase();
    const auto digits = t.indexOfAnyOf ("0123456789");
    if (digits < 0)
        return fallback;

    const auto number = readLeadingNumber (t.toStdString()).value_or (fallback);
    // The suffix is whatever follows the last digit or dot, so "1.2s" gives "s" and 1200 ms, and
    // "2k" gives 2000 Hz.
    const auto suffix = t.substring (t.lastIndexOfAnyOf ("0123456789.") + 1);

    if (unit == Unit::milliseconds && suffix.startsWith ("s"))
        return number * 1000.0;
    if (unit == Unit::hertz && suffix.startsWith ("k"))
        return number * 1000.0;
    return number;
}
} // namespace morvane::readout
