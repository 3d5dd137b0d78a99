/*
 * Tests the processor's factory and user routes: the route parameter list and its base values,
 * applying each factory program, finding routes by name, ignoring indices outside the table,
 * notifying the host, and how isRouteUnedited tracks edits. ExpectedRoutes is the reference table
 * that every test reads by row and column. Row 0 is also the set of base values that a user route
 * falls back to. The setup parameters from the support header must come through every route change
 * unchanged and never count as an edit. ProgramChangeCounter listens to the processor, and
 * routeTree builds the PARAMS tree that applyUserRoute reads.
 */
#include "RouteTestSupport.h"
#include "processor/Routes.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;

namespace
{
// Twelve factory routes by thirty-nine route parameters. The first test checks both counts against
// the processor, so a route or parameter added on one side only fails there first.
constexpr int kRoutes = 12;
constexpr int kValues = 39;

// The factory routes as the sound designers wrote them down: one row per route, one column per
// route parameter in list order.
struct ExpectedRoutes
{
    // Column order must match routeParameterList() entry for entry, because the first test
    // compares the two index by index.
    static constexpr const char* order[kValues] {
        "hold", "attack", "release", "tail", "duck", "escape",
        "delaySync", "delayMs", "feedback", "delayType", "delayMotion", "delayMix",
        "delayWidth", "delayLowCut", "delayHighCut", "routing", "verbType", "reverbSize",
        "verbPre", "verbDamp", "verbMix", "verbLowCut", "verbHighCut", "verbFx",
        "verbConfirm", "shimAmount", "shimTone", "shimSmooth", "shimBloom", "shimVoicing",
        "shimIntoVerb", "charAmount", "charAge", "charWow", "charSat", "charTone",
        "lowCut", "gloss", "glossLpf",
    };

    // Row r is program r. Row 0 also matches the list's base values, which is why the user-route
    // tests compare against values[0].
    static constexpr float values[kRoutes][kValues] {
        { 150, 110, 350, 55, 80, 40, 3, 350, 40, 0, 0, 100, 100, 20, 20000, 2, 0, 45, 15, 55, 65, 20, 20000, 0, 250, 45, 0, 60, 50, 0, 70, 20, 30, 25, 30, 65, 20, 0, 0 },
        { 170, 120, 400, 45, 85, 25, 3, 350, 30, 0, 0, 90, 100, 90, 12000, 2, 0, 38, 20, 55, 70, 100, 12000, 0, 250, 18, 0, 70, 40, 0, 80, 12, 25, 15, 25, 70, 100, 25, 1 },
        { 160, 130, 500, 70, 78, 55, 2, 500, 32, 0, 0, 70, 135, 80, 20000, 2, 4, 70, 40, 80, 65, 80, 20000, 0, 250, 35, 15, 75, 50, 2, 80, 8, 20, 15, 20, 85, 80, 60, 0 },
        { 130, 80, 400, 55, 82, 50, 3, 350, 50, 5, 1, 72, 100, 100, 14000, 2, 4, 50, 15, 60, 60, 100, 20000, 0, 250, 30, 15, 60, 45, 2, 75, 10, 15, 10, 25, 75, 60, 35, 0 },
        { 60, 12, 180, 50, 90, 40, 4, 250, 62, 0, 0, 90, 100, 120, 14000, 2, 2, 30, 5, 60, 45, 150, 14000, 0, 250, 15, 0, 60, 30, 0, 70, 20, 20, 15, 40, 70, 120, 30, 1 },
        { 90, 15, 110, 40, 90, 45, 7, 125, 40, 5, 0, 82, 100, 150, 12000, 2, 2, 45, 10, 70, 80, 150, 12000, 2, 60, 20, 0, 50, 20, 3, 60, 25, 25, 10, 45, 60, 130, 15, 1 },
        { 140, 90, 500, 65, 70, 45, 3, 375, 82, 1, 0, 85, 100, 150, 5500, 2, 2, 35, 10, 35, 40, 150, 7000, 0, 250, 12, -30, 60, 40, 0, 80, 58, 55, 45, 60, 42, 60, 30, 1 },
        { 180, 140, 500, 60, 80, 40, 2, 500, 48, 4, 2, 78, 90, 120, 6500, 2, 3, 60, 25, 30, 62, 100, 8000, 0, 250, 22, -40, 75, 50, 0, 85, 45, 45, 35, 35, 45, 90, 45, 1 },
        { 170, 60, 500, 60, 82, 45, 4, 250, 35, 0, 0, 45, 100, 110, 10000, 2, 0, 60, 10, 65, 80, 100, 16000, 1, 250, 35, 10, 65, 45, 1, 75, 18, 25, 30, 25, 65, 80, 45, 0 },
        { 160, 150, 600, 70, 78, 55, 2, 500, 35, 6, 0, 55, 100, 150, 9000, 2, 1, 65, 30, 65, 62, 150, 14000, 0, 250, 78, 10, 85, 75, 0, 90, 12, 25, 30, 25, 75, 120, 45, 0 },
        { 200, 150, 900, 75, 70, 65, 1, 1000, 30, 6, 2, 45, 100, 200, 8000, 2, 4, 70, 40, 60, 60, 160, 18000, 3, 250, 40, 0, 75, 55, 4, 95, 30, 40, 35, 20, 55, 130, 65, 1 },
        { 180, 180, 900, 78, 80, 70, 2, 500, 30, 0, 0, 100, 100, 20, 20000, 1, 4, 85, 40, 70, 100, 80, 20000, 0, 250, 25, 20, 70, 50, 4, 85, 8, 10, 10, 20, 80, 60, 70, 0 },
    };

    // Index r names row r. getProgramName and findFactoryRoute are both checked against this
    // order.
    static constexpr const char* names[kRoutes] { "Stock Tarrow", "Cruise Control", "Open Road", "Lane Change",
                                                  "The Tailgater", "Roadblock", "Dub Alley", "Night Drive",
                                                  "Rear View Mirror", "Ghost Trail", "Fog Bank", "Canyon Run" };
};

// Returns the column of a parameter ID, or -1 when the ID is not a route parameter. The first test
// relies on -1 to prove that no setup ID is in the table.
int column (const char* id)
{
    for (int i = 0; i < kValues; ++i)
        if (juce::String (ExpectedRoutes::order[i]) == id)
            return i;
    return -1;
}

// Counts the program-change notifications the host would receive.
struct ProgramChangeCounter : juce::AudioProcessorListener
{
    // Counts only notifications whose details carry programChanged. Other change notifications and
    // parameter changes are ignored.
    int programChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++programChanges;
    }
};
} // namespace

// Pins the list's order, size and base values, and checks that each ID exists in the processor's
// parameter tree. A misspelt ID would otherwise be skipped without notice when a route is applied.
TEST (FactoryRoutes, ParameterListIsTheThirtyNineRouteParametersWithTheirBaseValues)
{
    const auto& list = routeParameterList();
    ASSERT_EQ (list.size(), (size_t) kValues);
    Harness h;
    for (int i = 0; i < kValues; ++i)
    {
        EXPECT_EQ (list[(size_t) i].id, ExpectedRoutes::order[i]);
        EXPECT_EQ (list[(size_t) i].value, ExpectedRoutes::values[0][i]) << ExpectedRoutes::order[i];
        EXPECT_NE (h.proc->getParameterTree().getParameter (list[(size_t) i].id), nullptr) << list[(size_t) i].id;
    }
    for (const auto* id : kSetupIds)
        EXPECT_EQ (column (id), -1) << id;
}

// For each program, every route parameter is first pushed to the far end of its range and the
// setup is set to non-default values. Only a program that writes every column itself can then
// match the table, and only one that leaves the setup alone can keep it.
TEST (FactoryRoutes, EveryProgramPutsItsWholeTableInForceAndLeavesTheSetupAlone)
{
    Harness h;
    ASSERT_EQ (h.proc->getNumPrograms(), kRoutes);

    for (int r = 0; r < kRoutes; ++r)
    {
        SCOPED_TRACE (ExpectedRoutes::names[r]);
        for (int i = 0; i < kValues; ++i)
            pushAwayFrom (h, ExpectedRoutes::order[i], ExpectedRoutes::values[r][i]);
        setSetupValues (h);

        // Selecting the program is what applies the route. There is no separate apply call in this
        // test.
        h.proc->setCurrentProgram (r);

        for (int i = 0; i < kValues; ++i)
            EXPECT_FLOAT_EQ (h.get (ExpectedRoutes::order[i]), ExpectedRoutes::values[r][i]) << ExpectedRoutes::order[i];
        expectSetupValues (h);
        EXPECT_EQ (h.proc->getCurrentProgram(), r);
        EXPECT_EQ (h.proc->getProgramName (r), ExpectedRoutes::names[r]);
        // A factory program clears any user route name and starts out unedited.
        EXPECT_TRUE (h.proc->getUserRouteName().isEmpty());
        EXPECT_TRUE (h.proc->isRouteUnedited());
    }
}

// Lookup ignores case and surrounding spaces but not partial names: "Dub" does not find "Dub
// Alley". An empty name finds nothing, and a miss returns -1.
TEST (FactoryRoutes, EachRouteHasADescriptionAndIsFoundByNameIgnoringCase)
{
    const auto& routes = factoryRoutes();
    ASSERT_EQ (routes.size(), (size_t) kRoutes);
    for (int r = 0; r < kRoutes; ++r)
    {
        EXPECT_TRUE (routes[(size_t) r].description.isNotEmpty());
        EXPECT_EQ (findFactoryRoute (juce::String (ExpectedRoutes::names[r]).toUpperCase()), r);
    }
    EXPECT_TRUE (routes[11].description.startsWith ("Cinematic, reverb only"));
    EXPECT_EQ (findFactoryRoute (" dub alley "), 6);
    EXPECT_EQ (findFactoryRoute ("Dub"), -1);
    EXPECT_EQ (findFactoryRoute (""), -1);
}

// -1, 12 (one past the last route), 99 and INT_MIN must be ignored by both setCurrentProgram and
// applyFactoryRoute. The saved state, the current program (5) and the notification count all stay
// as they were, and each such index has an empty name.
TEST (FactoryRoutes, IndicesOutsideTheTableChangeNothingAndHaveNoName)
{
    Harness h;
    h.proc->setCurrentProgram (5);
    h.set ("feedback", 12.3f);
    ProgramChangeCounter counter;
    h.proc->addListener (&counter);
    // The state is taken after the feedback edit, so even an accidental reapplication of route 5
    // would change it and fail the comparison.
    const auto before = stateOf (*h.proc);

    for (int index : { -1, 12, 99, std::numeric_limits<int>::min() })
    {
        h.proc->setCurrentProgram (index);
        h.proc->applyFactoryRoute (index);
        EXPECT_TRUE (h.proc->getProgramName (index).isEmpty()) << index;
    }

    EXPECT_EQ (stateOf (*h.proc), before);
    EXPECT_EQ (h.proc->getCurrentProgram(), 5);
    EXPECT_EQ (counter.programChanges, 0);
    h.proc->removeListener (&counter);
}

// Each of the two calls notifies the host once. setCurrentProgram(2) gives one notification and
// applyFactoryRoute(7) gives another, so the total is 2.
TEST (FactoryRoutes, ApplyingARouteTellsTheHostTheProgramChanged)
{
    Harness h;
    ProgramChangeCounter counter;
    h.proc->addListener (&counter);
    h.proc->setCurrentProgram (2);
    h.proc->applyFactoryRoute (7);
    EXPECT_EQ (counter.programChanges, 2);
    h.proc->removeListener (&counter);
}

// Selecting the current program again is not a no-op. It reloads the route, overwriting the edited
// feedback 10 with row 3's value of 50, and it does so every time.
TEST (FactoryRoutes, SelectingTheSameProgramTwiceAppliesItBothTimes)
{
    Harness h;
    h.proc->setCurrentProgram (3);
    h.set ("feedback", 10.0f);
    h.proc->setCurrentProgram (3);
    EXPECT_FLOAT_EQ (h.get ("feedback"), 50.0f);

    h.set ("feedback", 10.0f);
    h.proc->setCurrentProgram (3);
    EXPECT_FLOAT_EQ (h.get ("feedback"), 50.0f);
    EXPECT_TRUE (h.proc->isRouteUnedited());
}

// Each case starts from a fresh harness on "Dub Alley" (program 6), changes one parameter, checks
// the edited flag, then reselects the program to prove the flag clears. Setup IDs never count,
// even at their range ends. Feedback within 0.04 of 82 still counts as unedited, but 0.1 away
// counts as an edit. delayHighCut 5501 against 5500 is an edit.
TEST (FactoryRoutes, OnlyARouteParameterMovedByMoreThanTheToleranceCountsAsAnEdit)
{
    struct Case
    {
        const char* id;
        float value;
        bool unedited;
    };
    // After "Dub Alley" (feedback 82, delayType 1, glossLpf on). The parameter grid snaps
    // 82.04 back to 82.
    const Case cases[] {
        { "mix", 0.0f, true },          { "mix", 100.0f, true },      { "output", -24.0f, true },
        { "throwLevel", 12.0f, true },  { "threshold", -3.0f, true }, { "autoThresh", 0.0f, true },
        { "feedback", 82.04f, true },   { "feedback", 81.96f, true }, { "feedback", 82.1f, false },
        { "feedback", 81.9f, false },   { "delayType", 2.0f, false }, { "glossLpf", 0.0f, false },
        { "delayHighCut", 5501.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value));
        Harness h;
        // A fresh harness per case keeps one case's edit from leaking into the next.
        h.proc->setCurrentProgram (6);
        ASSERT_TRUE (h.proc->isRouteUnedited());

        h.set (c.id, c.value);
        EXPECT_EQ (h.proc->isRouteUnedited(), c.unedited);

        h.proc->setCurrentProgram (6);
        EXPECT_TRUE (h.proc->isRouteUnedited());
    }
}

// The edited flag is recomputed from the current value. It is not a latch set by any change:
// returning hold to row 6's 140 makes the route unedited again.
TEST (FactoryRoutes, MovingAnEditedValueBackClearsTheEdit)
{
    Harness h;
    h.proc->setCurrentProgram (6);
    h.set ("hold", 200.0f);
    EXPECT_FALSE (h.proc->isRouteUnedited());
    h.set ("hold", 140.0f);
    EXPECT_TRUE (h.proc->isRouteUnedited());
}

// --- user routes applied from a tree

namespace
{
// Builds the tree that applyUserRoute reads: one PARAM child per entry, holding an "id" property
// and a "value" property. A void var leaves "value" out, so a test can supply an entry that has an
// ID but no value.
juce::ValueTree routeTree (std::initializer_list<std::pair<const char*, juce::var>> entries)
{
    juce::ValueTree route ("PARAMS");
    for (const auto& [id, value] : entries)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        if (! value.isVoid())
            child.setProperty ("value", value, nullptr);
        route.appendChild (child, nullptr);
    }
    return route;
}
} // namespace

// A user route that names only gloss still sets all 38 other route parameters, to row 0's base
// values, rather than keeping those of route 10. The current program and preset index stay at 10,
// and only route parameters count toward edits.
TEST (UserRoutes, ARouteWithOnlyGlossGivesTheOtherParametersTheirBaseValues)
{
    Harness h;
    h.proc->setCurrentProgram (10);
    setSetupValues (h);

    h.proc->applyUserRoute (routeTree ({ { "gloss", 37.5 } }), "Only Gloss");

    for (int i = 0; i < kValues; ++i)
    {
        const auto* id = ExpectedRoutes::order[i];
        EXPECT_FLOAT_EQ (h.get (id), juce::String (id) == "gloss" ? 37.5f : ExpectedRoutes::values[0][i]) << id;
    }
    expectSetupValues (h);
    EXPECT_EQ (h.proc->getCurrentProgram(), 10);
    EXPECT_EQ (h.proc->getCurrentPresetIndex(), 10);
    EXPECT_EQ (h.proc->getUserRouteName(), "Only Gloss");
    EXPECT_TRUE (h.proc->isRouteUnedited());

    // mix is a setup parameter, so changing it leaves the route unedited.
    h.set ("mix", 90.0f);
    EXPECT_TRUE (h.proc->isRouteUnedited());
    h.set ("gloss", 37.6f);
    EXPECT_FALSE (h.proc->isRouteUnedited());
    h.set ("gloss", 37.5f);
    EXPECT_TRUE (h.proc->isRouteUnedited());

    // a factory route afterwards forgets the user route
    h.proc->applyFactoryRoute (2);
    // Applying a factory route clears the user route name, and the edit comparison goes back to
    // the factory table.
    EXPECT_TRUE (h.proc->getUserRouteName().isEmpty());
    EXPECT_TRUE (h.proc->isRouteUnedited());
}

// Values are clamped to the range, snapped to the grid, or replaced by the base value before they
// take effect. The edit comparison uses what the parameter ended up holding, so the route reads as
// unedited straight away.
TEST (UserRoutes, ValuesOffTheParameterGridAreComparedAsTheParameterHoldsThem)
{
    // What the route puts in force is what later counts as unedited, not the raw file value.
    Harness h;
    h.proc->applyUserRoute (routeTree ({ { "delayType", 2.4 },     // snaps to 2
                                         { "hold", 1.0e6 },        // clamps to 600
                                         { "feedback", -7.0 },     // clamps to 0
                                         { "glossLpf", 0.7 },      // on
                                         { "reverbSize", "33.33" },
                                         { "tail", "not a number" }, // no number: base 55
                                         { "duck", juce::var() },  // no value: base 80
                                         { "attack", "nan" },      // not finite: base 110
                                         { "release", "-inf" },    // not finite: base 350
                                         { "noSuchParameter", 5.0 } }),
                            "Odd");

    EXPECT_FLOAT_EQ (h.get ("delayType"), 2.0f);
    EXPECT_FLOAT_EQ (h.get ("hold"), 600.0f);
    EXPECT_FLOAT_EQ (h.get ("feedback"), 0.0f);
    EXPECT_FLOAT_EQ (h.get ("glossLpf"), 1.0f);
    EXPECT_NEAR (h.get ("reverbSize"), 33.3f, 1.0e-4f);
    EXPECT_FLOAT_EQ (h.get ("tail"), 55.0f);
    EXPECT_FLOAT_EQ (h.get ("duck"), 80.0f);
    EXPECT_FLOAT_EQ (h.get ("attack"), 110.0f);
    EXPECT_FLOAT_EQ (h.get ("release"), 350.0f);
    EXPECT_TRUE (h.proc->isRouteUnedited());
}

// Saving and then restoring the state gives the processor a pending skip of the host's next
// reselection of program 4. Without the restore there would be no skip to cancel, and the final
// check would pass trivially.
TEST (UserRoutes, ApplyingOneTellsTheHostAndCancelsAPendingProgramSkip)
{
    Harness h;
    h.proc->setCurrentProgram (4);
    h.set ("feedback", 1.0f);
    const auto saved = stateOf (*h.proc);
    h.proc->setStateInformation (saved.getData(), (int) saved.getSize());

    ProgramChangeCounter counter;
    h.proc->addListener (&counter);
    // One notification for the user route.
    h.proc->applyUserRoute (routeTree ({ { "feedback", 20.0 } }), "Mine");
    EXPECT_EQ (counter.programChanges, 1);
    h.proc->removeListener (&counter);

    // the restore's skip no longer applies: the host's re-selection loads route 4
    h.proc->setCurrentProgram (4);
    // 62 is row 4's feedback. Seeing it proves that the reselection loaded route 4 rather than
    // being skipped.
    EXPECT_FLOAT_EQ (h.get ("feedback"), 62.0f);
}
