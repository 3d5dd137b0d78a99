#pragma once

#include <juce_core/juce_core.h>

namespace morvane::readout
{
enum class Unit
{
    none,
    milliseconds,
    hertz,
    percent,
    decibels
};

// The unit a parameter's label names ("ms", "Hz", "%", "dB").
Unit unitFromLabel (const juce::String& label);

// "350 ms", "1.25 s", "20 Hz", "3.50 kHz", "20.0 kHz", "40.0 %", "-6.0 dB".
juce::String format (double value, Unit unit);

// Typed entry with or without its unit: "350 ms", "1.2 s", "2k", "2 kHz", "-6dB", "40%".
// Text without a number gives fallback.
double parse (const juce::String& text, Unit unit, double fallback);
} // namespace morvane::readout
