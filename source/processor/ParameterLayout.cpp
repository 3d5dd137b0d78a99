/*
 * Defines the plug-in's parameters: parameterIdsInOrder gives every ID in a fixed sequence, the
 * choice functions give the item lists that choice parameters show, and
 * createMorvaneParameterLayout builds the float, choice and bool parameters in that same sequence
 * with their ranges, steps, skews, defaults and labels. The lists and the table are function-local
 * statics, built once on first call and returned by reference, so every caller shares one copy.
 */
#include "processor/ParameterLayout.h"
#include "processor/ParameterIds.h"

namespace morvane
{
// The table holds kNumParameters entries and runs in exactly the order
// createMorvaneParameterLayout adds them, so an ID added, moved or dropped there must change here
// too.
const std::array<const char*, kNumParameters>& parameterIdsInOrder()
{
    static const std::array<const char*, kNumParameters> order {
        ids::threshold, ids::autoThresh, ids::hold, ids::attack, ids::release, ids::delaySync, ids::delayMs,
        ids::feedback, ids::verbType, ids::reverbSize, ids::tail, ids::duck, ids::throwLevel, ids::mix,
        ids::escape, ids::charAmount, ids::charAge, ids::charWow, ids::charSat, ids::charTone, ids::delayType,
        ids::routing, ids::delayMix, ids::verbMix, ids::lowCut, ids::delayWidth, ids::delayLowCut,
        ids::delayHighCut, ids::verbPre, ids::verbDamp, ids::verbLowCut, ids::verbHighCut, ids::verbConfirm,
        ids::shimAmount, ids::output, ids::verbFx, ids::delayMotion, ids::shimTone, ids::shimSmooth,
        ids::shimBloom, ids::shimVoicing, ids::shimIntoVerb, ids::gloss, ids::glossLpf
    };
    return order;
}

// A choice parameter holds the index of its item, so item positions carry meaning: the layout's
// default 3 for Delay Time is "1/8.", and "Free" sits last at index 9.
const juce::StringArray& delaySyncChoices()
{
    static const juce::StringArray items { "1/1", "1/2", "1/4", "1/8.", "1/8", "1/8T", "1/16.", "1/16", "1/16T", "Free" };
    return items;
}

const juce::StringArray& delayTypeChoices()
{
    static const juce::StringArray items { "Clean Tarrow", "Reel Echo", "Digital Pedal", "Magnetic Drum",
                                           "Tape Witness", "Cold Rack", "Vault Delay" };
    return items;
}

const juce::StringArray& verbTypeChoices()
{
    static const juce::StringArray items { "Plate", "Shimmer", "Room", "Dark Verb", "Air" };
    return items;
}

const juce::StringArray& routingChoices()
{
    // Default index 2 in the layout selects "Delay > Verb".
    static const juce::StringArray items { "Delay", "Reverb", "Delay > Verb" };
    return items;
}

const juce::StringArray& verbFxChoices()
{
    // Index 0, "Normal", is Verb FX's default; index 0 likewise starts Delay Motion at "Straight"
    // and Shimmer Voicing at "Velvet".
    static const juce::StringArray items { "Normal", "Reverse", "Gated", "Swell" };
    return items;
}

const juce::StringArray& delayMotionChoices()
{
    static const juce::StringArray items { "Straight", "Ping Pong", "Motion" };
    return items;
}

const juce::StringArray& shimVoicingChoices()
{
    static const juce::StringArray items { "Velvet", "Choir", "Halo", "Glass", "Air" };
    return items;
}

juce::AudioProcessorValueTreeState::ParameterLayout createMorvaneParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Each float gets a NormalisableRange of min, max, step and skew; a skew under 1 spends more
    // of the control's travel on the low end, so Hold (10 to 600 ms, skew 0.5) gets finer steps
    // near 10 ms.
    auto addFloat = [&layout] (const char* id, const char* name, float min, float max, float step, float skew,
                               float def, const char* label)
    {
        // Every ID is declared with version hint 1.
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (min, max, step, skew), def,
            juce::AudioParameterFloatAttributes().withLabel (label)));
    };
    auto addChoice = [&layout] (const char* id, const char* name, const juce::StringArray& items, int def)
    {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, items, def));
    };
    auto addBool = [&layout] (const char* id, const char* name, bool def)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, def));
    };

    // The adds below set the host's parameter order, and it matches parameterIdsInOrder entry for
    // entry.
    addFloat (ids::threshold, "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -32.0f, "dB");
    addBool (ids::autoThresh, "Auto Threshold", true);
    addFloat (ids::hold, "Hold", 10.0f, 600.0f, 1.0f, 0.5f, 150.0f, "ms");
    addFloat (ids::attack, "Attack", 1.0f, 300.0f, 1.0f, 0.5f, 110.0f, "ms");
    addFloat (ids::release, "Release", 10.0f, 2000.0f, 1.0f, 0.4f, 350.0f, "ms");
    addChoice (ids::delaySync, "Delay Time", delaySyncChoices(), 3);
    addFloat (ids::delayMs, "Free Time", 20.0f, 2000.0f, 1.0f, 0.4f, 350.0f, "ms");
    addFloat (ids::feedback, "Feedback", 0.0f, 95.0f, 0.1f, 1.0f, 40.0f, "%");
    addChoice (ids::verbType, "Verb Type", verbTypeChoices(), 0);
    addFloat (ids::reverbSize, "Reverb Size", 0.0f, 100.0f, 0.1f, 1.0f, 45.0f, "%");
    addFloat (ids::tail, "Tail", 0.0f, 100.0f, 0.1f, 1.0f, 55.0f, "%");
    addFloat (ids::duck, "Duck", 0.0f, 100.0f, 0.1f, 1.0f, 80.0f, "%");
    // Throw Level and Output share a -24 to +12 dB range with 0 dB as default.
    addFloat (ids::throwLevel, "Throw Level", -24.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB");
    addFloat (ids::mix, "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, "%");
    addFloat (ids::escape, "Escape", 0.0f, 100.0f, 0.1f, 1.0f, 40.0f, "%");
    addFloat (ids::charAmount, "Character", 0.0f, 100.0f, 0.1f, 1.0f, 20.0f, "%");
    addFloat (ids::charAge, "Age", 0.0f, 100.0f, 0.1f, 1.0f, 30.0f, "%");
    addFloat (ids::charWow, "Wow", 0.0f, 100.0f, 0.1f, 1.0f, 25.0f, "%");
    addFloat (ids::charSat, "Saturate", 0.0f, 100.0f, 0.1f, 1.0f, 30.0f, "%");
    addFloat (ids::charTone, "Tone", 0.0f, 100.0f, 0.1f, 1.0f, 65.0f, "%");
    addChoice (ids::delayType, "Delay Type", delayTypeChoices(), 0);
    addChoice (ids::routing, "Routing", routingChoices(), 2);
    addFloat (ids::delayMix, "Delay Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "%");
    addFloat (ids::verbMix, "Verb Mix", 0.0f, 100.0f, 0.1f, 1.0f, 65.0f, "%");
    addFloat (ids::lowCut, "Low Cut", 20.0f, 500.0f, 1.0f, 0.5f, 20.0f, "Hz");
    addFloat (ids::delayWidth, "Delay Width", 0.0f, 150.0f, 0.1f, 1.0f, 100.0f, "%");
    addFloat (ids::delayLowCut, "Delay Low Cut", 20.0f, 500.0f, 1.0f, 0.5f, 20.0f, "Hz");
    // Both high cuts default to the top of their range, 20 kHz, and the low cuts to the bottom, 20
    // Hz.
    addFloat (ids::delayHighCut, "Delay High Cut", 3000.0f, 20000.0f, 1.0f, 0.4f, 20000.0f, "Hz");
    addFloat (ids::verbPre, "Pre-Delay", 0.0f, 250.0f, 1.0f, 0.5f, 15.0f, "ms");
    addFloat (ids::verbDamp, "Damping", 0.0f, 100.0f, 0.1f, 1.0f, 55.0f, "%");
    addFloat (ids::verbLowCut, "Verb Low Cut", 20.0f, 500.0f, 1.0f, 0.5f, 20.0f, "Hz");
    addFloat (ids::verbHighCut, "Verb High Cut", 3000.0f, 20000.0f, 1.0f, 0.4f, 20000.0f, "Hz");
    // Verb Hold is the display name of the verbConfirm ID.
    addFloat (ids::verbConfirm, "Verb Hold", 0.0f, 600.0f, 1.0f, 0.5f, 250.0f, "ms");
    addFloat (ids::shimAmount, "Shimmer", 0.0f, 100.0f, 0.1f, 1.0f, 45.0f, "%");
    addFloat (ids::output, "Output", -24.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB");
    addChoice (ids::verbFx, "Verb FX", verbFxChoices(), 0);
    addChoice (ids::delayMotion, "Delay Motion", delayMotionChoices(), 0);
    // The only bipolar percentage: -100 to +100 with 0 in the middle as default.
    addFloat (ids::shimTone, "Shimmer Tone", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%");
    addFloat (ids::shimSmooth, "Shimmer Smooth", 0.0f, 100.0f, 0.1f, 1.0f, 60.0f, "%");
    addFloat (ids::shimBloom, "Shimmer Bloom", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, "%");
    addChoice (ids::shimVoicing, "Shimmer Voicing", shimVoicingChoices(), 0);
    addFloat (ids::shimIntoVerb, "Shimmer Into Verb", 0.0f, 100.0f, 0.1f, 1.0f, 70.0f, "%");
    addFloat (ids::gloss, "Gloss Over", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%");
    // Gloss Over defaults to 0 % and its auto low-pass switch to off.
    addBool (ids::glossLpf, "Gloss Auto LPF", false);

    return layout;
}
} // namespace morvane
