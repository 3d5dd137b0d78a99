/*
 * Turns parameter values typed by the user into the processor's parameter values and lists those
 * parameters for the help text. parameterValueFromText picks how to read the text by the
 * parameter's JUCE type (choice, bool or ranged number) and returns the value in that parameter's
 * own units. parseParameterText normalises this value, and applyParameterText looks the parameter
 * up by ID and sets it. describeParameters goes through the same ID order as validParameterIds.
 */
#include "ParameterText.h"

#include "RenderOptions.h"
#include "processor/ParameterLayout.h"

namespace morvane::render
{
namespace
{
    juce::String quotedChoices (const juce::StringArray& items)
    {
        juce::StringArray parts;
        for (int i = 0; i < items.size(); ++i)
            parts.add (juce::String (i) + " \"" + items[i] + "\"");
        return parts.joinIntoString (", ");
    }

    juce::String number (double v)
    {
        // Trims the trailing zeros that juce::String (double, places) would leave.
        auto s = juce::String (v, 3);
        // 2.5 becomes "2.500" and then "2.5"; 10 becomes "10.000", then "10." and finally "10".
        if (s.containsChar ('.'))
            s = s.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        // A small negative value rounds to "-0.000", which is trimmed to "-0" and shown as 0.
        return s == "-0" ? juce::String ("0") : s;
    }
} // namespace

juce::String validParameterIds()
{
    juce::StringArray ids;
    for (const auto* id : parameterIdsInOrder())
        ids.add (id);
    return ids.joinIntoString (", ");
}

float parameterValueFromText (const juce::RangedAudioParameter& parameter, const juce::String& option,
                              const juce::String& id, const juce::String& text)
{
    const auto value = text.trim();
    const auto what = option + " " + id;

    if (const auto* c = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        int index = -1;
        double numeric = 0.0;
        if (parseFiniteNumber (value, numeric))
        {
            // Numeric text counts only as an index: it must be a whole number inside the list, so
            // "1.5" or "-1" fail and are never tried as item names.
            if (numeric == std::floor (numeric) && numeric >= 0.0 && numeric < c->choices.size())
                index = (int) numeric;
        }
        else
        {
            // Item names match without regard to case, and the first matching item wins.
            for (int i = 0; i < c->choices.size() && index < 0; ++i)
                if (c->choices[i].equalsIgnoreCase (value))
                    index = i;
        }
        if (index < 0)
            throw UsageError (what + ": '" + value + "' is not one of " + quotedChoices (c->choices));
        return (float) index;
    }

    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        const auto v = value.toLowerCase();
        if (v == "1" || v == "on" || v == "true")
            return 1.0f;
        if (v == "0" || v == "off" || v == "false")
            return 0.0f;
        throw UsageError (what + ": '" + value + "' is not a switch value (0/1/on/off/true/false)");
    }

    const auto& range = parameter.getNormalisableRange();
    double v = 0.0;
    if (! parseFiniteNumber (value, v))
        throw UsageError (what + ": '" + value + "' is not a number");
    // The range includes both ends, and an accepted value is returned unchanged in real units.
    if (v < range.start || v > range.end)
    {
        auto unit = parameter.getLabel();
        throw UsageError (what + ": " + value + " is out of range (" + number (range.start) + " to "
                          + number (range.end) + (unit.isNotEmpty() ? " " + unit : juce::String()) + ")");
    }
    return (float) v;
}

float parseParameterText (const juce::RangedAudioParameter& parameter, const juce::String& id,
                          const juce::String& text)
{
    return parameter.convertTo0to1 (parameterValueFromText (parameter, "--set", id, text));
}

void applyParameterText (juce::AudioProcessorValueTreeState& tree, const juce::String& id, const juce::String& text)
{
    auto* parameter = tree.getParameter (id);
    if (parameter == nullptr)
        throw UsageError ("--set: unknown parameter ID '" + id + "' (valid IDs: " + validParameterIds() + ")");
    // setValueNotifyingHost takes a normalised value, which is why parseParameterText is used here
    // rather than the real-unit reading.
    parameter->setValueNotifyingHost (parseParameterText (*parameter, id, text));
}

juce::String describeParameters (juce::AudioProcessorValueTreeState& tree)
{
    juce::String out;
    for (const auto* id : parameterIdsInOrder())
    {
        const auto* p = tree.getParameter (id);
        // An ID missing from the tree is skipped, not reported.
        if (p == nullptr)
            continue;
        // getDefaultValue is normalised, so it is converted back to real units; a choice's default
        // is printed as its index.
        const float def = p->convertFrom0to1 (p->getDefaultValue());
        juce::String what;
        if (const auto* c = dynamic_cast<const juce::AudioParameterChoice*> (p))
        {
            what << "choice: " << quotedChoices (c->choices) << " (default " << (int) def << ")";
        }
        else if (dynamic_cast<const juce::AudioParameterBool*> (p) != nullptr)
        {
            what << "switch: 0/1/on/off/true/false (default " << (def > 0.5f ? "on" : "off") << ")";
        }
        else
        {
            const auto& r = p->getNormalisableRange();
            const auto unit = p->getLabel();
            what << number (r.start) << " to " << number (r.end) << (unit.isNotEmpty() ? " " + unit : juce::String())
                 << " (default " << number (def) << ")";
        }
        // IDs are padded to 14 characters and names, cut at 64 characters, are padded to 20, so
        // the columns line up.
        out << juce::String (id).paddedRight (' ', 14) << " " << p->getName (64).paddedRight (' ', 20) << " " << what
            << "\n";
    }
    return out;
}
} // namespace morvane::render
