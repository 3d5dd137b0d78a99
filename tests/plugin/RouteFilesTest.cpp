/*
 * Tests the route-file functions directly: file naming from a time, the default folder, saving the
 * parameter tree to XML, loading a file into a tree, applying a file to a processor, and listing a
 * folder. Saving must drop the setup parameters and the window scale. A refused file must leave
 * the processor's state byte-for-byte unchanged. A seeded random run feeds the loader damaged
 * files and checks both outcomes. Each test works in its own temporary folder.
 */
#include "RouteTestSupport.h"
#include "processor/Routes.h"
#include "processor/UserRouteFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace morvane;
using namespace morvane::test;

namespace
{
// A private folder per test (tests run in parallel processes), so nothing is ever written into the
// real Music folder and no two tests share one.
class RouteFiles : public ::testing::Test
{
protected:
    // The folder is not created until the first write, so the listing test can first see it
    // missing.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("morvane-route-files-" + juce::Uuid().toString());

    void TearDown() override { folder.deleteRecursively(); }

    // Writes raw bytes with no text conversion, so the damaged UTF-8 case reaches the loader
    // exactly as given.
    juce::File writeBytes (const juce::String& name, const std::string& bytes)
    {
        folder.createDirectory();
        auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }

    juce::File write (const juce::String& name, const juce::String& text)
    {
        folder.createDirectory();
        auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file;
    }
};

// 1 March 2026, 14:05:09 local time.
const juce::Time kMoment (2026, 2, 1, 14, 5, 9, 0, true);

} // namespace

// The name is "Route ", then the date, then the time with dots for separators. The constructor's
// zero-based month shows one higher in the name, and 999 milliseconds are dropped rather than
// rounded up into the next second.
TEST_F (RouteFiles, NamesCarryTheLocalTimeAndLiveUnderTheMusicFolder)
{
    EXPECT_EQ (userRouteFileName (kMoment), "Route 2026-03-01 14.05.09.mvpreset");
    EXPECT_EQ (userRouteFileName (juce::Time (2027, 11, 31, 23, 59, 58, 999, true)), "Route 2027-12-31 23.59.58.mvpreset");

    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    EXPECT_EQ (defaultUserRouteFolder(), music.getChildFile ("Quillfen").getChildFile ("Morvane").getChildFile ("Presets"));
}

// The saved file must start with an XML declaration ending in CRLF and have no bare LF anywhere.
// Its PARAMS root drops guiScaleUI but keeps other root properties such as note. It holds 39
// children (44 parameters less five), each route parameter matching its live value. Nested folders
// that do not exist yet are created.
TEST_F (RouteFiles, ASavedFileHoldsTheRouteWithoutTheSetupOrTheWindowScale)
{
    Harness h;
    h.proc->setCurrentProgram (3);
    setSetupValues (h);
    h.set ("feedback", 71.3f);
    auto& state = h.proc->getParameterTree().state;
    state.setProperty ("guiScaleUI", 1.5, nullptr);
    state.setProperty ("note", "kept", nullptr);

    const auto nested = folder.getChildFile ("deeper").getChildFile ("still");
    const auto file = saveUserRoute (*h.proc, nested, kMoment);

    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file, nested.getChildFile ("Route 2026-03-01 14.05.09.mvpreset"));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // Once every CRLF is removed, any newline left would be a bare LF, so none may remain.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    EXPECT_FALSE (xml->hasAttribute ("guiScaleUI"));
    EXPECT_EQ (xml->getStringAttribute ("note"), "kept");
    EXPECT_EQ (xml->getNumChildElements(), 39);
    for (const auto* id : kSetupIds)
        EXPECT_EQ (xml->getChildByAttribute ("id", id), nullptr) << id;
    for (const auto& entry : routeParameterList())
    {
        const auto* child = xml->getChildByAttribute ("id", entry.id);
        ASSERT_NE (child, nullptr) << entry.id;
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), h.get (entry.id.toRawUTF8())) << entry.id;
    }

    // saving neither loads the route nor touches the live tree
    EXPECT_TRUE (h.proc->getUserRouteName().isEmpty());
    // Stripping the window scale applies only to the file; the live tree still holds 1.5.
    EXPECT_EQ ((double) state.getProperty ("guiScaleUI"), 1.5);
}

// Two saves at the same moment give the second file a "(2)" suffix. Each file keeps its own gloss
// value, and the folder holds exactly two entries, so no temporary file is left behind.
TEST_F (RouteFiles, TwoSavesInTheSameSecondGetDistinctNamesAndLeaveNoTemporaryFiles)
{
    Harness h;
    const auto first = saveUserRoute (*h.proc, folder, kMoment);
    h.set ("gloss", 50.0f);
    const auto second = saveUserRoute (*h.proc, folder, kMoment);

    EXPECT_EQ (first.getFileName(), "Route 2026-03-01 14.05.09.mvpreset");
    EXPECT_EQ (second.getFileName(), "Route 2026-03-01 14.05.09(2).mvpreset");
    // loadUserRoute returns a tree. The child with id gloss holds the value as a var, which is
    // read as a double and then a float.
    EXPECT_FLOAT_EQ ((float) (double) loadUserRoute (first).getChildWithProperty ("id", "gloss")["value"], 0.0f);
    EXPECT_FLOAT_EQ ((float) (double) loadUserRoute (second).getChildWithProperty ("id", "gloss")["value"], 50.0f);

    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    EXPECT_EQ (listUserRouteFiles (folder), (juce::Array<juce::File> { second, first })); // '(' sorts before '.'
}

// The source moves away from program 10 on a float, a skewed frequency, a choice, a bool and a
// setup parameter. After apply, the destination matches the source on every route parameter and
// keeps its own setup values. It takes the file name as its route name, stays on program 2, and
// counts as unedited.
TEST_F (RouteFiles, ASavedRouteRoundTripsThroughApply)
{
    Harness source;
    source.proc->setCurrentProgram (10);
    source.set ("feedback", 71.3f);
    source.set ("delayHighCut", 7777.0f);
    source.set ("shimVoicing", 3.0f);
    source.set ("glossLpf", 0.0f);
    source.set ("mix", 90.0f);
    const auto file = saveUserRoute (*source.proc, folder, kMoment);
    ASSERT_TRUE (file.existsAsFile());

    Harness dest;
    dest.proc->setCurrentProgram (2);
    setSetupValues (dest);
    ASSERT_TRUE (applyUserRouteFile (*dest.proc, file));

    for (const auto& entry : routeParameterList())
    {
        const auto* id = entry.id.toRawUTF8();
        EXPECT_EQ (dest.get (id), source.get (id)) << id;
    }
    expectSetupValues (dest); // the destination keeps its own mix, output, throw and detector
    EXPECT_EQ (dest.proc->getUserRouteName(), "Route 2026-03-01 14.05.09");
    EXPECT_EQ (dest.proc->getCurrentProgram(), 2);
    EXPECT_TRUE (dest.proc->isRouteUnedited());
}

// A lower-case root is accepted. Every route parameter missing from the file takes the value
// listed in routeParameterList, not program 7's value, and only gloss takes 22 from the file.
TEST_F (RouteFiles, AHandWrittenFileWithOnlyGlossAndALowerCaseRootLoads)
{
    const auto file = write ("Just Gloss.mvpreset", "<params><PARAM id=\"gloss\" value=\"22\"/></params>");
    Harness h;
    h.proc->setCurrentProgram (7);
    ASSERT_TRUE (applyUserRouteFile (*h.proc, file));

    for (const auto& entry : routeParameterList())
        EXPECT_FLOAT_EQ (h.get (entry.id.toRawUTF8()), entry.id == "gloss" ? 22.0f : entry.value) << entry.id;
    EXPECT_EQ (h.proc->getUserRouteName(), "Just Gloss");
    EXPECT_EQ (h.proc->getCurrentProgram(), 7);
    EXPECT_TRUE (h.proc->isRouteUnedited());
}

// For every bad input, loading gives an invalid tree and applying returns false. The state must
// match its earlier snapshot byte-for-byte, and no route name is set. A fresh harness per case,
// moved to program 4 with gloss 5, makes sure the snapshot is not simply the default state.
TEST_F (RouteFiles, UnloadableFilesGiveAnInvalidTreeAndChangeNothing)
{
    Harness saver;
    saver.proc->setCurrentProgram (11);
    const auto good = saveUserRoute (*saver.proc, folder, kMoment).loadFileAsString();
    ASSERT_TRUE (good.isNotEmpty());

    // A route that takes a value from another file named in its DOCTYPE.
    write ("values.dtd", "<!ENTITY g \"77\">");

    const std::pair<const char*, juce::File> cases[] {
        { "missing", folder.getChildFile ("nothing here.mvpreset") },
        { "a folder", folder.getChildFile ("a folder.mvpreset") },
        { "empty", write ("empty.mvpreset", "") },
        { "not xml", write ("text.mvpreset", "gloss = 22") },
        { "truncated", write ("cut.mvpreset", good.substring (0, good.length() / 2)) },
        { "wrong root", write ("other.mvpreset", "<STATE><PARAM id=\"gloss\" value=\"22\"/></STATE>") },
        { "external entity", write ("dtd.mvpreset", "<?xml version=\"1.0\"?>\n<!DOCTYPE PARAMS SYSTEM \"values.dtd\">\n"
                                                    "<PARAMS><PARAM id=\"gloss\" value=\"&g;\"/></PARAMS>") },
        { "recursive entity", write ("loop.mvpreset", "<!DOCTYPE PARAMS [<!ENTITY a \"x&a;\">]><PARAMS note=\"&a;\"/>") },
        { "nested 300000 deep", write ("deep.mvpreset", "<PARAMS>" + juce::String::repeatedString ("<PARAM>", 300000)
                                                            + juce::String::repeatedString ("</PARAM>", 300000) + "</PARAMS>") },
        // found by fuzzing: the framework's parser never returned from this
        { "processing instruction before text", write ("pi.mvpreset", "<?xml version=\"1.0\"?>\n<PARAMS><PARAM id=\"gloss\" value=\"22\"/><?x?>a</PARAMS>") },
        { "damaged UTF-8 at the end", writeBytes ("utf.mvpreset", "<PARAMS><PARAM id=\"gloss\" value=\"22\"/>\xf0\x9f") },
    };
    // Made after the table is built, so this name is a directory and not a file when it is loaded.
    folder.getChildFile ("a folder.mvpreset").createDirectory();

    for (const auto& [name, file] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (loadUserRoute (file).isValid());

        Harness h;
        h.proc->setCurrentProgram (4);
        h.set ("gloss", 5.0f);
        const auto before = stateOf (*h.proc);
        EXPECT_FALSE (applyUserRouteFile (*h.proc, file));
        EXPECT_EQ (stateOf (*h.proc), before);
        EXPECT_TRUE (h.proc->getUserRouteName().isEmpty());
    }
}

// The missing folder lists as empty. Only .mvpreset files directly inside the folder are listed,
// sorted ignoring case (A before b); the text file and the file in the subfolder are left out.
TEST_F (RouteFiles, ListingHoldsOnlyRouteFilesDirectlyInTheFolderSortedIgnoringCase)
{
    EXPECT_TRUE (listUserRouteFiles (folder).isEmpty()); // the folder does not exist yet

    const auto b = write ("b.mvpreset", "<PARAMS/>");
    const auto a = write ("A.mvpreset", "<PARAMS/>");
    write ("notes.txt", "");
    folder.getChildFile ("sub").createDirectory();
    folder.getChildFile ("sub").getChildFile ("c.mvpreset").replaceWithText ("<PARAMS/>");

    EXPECT_EQ (listUserRouteFiles (folder), (juce::Array<juce::File> { a, b }));
}

TEST_F (RouteFiles, ASaveThatCannotWriteReportsFailure)
{
    const auto blocker = write ("plain file", "x");
    Harness h;
    // Neither a path under a plain file nor an empty File can be written, and both return an empty
    // File.
    EXPECT_EQ (saveUserRoute (*h.proc, blocker.getChildFile ("Presets"), kMoment), juce::File());
    EXPECT_EQ (saveUserRoute (*h.proc, juce::File(), kMoment), juce::File());
}

// The fixed seed makes all 1500 iterations the same on every run. Four generators take turns, 375
// files each. A loaded file must leave every parameter finite and in range, and a refused one must
// leave the state unchanged. Requiring more than 300 of each shows both paths were exercised.
TEST_F (RouteFiles, RandomAndMutatedFilesNeverCrashTheLoader)
{
    Harness saver;
    saver.proc->setCurrentProgram (6);
    const auto good = saveUserRoute (*saver.proc, folder, kMoment).loadFileAsString();
    const auto file = folder.getChildFile ("fuzz.mvpreset");
    const char* const oddValues[] { "nan", "-inf", "1e30", "-1e30", "", "abc", "7", "-5", "0x1F" };

    juce::Random rng (1234);
    Harness h;
    int loaded = 0, refused = 0;

    for (int iteration = 0; iteration < 1500; ++iteration)
    {
        juce::MemoryBlock bytes;
        switch (iteration % 4)
        {
            case 0: // noise
                // Up to 127 random bytes.
                bytes.setSize ((size_t) rng.nextInt (128));
                for (size_t i = 0; i < bytes.getSize(); ++i)
                    bytes[i] = (char) rng.nextInt (256);
                break;
            case 1: // a saved route with a few bytes changed
            {
                const auto utf8 = good.toStdString();
                bytes.append (utf8.data(), utf8.size());
                // One to four positions in a saved route are overwritten with random bytes.
                for (int flips = 1 + rng.nextInt (4); --flips >= 0;)
                    bytes[(size_t) rng.nextInt ((int) bytes.getSize())] = (char) rng.nextInt (256);
                break;
            }
            case 2: // cut short
            {
                // A prefix between 0 and one character short of the whole saved text.
                const auto utf8 = good.toStdString().substr (0, (size_t) rng.nextInt (good.length()));
                bytes.append (utf8.data(), utf8.size());
                break;
            }
            default: // well-formed with odd values and ids
            {
                auto xml = juce::parseXML (good);
                // One to five random children get their value or id replaced with one of the odd
                // strings, so the XML stays well-formed.
                for (int edits = 1 + rng.nextInt (5); --edits >= 0;)
                    if (auto* child = xml->getChildElement (rng.nextInt (xml->getNumChildElements())))
                        child->setAttribute (rng.nextBool() ? "value" : "id", oddValues[rng.nextInt (std::size (oddValues))]);
                const auto text = xml->toString().toStdString();
                bytes.append (text.data(), text.size());
                break;
            }
        }
        {
            // plain stream: the framework's file stream syncs to disk on every close
            std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
            out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
            // Stops the run if the file could not be written, since the load below would otherwise
            // test a stale file.
            ASSERT_TRUE (out.good());
        }

        // The same harness is reused, so loaded values carry into later iterations; each refusal
        // is compared against the state just before it.
        const auto before = stateOf (*h.proc);
        if (applyUserRouteFile (*h.proc, file))
        {
            ++loaded;
            ASSERT_TRUE (allParametersFiniteAndInRange (*h.proc)) << iteration;
        }
        else
        {
            ++refused;
            ASSERT_EQ (stateOf (*h.proc), before) << iteration;
        }
    }
    EXPECT_GT (loaded, 300);
    EXPECT_GT (refused, 300);
}
