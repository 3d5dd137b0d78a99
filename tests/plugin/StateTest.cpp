/*
 * Tests how the processor saves its state block and restores it. They cover the block's layout,
 * round trips of factory and user routes, the host's first program selection after a restore, and
 * damaged, hostile or random blocks, each of which must either restore to finite values or leave
 * the processor as it was. The helpers build blocks in three ways: text wrapped by hand with any
 * declared length, raw bytes that need not be UTF-8, and XML wrapped by the framework. This lets
 * the header and the markup each be damaged on their own. Most tests edit the XML of richState's
 * block, restore it into a new Harness and compare stateOf blocks before and after. The last two
 * tests check the nesting measure and number reading on their own.
 */
#include "RouteTestSupport.h"
#include "processor/NumberText.h"
#include "processor/Routes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

using namespace morvane;
using namespace morvane::test;

namespace
{
// Wraps any text the way the host block carries it: "VC2!", a little-endian length, the text, a zero.
juce::MemoryBlock wrapText (const juce::String& text, std::optional<int> declaredLength = {})
{
    // The declared length defaults to the byte count of the UTF-8 text, not its character count.
    // Passing declaredLength writes a header that disagrees with the text, as the zero and
    // negative length cases need.
    const auto utf8 = text.toStdString();
    const auto length = declaredLength.value_or ((int) utf8.size());
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    // writeInt puts four bytes here, so the text always starts at byte 8.
    out.writeInt (length); // little-endian
    out.write (utf8.data(), utf8.size());
    // The closing zero is not counted in the declared length, which is why the layout test expects
    // a length of size - 9.
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The same for raw bytes, which need not be valid UTF-8.
juce::MemoryBlock wrapBytes (const std::string& bytes)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) bytes.size());
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock wrapXml (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    // The framework does the wrapping, so the header of these blocks is well formed and only the
    // XML inside varies.
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    // Returns null when the block does not unwrap into XML. The tests that dereference the result
    // rely on richState giving a valid block.
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

void restore (MorvaneProcessor& p, const juce::MemoryBlock& block)
{
    // The size is passed as int, as a host call passes it. The invalid-block test also calls
    // setStateInformation directly with a null pointer and with a negative size.
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A state that differs from a fresh instance in every way a restore can show: route 9 with edits,
// unusual setup values and a window scale.
juce::MemoryBlock richState()
{
    // A new Harness on each call, so every caller gets the same block and no other instance is
    // touched.
    Harness h;
    h.proc->setCurrentProgram (9);
    setSetupValues (h);
    h.set ("feedback", 33.3f);
    h.set ("delayHighCut", 7777.0f);
    h.set ("verbFx", 2.0f);
    // guiScaleUI is a property of the tree, not a parameter, so the restore test can show that
    // more than parameter values comes back.
    h.proc->getParameterTree().state.setProperty ("guiScaleUI", 1.25, nullptr);
    return stateOf (*h.proc);
}

} // namespace

TEST (SavedState, BlockIsMagicLengthSingleLineXmlAndATrailingZero)
{
    Harness h;
    h.proc->setCurrentProgram (8);
    const auto block = stateOf (*h.proc);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const auto size = block.getSize();

    // Nine bytes is the smallest block with any text: four of magic, four of length and the
    // closing zero.
    ASSERT_GT (size, 9u);
    // These four fixed bytes are the same magic that wrapText writes.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length is read little-endian from bytes 4 to 7 and must cover all but the header and the
    // closing zero. A block of 509 bytes declares 500.
    const auto length = (size_t) bytes[4] | (size_t) bytes[5] << 8 | (size_t) bytes[6] << 16 | (size_t) bytes[7] << 24;
    EXPECT_EQ (length, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // No carriage return or line feed appears anywhere, so the XML is written on one line.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    // Exactly three root attributes in this order. A new root attribute fails this test until the
    // count and names here are updated.
    ASSERT_EQ (xml->getNumAttributes(), 3);
    EXPECT_EQ (xml->getAttributeName (0), "stateVersion");
    EXPECT_EQ (xml->getAttributeName (1), "currentPreset");
    EXPECT_EQ (xml->getAttributeName (2), "userRoute");
    EXPECT_EQ (xml->getStringAttribute ("stateVersion"), "1");
    EXPECT_EQ (xml->getStringAttribute ("currentPreset"), "8");
    EXPECT_EQ (xml->getStringAttribute ("userRoute"), "");

    // Adding or removing a saved child element changes this count.
    EXPECT_EQ (xml->getNumChildElements(), 44);
    const auto* feedback = xml->getChildByAttribute ("id", "feedback");
    ASSERT_NE (feedback, nullptr);
    EXPECT_EQ (feedback->getTagName(), "PARAM");
    EXPECT_FLOAT_EQ ((float) feedback->getDoubleAttribute ("value"), 35.0f); // real units, not 0..1

    EXPECT_EQ (h.proc->getCurrentProgram(), 8); // saving changes nothing
    EXPECT_TRUE (h.proc->isRouteUnedited());
}

TEST (SavedState, RestoreBringsBackEveryValueTheRouteAndTheWindowScale)
{
    Harness source;
    source.proc->setCurrentProgram (9);
    setSetupValues (source);
    source.set ("feedback", 33.3f);
    source.set ("delayHighCut", 7777.0f);
    source.proc->getParameterTree().state.setProperty ("guiScaleUI", 1.25, nullptr);
    const auto saved = stateOf (*source.proc);

    Harness fresh;
    restore (*fresh.proc, saved);

    EXPECT_EQ (allValues (*fresh.proc), allValues (*source.proc));
    EXPECT_EQ (fresh.proc->getCurrentProgram(), 9);
    EXPECT_TRUE (fresh.proc->getUserRouteName().isEmpty());
    EXPECT_FALSE (fresh.proc->isRouteUnedited()); // a factory route is compared with its table
    EXPECT_EQ ((double) fresh.proc->getParameterTree().state.getProperty ("guiScaleUI"), 1.25);
    // Saving the restored instance gives back the very same bytes, so a load followed by a save
    // changes nothing for this state.
    EXPECT_EQ (stateOf (*fresh.proc), saved);
}

TEST (SavedState, AUserRouteComesBackByNameAndUnedited)
{
    Harness source;
    source.proc->setCurrentProgram (7);
    juce::ValueTree route ("PARAMS");
    // A user route that holds a single value. The source is on program 7 first, and that number
    // comes back along with the route.
    route.appendChild (juce::ValueTree ("PARAM", { { "id", "gloss" }, { "value", 12.5 } }), nullptr);
    // a name in several scripts: every length of UTF-8 sequence must come back
    const auto name = juce::String::fromUTF8 ("Dusk \xc3\xa9t\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x8c\x99");
    source.proc->applyUserRoute (route, name);
    // The edit makes the source edited before saving, yet the restored instance starts unedited.
    // Only a later edit, such as gloss below, marks it edited again.
    source.set ("hold", 321.0f);
    ASSERT_FALSE (source.proc->isRouteUnedited());
    const auto saved = stateOf (*source.proc);

    Harness fresh;
    restore (*fresh.proc, saved);

    EXPECT_EQ (fresh.proc->getUserRouteName(), name);
    EXPECT_EQ (fresh.proc->getCurrentProgram(), 7);
    EXPECT_FLOAT_EQ (fresh.get ("hold"), 321.0f);
    EXPECT_FLOAT_EQ (fresh.get ("gloss"), 12.5f);
    EXPECT_TRUE (fresh.proc->isRouteUnedited());
    fresh.set ("gloss", 20.0f);
    EXPECT_FALSE (fresh.proc->isRouteUnedited());
}

TEST (SavedState, TheHostsFirstProgramSelectionAfterARestoreKeepsTheRestoredSound)
{
    Harness source;
    source.proc->setCurrentProgram (5);
    source.set ("feedback", 11.0f);
    const auto saved = stateOf (*source.proc);

    Harness fresh;
    restore (*fresh.proc, saved);
    // The first selection of the restored program leaves feedback at the saved 11. The second
    // selection applies route 5 from its table, where feedback is 40.
    fresh.proc->setCurrentProgram (5);
    EXPECT_FLOAT_EQ (fresh.get ("feedback"), 11.0f);
    fresh.proc->setCurrentProgram (5);
    EXPECT_FLOAT_EQ (fresh.get ("feedback"), 40.0f);

    // a different program right after a restore is applied at once
    Harness other;
    restore (*other.proc, saved);
    // Program 2 differs from the restored 5, so it is applied at once and feedback takes route 2's
    // value of 32.
    other.proc->setCurrentProgram (2);
    EXPECT_EQ (other.proc->getCurrentProgram(), 2);
    EXPECT_FLOAT_EQ (other.get ("feedback"), 32.0f);
}

TEST (SavedState, StoredRouteIndexIsClampedIntoTheTable)
{
    // Each pair is a stored currentPreset and the program expected after the restore. 99 and 12
    // give 11, -3 gives 0, and text or a missing attribute gives 0. Starting on program 6 shows
    // that the stored value decides, not the current one.
    const std::pair<juce::var, int> cases[] { { 99, 11 }, { 12, 11 }, { -3, 0 }, { 4, 4 }, { "abc", 0 }, { juce::var(), 0 } };
    for (const auto& [stored, expected] : cases)
    {
        SCOPED_TRACE (stored.toString());
        auto xml = xmlOf (richState());
        if (stored.isVoid())
            xml->removeAttribute ("currentPreset");
        else
            xml->setAttribute ("currentPreset", stored.toString());

        Harness h;
        h.proc->setCurrentProgram (6);
        restore (*h.proc, wrapXml (*xml));
        EXPECT_EQ (h.proc->getCurrentProgram(), expected);
    }
}

TEST (SavedState, AParameterMissingFromTheStateKeepsTheValueItHas)
{
    auto xml = xmlOf (richState());
    // Only gloss is removed. Every other child still restores, as feedback at 33.3 shows.
    xml->removeChildElement (xml->getChildByAttribute ("id", "gloss"), true);
    const auto block = wrapXml (*xml);

    Harness fresh;
    restore (*fresh.proc, block);
    // A fresh instance has gloss at 0 and the missing entry leaves it there. The glossy instance
    // shows the same with a value of 50.
    EXPECT_FLOAT_EQ (fresh.get ("gloss"), 0.0f);
    EXPECT_FLOAT_EQ (fresh.get ("feedback"), 33.3f);

    Harness glossy;
    glossy.set ("gloss", 50.0f);
    restore (*glossy.proc, block);
    EXPECT_FLOAT_EQ (glossy.get ("gloss"), 50.0f);
    EXPECT_FLOAT_EQ (glossy.get ("feedback"), 33.3f);
}

TEST (SavedState, RestorePutsBackEveryParameterAHostLeftBetweenSteps)
{
    // A host writes normalised values straight into the parameters; for a switch or a stepped knob an
    // in-between value reads as the nearest step, so the restore must still put it exactly back.
    const auto block = richState();
    Harness reference;
    restore (*reference.proc, block);

    Harness h;
    restore (*h.proc, block);
    // A fixed seed, so the in-between values are the same on every run.
    juce::Random rng (14);
    for (auto* param : h.proc->getParameters())
    {
        // glossLpf gets a fixed in-between fraction instead of a random one, and after the restore
        // it must read exactly 0, as checked at the end.
        const float fraction = param == h.proc->getParameterTree().getParameter ("glossLpf") ? 0.487518f : rng.nextFloat();
        param->setValue (fraction);
        // setValue alone does not notify listeners, so the change is also sent as a host's write
        // would send it.
        param->sendValueChangedMessageToListeners (fraction);
    }
    restore (*h.proc, block);

    const auto& params = h.proc->getParameters();
    const auto& expected = reference.proc->getParameters();
    ASSERT_EQ (params.size(), expected.size());
    // Compared as normalised values, within 1e-6, against an instance that only ever saw the
    // restore.
    for (int i = 0; i < params.size(); ++i)
        EXPECT_NEAR (params[i]->getValue(), expected[i]->getValue(), 1.0e-6f)
            << params[i]->getName (64) << " not restored";
    EXPECT_FLOAT_EQ (h.proc->getParameterTree().getParameter ("glossLpf")->getValue(), 0.0f);
}

TEST (SavedState, ANonFiniteStoredValueKeepsTheParameterAsItIs)
{
    auto xml = xmlOf (richState());
    // Each of these texts is either not finite or, like 0e99999999999, is refused by readNumber in
    // the NumberText test. The parameters set below must keep their values.
    xml->getChildByAttribute ("id", "feedback")->setAttribute ("value", "nan");
    xml->getChildByAttribute ("id", "hold")->setAttribute ("value", "-inf");
    xml->getChildByAttribute ("id", "attack")->setAttribute ("value", "1e999");
    // an exponent of many digits (the framework's own parser overflows on it)
    xml->getChildByAttribute ("id", "release")->setAttribute ("value", "100.0555e5555555555555");
    xml->getChildByAttribute ("id", "duck")->setAttribute ("value", "0e99999999999");
    // An unreadable program index gives 0, as text does in the clamp test, instead of richState's
    // 9.
    xml->setAttribute ("currentPreset", "6e99999999999");

    Harness h;
    h.set ("feedback", 44.4f);
    h.set ("hold", 222.0f);
    h.set ("attack", 33.0f);
    h.set ("release", 111.0f);
    h.set ("duck", 12.0f);
    restore (*h.proc, wrapXml (*xml));
    EXPECT_FLOAT_EQ (h.get ("feedback"), 44.4f);
    EXPECT_FLOAT_EQ (h.get ("hold"), 222.0f);
    EXPECT_FLOAT_EQ (h.get ("attack"), 33.0f);
    EXPECT_FLOAT_EQ (h.get ("release"), 111.0f);
    EXPECT_FLOAT_EQ (h.get ("duck"), 12.0f);
    EXPECT_EQ (h.proc->getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ (h.get ("delayHighCut"), 7777.0f); // the rest is restored
    EXPECT_TRUE (allParametersFiniteAndInRange (*h.proc));
}

TEST (SavedState, TheRootTagIsMatchedIgnoringCaseAndSavedBackAsItWas)
{
    auto xml = xmlOf (richState());
    xml->setTagName ("params");

    Harness h;
    restore (*h.proc, wrapXml (*xml));
    EXPECT_FLOAT_EQ (h.get ("feedback"), 33.3f);
    EXPECT_EQ (xmlOf (stateOf (*h.proc))->getTagName(), "PARAMS");
}

TEST (SavedState, InvalidBlocksLeaveTheProcessorUntouched)
{
    const auto good = richState();
    const auto goodText = xmlOf (good)->toString (juce::XmlElement::TextFormat().singleLine());

    // Copies of the good block, each damaged in one way: the last byte of the magic changed, half
    // the bytes kept, the header alone, and the header with one byte of text.
    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[3] = '?';
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2); // declares more than it holds
    juce::MemoryBlock headerOnly (good.getData(), 8);
    juce::MemoryBlock oneByteOfText (good.getData(), 9);

    auto wrongRoot = xmlOf (good);
    wrongRoot->setTagName ("STATE");

    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "empty", {} },
        { "header only", headerOnly },
        { "one byte of text", oneByteOfText },
        { "wrong magic", wrongMagic },
        { "zero length", wrapText (goodText, 0) },
        { "negative length", wrapText (goodText, -5) },
        { "truncated", truncated },
        { "unterminated attribute", wrapText ("<PARAMS currentPreset=\"3><PARAM id=\"feedback\" value=\"1\"/></PARAMS>") },
        { "not xml", wrapText ("feedback=1") },
        { "wrong root tag", wrapXml (*wrongRoot) },
        // the framework's parser would expand this entity until the stack runs out
        { "recursive entity", wrapText ("<!DOCTYPE PARAMS [<!ENTITY a \"x&a;\">]><PARAMS currentPreset=\"&a;\"/>") },
        // the parser and the tree conversion recurse once per level: this would run the stack out
        { "nested 300000 deep", wrapText ("<PARAMS>" + juce::String::repeatedString ("<a>", 300000)
                                          + juce::String::repeatedString ("</a>", 300000) + "</PARAMS>") },
        // found by fuzzing: the framework's parser never returned from this
        { "processing instruction before text", wrapText ("<PARAMS currentPreset=\"3\"><?x?>a</PARAMS>") },
        // found by fuzzing: a damaged UTF-8 sequence at the end made the parser read past the text
        { "damaged UTF-8 at the end", wrapBytes ("<PARAMS currentPreset=\"3\"><PARAM id=\"delaySync\" val\xfe\xfeu\xfe") },
        { "damaged UTF-8 inside", wrapBytes ("<PARAMS currentPreset=\"3\" userRoute=\"a\xc3(b\"/>") },
    };

    for (const auto& [name, block] : cases)
    {
        SCOPED_TRACE (name);
        Harness h;
        // Program 4 with an edit is a state that any restore would visibly change, so an untouched
        // processor can be told apart from a reset one.
        h.proc->setCurrentProgram (4);
        h.set ("feedback", 12.3f);
        const auto before = stateOf (*h.proc);

        restore (*h.proc, block);

        EXPECT_EQ (stateOf (*h.proc), before);
        EXPECT_EQ (h.proc->getCurrentProgram(), 4);
        EXPECT_FALSE (h.proc->isRouteUnedited());
        // no skip was armed: the host's selection applies the route at once
        h.proc->setCurrentProgram (4);
        // Route 4's table has feedback at 62, so this shows the selection really applied the
        // route.
        EXPECT_FLOAT_EQ (h.get ("feedback"), 62.0f);
    }

    Harness h; // a null pointer or a negative size from a careless host
    const auto before = stateOf (*h.proc);
    // A null pointer with a positive size and a real block with a negative size must both leave
    // the state as it was.
    h.proc->setStateInformation (nullptr, 100);
    h.proc->setStateInformation (good.getData(), -1);
    EXPECT_EQ (stateOf (*h.proc), before);
}

TEST (SavedState, RandomAndMutatedBlocksNeverCrashAndBadOnesChangeNothing)
{
    const auto good = richState();
    const auto goodXml = xmlOf (good);
    const char* const oddValues[] { "nan", "inf", "-1e30", "1e30", "", "abc", "99", "-5", "0x10", "1e-40", "12.5" };

    // A fixed seed keeps the 3000 blocks the same on every run, so a failing iteration number can
    // be replayed.
    juce::Random rng (20260301);
    Harness h;
    int accepted = 0, rejected = 0;

    for (int iteration = 0; iteration < 3000; ++iteration)
    {
        juce::MemoryBlock block;
        // The five generators take turns, 600 blocks each.
        switch (iteration % 5)
        {
            case 0: // noise
                block.setSize ((size_t) rng.nextInt (64));
                for (size_t i = 0; i < block.getSize(); ++i)
                    block[i] = (char) rng.nextInt (256);
                break;
            case 1: // right header, noise after it
                // Only the eight header bytes are kept, with a random declared length. Everything
                // from byte 8 on, the closing zero included, is then noise.
                block = wrapText ({}, rng.nextInt());
                block.setSize (8 + (size_t) rng.nextInt (200), true);
                for (size_t i = 8; i < block.getSize(); ++i)
                    block[i] = (char) rng.nextInt (256);
                break;
            case 2: // a saved state with a few bytes changed
                block = good;
                for (int flips = 1 + rng.nextInt (4); --flips >= 0;)
                    block[(size_t) rng.nextInt ((int) block.getSize())] = (char) rng.nextInt (256);
                break;
            case 3: // a saved state cut short
                // Lengths run from 0 to one byte short of the whole block.
                block = juce::MemoryBlock (good.getData(), (size_t) rng.nextInt ((int) good.getSize()));
                break;
            default: // well-formed, with odd values, missing or doubled children and odd attributes
            {
                juce::XmlElement xml (*goodXml);
                for (int edits = 1 + rng.nextInt (6); --edits >= 0;)
                {
                    // The child is picked after the earlier edits, so a removed child is never
                    // picked again. When no children remain, the edits stop.
                    auto* child = xml.getChildElement (rng.nextInt (xml.getNumChildElements()));
                    if (child == nullptr)
                        break;
                    switch (rng.nextInt (4))
                    {
                        case 0: child->setAttribute ("value", oddValues[rng.nextInt (std::size (oddValues))]); break;
                        case 1: xml.removeChildElement (child, true); break;
                        case 2: xml.addChildElement (new juce::XmlElement (*child)); break;
                        default: child->setAttribute ("id", oddValues[rng.nextInt (std::size (oddValues))]); break;
                    }
                }
                xml.setAttribute ("currentPreset", oddValues[rng.nextInt (std::size (oddValues))]);
                block = wrapXml (xml);
                break;
            }
        }

        // Independent verdict from the framework's own unwrap, fed a zero-padded copy.
        juce::MemoryBlock padded (block);
        // The copy has eight zero bytes past the size it is read with.
        padded.setSize (block.getSize() + 8, true);
        const auto parsed = juce::AudioProcessor::getXmlFromBinary (padded.getData(), (int) block.getSize());
        // A block counts as valid when the framework unwraps it into XML whose root is PARAMS in
        // any letter case, the same root rule the case-insensitive test shows.
        const bool valid = parsed != nullptr && parsed->getTagName().equalsIgnoreCase ("PARAMS");

        // One Harness serves every iteration. Each accepted block leaves its values for the next,
        // so each rejection is checked against whatever state came before it.
        const auto before = stateOf (*h.proc);
        restore (*h.proc, block);

        if (valid)
        {
            ++accepted;
            // An accepted block may carry odd values, but every parameter must end finite and in
            // range and the program must stay within the twelve routes.
            ASSERT_TRUE (allParametersFiniteAndInRange (*h.proc)) << iteration;
            ASSERT_GE (h.proc->getCurrentProgram(), 0);
            ASSERT_LT (h.proc->getCurrentProgram(), 12);
        }
        else
        {
            ++rejected;
            ASSERT_EQ (stateOf (*h.proc), before) << iteration;
        }
    }
    // both sides of the verdict were exercised
    EXPECT_GT (accepted, 500);
    // The lower bounds make the test fail if the generators stop producing valid blocks or invalid
    // ones.
    EXPECT_GT (rejected, 1000);
}

TEST (SavedState, NestingIsMeasuredOnTheMarkupAlone)
{
    struct Case
    {
        const char* text;
        int depth; // the deepest element
    };
    const Case cases[] {
        { "<PARAMS/>", 1 },
        { "<?xml version=\"1.0\"?><PARAMS a=\"1\"><PARAM id=\"x\" value=\"2\"/></PARAMS>", 2 },
        // quoted values may hold markup characters, comments and CDATA hold anything
        { "<P a=\"/>\"><Q b='<x>'><R/></Q></P>", 3 },
        { "<P><!-- <a><b><c> --><![CDATA[<a><b><c>]]><Q/></P>", 2 },
        { "<P><Q></Q><Q><R></R></Q></P>", 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Each text must fit within its own depth and fail at one less, so the measure is exact.
        // In the fourth case, the elements inside the comment and CDATA must not count.
        EXPECT_TRUE (xmlNestingWithin (c.text, c.depth));
        EXPECT_FALSE (xmlNestingWithin (c.text, c.depth - 1));
    }
}

TEST (NumberText, ReadsDecimalNumbersAndRefusesWhatIsNoFiniteNumber)
{
    using morvane::readLeadingNumber;
    using morvane::readNumber;
    struct Case
    {
        const char* text;
        // whole is what readNumber gives for the full text and leading is what readLeadingNumber
        // takes from its start. nullopt means refused.
        std::optional<double> whole, leading;
    };
    // Some traced cases: "120ms" is no whole number but leads with 120, "0x10" leads with 0 and
    // stops at the x, "1e-0000000000002" reads as 0.01 despite its long exponent, and
    // "0e99999999999" is refused both ways.
    const Case cases[] {
        { "55.0", 55.0, 55.0 },          { " -12.5 ", -12.5, -12.5 },      { "+3", 3.0, 3.0 },
        { "1e-05", 1.0e-5, 1.0e-5 },     { "2.5E+3", 2500.0, 2500.0 },    { ".5", 0.5, 0.5 },
        { "7.", 7.0, 7.0 },              { "1e-0000000000002", 0.01, 0.01 }, { "120ms", {}, 120.0 },
        { "3e", {}, 3.0 },               { "abc", {}, {} },                { "", {}, {} },
        { "-", {}, {} },                 { ".", {}, {} },                  { "nan", {}, {} },
        { "inf", {}, {} },               { "1e999", {}, {} },              { "1e5555555555", {}, {} },
        { "0e99999999999", {}, {} },     { "0x10", {}, 0.0 },              { "4 5", {}, 4.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (readNumber (juce::String (c.text)), c.whole);
        EXPECT_EQ (readLeadingNumber (c.text), c.leading);
    }
    // readNumber also takes a var. Numeric vars convert, while infinity and a void var are
    // refused.
    EXPECT_EQ (readNumber (juce::var (2.5)), 2.5);
    EXPECT_EQ (readNumber (juce::var (7)), 7.0);
    EXPECT_EQ (readNumber (juce::var (std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ (readNumber (juce::var()), std::nullopt);
}
