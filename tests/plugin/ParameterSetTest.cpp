/*
 * Checks that the processor exposes exactly the 44 parameters of a fixed table, in table order,
 * with each one's ID, name, unit label, version hint, range, step, skew, default and choice texts.
 * The same index must also match parameterIdsInOrder, so host order and that list cannot drift
 * apart. A second test pushes values past the ends of some ranges through the harness and expects
 * them to stop at the limits.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace
{
// One row per parameter, in host order. kind picks the JUCE class the row is checked against. min,
// max, step and skew are compared only for float rows. def is read as a plain value, as a choice
// index, or as a bool where anything above 0.5 means on.
struct Expected
{
    const char* id;
    const char* name;
    char kind; // f float, c choice, b bool
    // For 'c' rows, min and max bracket the index range 0 to items-1, and def is an index. For 'b'
    // rows, def 1 means on.
    float min, max, step, skew, def;
    const char* label;
    std::vector<std::string> items;
};

// The function-local static is built once, on the first call, and returned by reference, so the
// many table() calls in the loop all read one vector.
const std::vector<Expected>& table()
{
    static const std::vector<Expected> t {
        { "threshold", "Threshold", 'f', -60, 0, 0.1f, 1, -32, "dB", {} },
        { "autoThresh", "Auto Threshold", 'b', 0, 1, 1, 1, 1, "", {} },
        { "hold", "Hold", 'f', 10, 600, 1, 0.5f, 150, "ms", {} },
        { "attack", "Attack", 'f', 1, 300, 1, 0.5f, 110, "ms", {} },
        { "release", "Release", 'f', 10, 2000, 1, 0.4f, 350, "ms", {} },
        { "delaySync", "Delay Time", 'c', 0, 9, 1, 1, 3, "", { "1/1", "1/2", "1/4", "1/8.", "1/8", "1/8T", "1/16.", "1/16", "1/16T", "Free" } },
        { "delayMs", "Free Time", 'f', 20, 2000, 1, 0.4f, 350, "ms", {} },
        { "feedback", "Feedback", 'f', 0, 95, 0.1f, 1, 40, "%", {} },
        { "verbType", "Verb Type", 'c', 0, 4, 1, 1, 0, "", { "Plate", "Shimmer", "Room", "Dark Verb", "Air" } },
        { "reverbSize", "Reverb Size", 'f', 0, 100, 0.1f, 1, 45, "%", {} },
        { "tail", "Tail", 'f', 0, 100, 0.1f, 1, 55, "%", {} },
        { "duck", "Duck", 'f', 0, 100, 0.1f, 1, 80, "%", {} },
        { "throwLevel", "Throw Level", 'f', -24, 12, 0.1f, 1, 0, "dB", {} },
        { "mix", "Mix", 'f', 0, 100, 0.1f, 1, 50, "%", {} },
        { "escape", "Escape", 'f', 0, 100, 0.1f, 1, 40, "%", {} },
        { "charAmount", "Character", 'f', 0, 100, 0.1f, 1, 20, "%", {} },
        { "charAge", "Age", 'f', 0, 100, 0.1f, 1, 30, "%", {} },
        { "charWow", "Wow", 'f', 0, 100, 0.1f, 1, 25, "%", {} },
        { "charSat", "Saturate", 'f', 0, 100, 0.1f, 1, 30, "%", {} },
        { "charTone", "Tone", 'f', 0, 100, 0.1f, 1, 65, "%", {} },
        { "delayType", "Delay Type", 'c', 0, 6, 1, 1, 0, "", { "Clean Tarrow", "Reel Echo", "Digital Pedal", "Magnetic Drum", "Tape Witness", "Cold Rack", "Vault Delay" } },
        { "routing", "Routing", 'c', 0, 2, 1, 1, 2, "", { "Delay", "Reverb", "Delay > Verb" } },
        { "delayMix", "Delay Mix", 'f', 0, 100, 0.1f, 1, 100, "%", {} },
        { "verbMix", "Verb Mix", 'f', 0, 100, 0.1f, 1, 65, "%", {} },
        { "lowCut", "Low Cut", 'f', 20, 500, 1, 0.5f, 20, "Hz", {} },
        { "delayWidth", "Delay Width", 'f', 0, 150, 0.1f, 1, 100, "%", {} },
        { "delayLowCut", "Delay Low Cut", 'f', 20, 500, 1, 0.5f, 20, "Hz", {} },
        { "delayHighCut", "Delay High Cut", 'f', 3000, 20000, 1, 0.4f, 20000, "Hz", {} },
        { "verbPre", "Pre-Delay", 'f', 0, 250, 1, 0.5f, 15, "ms", {} },
        { "verbDamp", "Damping", 'f', 0, 100, 0.1f, 1, 55, "%", {} },
        { "verbLowCut", "Verb Low Cut", 'f', 20, 500, 1, 0.5f, 20, "Hz", {} },
        { "verbHighCut", "Verb High Cut", 'f', 3000, 20000, 1, 0.4f, 20000, "Hz", {} },
        { "verbConfirm", "Verb Hold", 'f', 0, 600, 1, 0.5f, 250, "ms", {} },
        { "shimAmount", "Shimmer", 'f', 0, 100, 0.1f, 1, 45, "%", {} },
        { "output", "Output", 'f', -24, 12, 0.1f, 1, 0, "dB", {} },
        { "verbFx", "Verb FX", 'c', 0, 3, 1, 1, 0, "", { "Normal", "Reverse", "Gated", "Swell" } },
        { "delayMotion", "Delay Motion", 'c', 0, 2, 1, 1, 0, "", { "Straight", "Ping Pong", "Motion" } },
        { "shimTone", "Shimmer Tone", 'f', -100, 100, 0.1f, 1, 0, "%", {} },
        { "shimSmooth", "Shimmer Smooth", 'f', 0, 100, 0.1f, 1, 60, "%", {} },
        { "shimBloom", "Shimmer Bloom", 'f', 0, 100, 0.1f, 1, 50, "%", {} },
        { "shimVoicing", "Shimmer Voicing", 'c', 0, 4, 1, 1, 0, "", { "Velvet", "Choir", "Halo", "Glass", "Air" } },
        { "shimIntoVerb", "Shimmer Into Verb", 'f', 0, 100, 0.1f, 1, 70, "%", {} },
        { "gloss", "Gloss Over", 'f', 0, 100, 0.1f, 1, 0, "%", {} },
        { "glossLpf", "Gloss Auto LPF", 'b', 0, 1, 1, 1, 0, "", {} },
    };
    return t;
}
} // namespace

TEST (ParameterSet, EveryParameterHasItsIdNameRangeDefaultAndChoicesInHostOrder)
{
    MorvaneProcessor proc;
    const auto& params = proc.getParameters();
    // ASSERT rather than EXPECT: the loop indexes params by table position, so a count mismatch
    // would read past the end.
    ASSERT_EQ (params.size(), 44);
    // Guards the table itself, so an added or dropped row fails here instead of shifting every
    // later comparison.
    ASSERT_EQ (table().size(), 44u);

    for (size_t i = 0; i < table().size(); ++i)
    {
        const auto& e = table()[i];
        // Tags every failure in this iteration with the parameter id, since the loop index alone
        // would not say which one failed.
        SCOPED_TRACE (e.id);
        auto* p = params[(int) i];
        // The cast is needed because getParameterID lives on AudioProcessorParameterWithID. A
        // parameter not derived from it stops this iteration at the ASSERT.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), juce::String (e.id));
        EXPECT_EQ (withId->getVersionHint(), 1);
        // Allowing up to 100 characters keeps JUCE from shortening the name, so the full text is
        // compared.
        EXPECT_EQ (p->getName (100), juce::String (e.name));
        EXPECT_EQ (p->getLabel(), juce::String (e.label));
        // The processor's own ordered id list must agree with the host order index by index.
        EXPECT_EQ (std::string (parameterIdsInOrder()[i]), e.id);

        // a fresh instance reports the default
        EXPECT_FLOAT_EQ (proc.getParameterTree().getRawParameterValue (e.id)->load(), e.def);

        if (e.kind == 'f')
        {
            auto* f = dynamic_cast<juce::AudioParameterFloat*> (p);
            ASSERT_NE (f, nullptr);
            // All four range fields are checked, so a parameter with the right ends but a
            // different step or skew still fails (for example hold: 10 to 600, step 1, skew 0.5).
            EXPECT_FLOAT_EQ (f->range.start, e.min);
            EXPECT_FLOAT_EQ (f->range.end, e.max);
            EXPECT_FLOAT_EQ (f->range.interval, e.step);
            EXPECT_FLOAT_EQ (f->range.skew, e.skew);
            // The parameter object's own value is checked as well as the tree's raw value, so both
            // must show the default.
            EXPECT_FLOAT_EQ (f->get(), e.def);
        }
        else if (e.kind == 'c')
        {
            auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
            ASSERT_NE (c, nullptr);
            // ASSERT so the loop below never indexes past the choices the parameter actually has.
            ASSERT_EQ (c->choices.size(), (int) e.items.size());
            for (size_t k = 0; k < e.items.size(); ++k)
                EXPECT_EQ (c->choices[(int) k], juce::String (e.items[k]));
            // def is converted to an index; for example, routing's def 2 selects "Delay > Verb".
            EXPECT_EQ (c->getIndex(), (int) e.def);
        }
        else
        {
            auto* b = dynamic_cast<juce::AudioParameterBool*> (p);
            ASSERT_NE (b, nullptr);
            // autoThresh (def 1) must start on, and glossLpf (def 0) must start off.
            EXPECT_EQ (b->get(), e.def > 0.5f);
        }
    }
}

// Harness::set converts a real value with convertTo0to1 before setting it, so an out-of-range
// value must come back clamped. Feedback 120 comes back as its max 95, and delayHighCut 1000 as
// its min 3000. delayWidth 150 and shimTone -100 sit exactly on their range ends and must survive
// unchanged.
TEST (ParameterSet, RangesStopWhereTheyShould)
{
    test::Harness h;
    h.set ("feedback", 120.0f);
    EXPECT_FLOAT_EQ (h.get ("feedback"), 95.0f);
    h.set ("delayWidth", 150.0f);
    EXPECT_FLOAT_EQ (h.get ("delayWidth"), 150.0f);
    h.set ("delayHighCut", 1000.0f);
    EXPECT_FLOAT_EQ (h.get ("delayHighCut"), 3000.0f);
    h.set ("shimTone", -100.0f);
    EXPECT_FLOAT_EQ (h.get ("shimTone"), -100.0f);
}
