// The route selector with a private Music folder: listing, stepping, the edited marker and SAVE.
#include "RouteTestSupport.h"
#include "editor/RouteBrowser.h"
#include "processor/Routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace morvane;
using namespace morvane::test;

namespace
{
// Factory routes take combo IDs 1 to 12 (the menu test expects twelve). User files start at this
// ID and follow in listed order.
constexpr int kUser = RouteBrowser::kFirstUserRouteId;

// Each test gets a fresh harness, combo, three buttons and its own folder. The browser is made
// only by open(), so a test can write files before the browser first lists them.
class RouteBrowserTest : public ::testing::Test
{
protected:
    // A Uuid makes the folder unique. It sits one level below that unique parent, so TearDown can
    // delete the parent and remove anything created beside it, such as the blocker file in the
    // save-failure test.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("morvane-route-browser-" + juce::Uuid().toString())
                            .getChildFile ("Presets");
    Harness h;
    juce::ComboBox box;
    juce::TextButton previous { "<" }, next { ">" }, save { "SAVE" };
    std::unique_ptr<RouteBrowser> browser;

    // The browser is released first so it has let go of the controls before the folder is deleted.
    void TearDown() override
    {
        browser.reset();
        folder.getParentDirectory().deleteRecursively();
    }

    void open() { browser = std::make_unique<RouteBrowser> (*h.proc, box, previous, next, save, folder); }

    void writeFile (const juce::String& name, const juce::String& text)
    {
        folder.createDirectory();
        folder.getChildFile (name).replaceWithText (text);
    }

    // Only feedback is written, so a test can tell which file was loaded from the feedback value
    // alone.
    void writeRoute (const juce::String& name, float feedback)
    {
        writeFile (name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS><PARAM id=\"feedback\" value=\""
                             + juce::String (feedback) + "\"/></PARAMS>");
    }

    // The user picks an entry: the combo reports the change at once.
    void choose (int id) { box.setSelectedId (id, juce::sendNotificationSync); }

    // "<" or ">", then the combo's change report that the message loop would deliver.
    void click (juce::Button& button)
    {
        // An ASSERT inside a void helper only returns from the helper, but it keeps an unset
        // callback from being called.
        ASSERT_TRUE (button.onClick != nullptr);
        button.onClick();
        // No message loop runs in the test, so the combo's change report is delivered by hand
        // right after the click.
        box.onChange();
    }

    // One tick of the editor's timer, then the text the combo shows.
    juce::String tick()
    {
        // refreshRouteDisplay stands in for the editor's timer. The edited marker and any fallback
        // to the route in force show only after it runs.
        browser->refreshRouteDisplay();
        return box.getText();
    }

    // Item IDs in menu order, with the heading as 0.
    std::vector<std::pair<int, juce::String>> menu() const
    {
        std::vector<std::pair<int, juce::String>> items;
        // Section headers are mapped to 0, so the comparisons do not depend on whatever item ID
        // the heading carries.
        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
            items.emplace_back (it.getItem().isSectionHeader ? 0 : it.getItem().itemID, it.getItem().text);
        return items;
    }
};
} // namespace

// Twelve factory entries use ID = position + 1. After the rebuild: A sorts before b ignoring case,
// notes.txt and the file in the subfolder are left out, and the menu grows to 18 entries, ending
// with the rename and delete items.
TEST_F (RouteBrowserTest, ListsTheFactoryRoutesThenTheUserFilesUnderAHeadingIgnoringCase)
{
    open();
    ASSERT_EQ (menu().size(), 12u);
    EXPECT_EQ (menu()[0], std::make_pair (1, juce::String ("Stock Tarrow")));
    EXPECT_EQ (menu()[11], std::make_pair (12, juce::String ("Canyon Run")));
    EXPECT_EQ (box.getSelectedId(), 1);

    writeRoute ("b.mvpreset", 10.0f);
    writeRoute ("A.mvpreset", 20.0f);
    writeRoute ("notes.txt", 30.0f);
    folder.getChildFile ("old").createDirectory();
    folder.getChildFile ("old").getChildFile ("C.mvpreset").replaceWithText ("<PARAMS/>");
    // The menu is read again after the files were written. With 0 passed, the test expects nothing
    // to be selected afterwards.
    browser->rebuildRouteMenu (0);

    const auto items = menu();
    ASSERT_EQ (items.size(), 18u);
    EXPECT_EQ (items[12], std::make_pair (0, juce::String ("YOUR ROUTES")));
    EXPECT_EQ (items[13], std::make_pair (kUser, juce::String ("A")));
    EXPECT_EQ (items[14], std::make_pair (kUser + 1, juce::String ("b")));
    EXPECT_EQ (items[16], std::make_pair (RouteBrowser::kRenameId, juce::String ("Rename this route...")));
    EXPECT_EQ (items[17], std::make_pair (RouteBrowser::kDeleteId, juce::String ("Delete this route...")));
    EXPECT_EQ (browser->getUserRouteFiles()[0], folder.getChildFile ("A.mvpreset").getFullPathName());
    // Lookup by name is case-sensitive: "b" finds the second user entry, while "B" gives 0.
    EXPECT_EQ (browser->findUserRouteId ("b"), kUser + 1);
    EXPECT_EQ (browser->findUserRouteId ("B"), 0);
    EXPECT_EQ (box.getSelectedId(), 0);
}

// Entry 7 loads factory program 6 (ID minus one) with feedback 82. A user route then sets feedback
// 23 from its file, while the current program stays at 6.
TEST_F (RouteBrowserTest, ChoosingEntriesLoadsFactoryAndUserRoutes)
{
    writeRoute ("A.mvpreset", 23.0f);
    open();

    choose (7);
    EXPECT_EQ (h.proc->getCurrentProgram(), 6);
    EXPECT_FLOAT_EQ (h.get ("feedback"), 82.0f);
    EXPECT_EQ (tick(), "Dub Alley");

    choose (kUser);
    EXPECT_EQ (h.proc->getUserRouteName(), "A");
    EXPECT_FLOAT_EQ (h.get ("feedback"), 23.0f);
    EXPECT_EQ (h.proc->getCurrentProgram(), 6);
    EXPECT_EQ (tick(), "A");
    EXPECT_EQ (box.getSelectedId(), kUser);
}

// Arrows wrap at both ends: from 12, next gives 1, and from 1, previous gives 12. With a user
// route loaded over factory program 4, next steps from that program to program 5 and clears the
// user route name. With a user route over program 5, previous gives program 4.
TEST_F (RouteBrowserTest, ArrowsWrapAroundAndStepFromTheFactoryRouteInForce)
{
    writeRoute ("A.mvpreset", 23.0f);
    open();

    choose (12);
    click (next);
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_EQ (h.proc->getCurrentProgram(), 0);

    click (previous);
    EXPECT_EQ (box.getSelectedId(), 12);
    EXPECT_EQ (h.proc->getCurrentProgram(), 11);

    choose (5); // factory route 4, then a user route over it
    choose (kUser);
    tick();
    click (next);
    EXPECT_EQ (box.getSelectedId(), 6);
    EXPECT_EQ (h.proc->getCurrentProgram(), 5);
    EXPECT_TRUE (h.proc->getUserRouteName().isEmpty());

    choose (kUser);
    click (previous);
    EXPECT_EQ (h.proc->getCurrentProgram(), 4);
}

// 82.1 against the route's 82.0 counts as an edit, and setting 82.0 again clears the marker.
// getItemText counts only entries with IDs, so index 6 is Dub Alley (ID 7) and index 12 is the
// first user file, past the twelve factory entries.
TEST_F (RouteBrowserTest, AnEditMarksTheRouteAtTheNextTickAndUndoingItWithinTheToleranceClearsIt)
{
    writeRoute ("A.mvpreset", 23.0f);
    open();
    choose (7);
    EXPECT_EQ (tick(), "Dub Alley");

    h.set ("feedback", 82.1f);
    EXPECT_EQ (tick(), "Dub Alley *");
    EXPECT_EQ (box.getSelectedId(), 7);
    h.set ("feedback", 82.0f);
    EXPECT_EQ (tick(), "Dub Alley");

    choose (kUser);
    EXPECT_EQ (tick(), "A");
    h.set ("hold", 400.0f);
    EXPECT_EQ (tick(), "A *");
    EXPECT_EQ (box.getItemText (6), "Dub Alley") << "the earlier entry lost its marker";

    choose (7);
    EXPECT_EQ (tick(), "Dub Alley");
    EXPECT_EQ (box.getItemText (12), "A");
}

// Each of these five parameters is moved away from its default (mix 50 to 100, output 0 to -24,
// and so on). After each change, the next tick must still show the route unmarked.
TEST_F (RouteBrowserTest, TheSetupParametersNeverMarkARoute)
{
    open();
    choose (3);
    EXPECT_EQ (tick(), "Open Road");

    struct Case
    {
        const char* id;
        float value;
    };
    for (const auto c : { Case { "mix", 100.0f }, Case { "output", -24.0f }, Case { "throwLevel", 12.0f },
                          Case { "threshold", -3.0f }, Case { "autoThresh", 0.0f } })
    {
        h.set (c.id, c.value);
        EXPECT_EQ (tick(), "Open Road") << c.id;
    }
}

// Two saves within one second: the second file gets "(2)". The time is formatted down to the
// second before and after the saves. If it changed, the two names could differ by time alone, so
// the attempt is repeated, up to five times.
TEST_F (RouteBrowserTest, TwoSavesInOneSecondMakeTwoFilesTheSecondNumbered)
{
    open();
    choose (4);

    // Retried when the clock happens to tick over between the two saves.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // Each attempt starts from an empty folder, so files from a discarded attempt are not
        // counted.
        folder.deleteRecursively();
        const auto before = juce::Time::getCurrentTime().formatted ("%H.%M.%S");
        save.onClick();
        save.onClick();
        if (juce::Time::getCurrentTime().formatted ("%H.%M.%S") != before)
            continue;

        const auto files = listUserRouteFiles (folder);
        ASSERT_EQ (files.size(), 2);
        // "Route <time>(2)" sorts before "Route <time>": a bracket comes before the dot.
        const auto plain = files[1].getFileNameWithoutExtension();
        EXPECT_TRUE (plain.startsWith ("Route ")) << plain;
        EXPECT_EQ (files[0].getFileName(), plain + "(2).mvpreset");
        // Right after saving, the combo shows the newer "(2)" file rather than the first one.
        EXPECT_EQ (box.getText(), plain + "(2)") << "the newest file is shown";
        return;
    }
    FAIL() << "the clock never held still for two saves";
}

// The saved file must hold feedback 61.2 (to within 1e-4, since the value is written as text) but
// neither the setup parameters nor the window-scale property. Saving does not load the file: the
// next tick falls back to the marked factory route. Choosing the file afterwards loads 61.2, and
// the setup values stay as they were because the file has none.
TEST_F (RouteBrowserTest, SaveWritesTheSoundOnlyListsTheFileAndKeepsShowingTheRouteInForce)
{
    open();
    choose (9);
    setSetupValues (h);
    h.set ("feedback", 61.2f);
    // The window scale is a property on the state tree, not a parameter, so it is checked as an
    // XML attribute.
    h.proc->getParameterTree().state.setProperty ("guiScaleUI", 1.25, nullptr);
    EXPECT_EQ (tick(), "Rear View Mirror *");

    const auto file = browser->saveUserRoute();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), folder);
    // Only one user file exists, so the new file is at kUser, and the combo shows it right after
    // saving.
    EXPECT_EQ (box.getSelectedId(), kUser);
    EXPECT_EQ (box.getText(), file.getFileNameWithoutExtension());

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("guiScaleUI"));
    for (const auto* id : kSetupIds)
        EXPECT_EQ (xml->getChildByAttribute ("id", id), nullptr) << id;
    EXPECT_NEAR (xml->getChildByAttribute ("id", "feedback")->getDoubleAttribute ("value"), 61.2, 1.0e-4);

    // Not loaded: the next tick shows the factory route in force, still edited.
    EXPECT_TRUE (h.proc->getUserRouteName().isEmpty());
    EXPECT_EQ (tick(), "Rear View Mirror *");
    EXPECT_EQ (box.getSelectedId(), 9);

    choose (kUser);
    EXPECT_EQ (tick(), file.getFileNameWithoutExtension());
    EXPECT_FLOAT_EQ (h.get ("feedback"), 61.2f);
    expectSetupValues (h);
}

// The three files are listed (sorted as broken, empty, foreign at kUser to kUser + 2). Choosing
// any of them leaves every value as it was and sets no user route name. The next tick shows Cruise
// Control (ID 2) again.
TEST_F (RouteBrowserTest, MalformedAndForeignFilesAreListedButSkippedWhenChosen)
{
    writeFile ("broken.mvpreset", "<PARAMS><PARAM id=\"feedback\" value=\"90\"");
    writeFile ("foreign.mvpreset", "<?xml version=\"1.0\"?>\n<Other><PARAM id=\"feedback\" value=\"90\"/></Other>");
    writeFile ("empty.mvpreset", "");
    open();
    choose (2);
    const auto before = allValues (*h.proc);

    for (int id = kUser; id < kUser + 3; ++id)
    {
        choose (id);
        EXPECT_EQ (allValues (*h.proc), before) << box.getItemText (box.indexOfItemId (id));
        EXPECT_TRUE (h.proc->getUserRouteName().isEmpty());
        EXPECT_EQ (tick(), "Cruise Control");
        EXPECT_EQ (box.getSelectedId(), 2);
    }
}

// The loaded route's file is deleted and another is written. After the rebuild only Later is
// listed, so "Gone" is still shown but no ID is selected. Once the file is back, the test expects
// the next tick to have read the folder again: Gone is found at kUser and Later moves to item
// index 13.
TEST_F (RouteBrowserTest, AUserRouteWhoseFileIsGoneIsStillNamedAndFoundAgainOnceItIsBack)
{
    writeRoute ("Gone.mvpreset", 33.0f);
    open();
    choose (kUser);
    folder.getChildFile ("Gone.mvpreset").deleteFile();
    writeRoute ("Later.mvpreset", 44.0f);
    browser->rebuildRouteMenu (0);

    EXPECT_EQ (tick(), "Gone");
    EXPECT_EQ (box.getSelectedId(), 0);

    writeRoute ("Gone.mvpreset", 33.0f);
    h.set ("feedback", 50.0f);
    EXPECT_EQ (tick(), "Gone *");
    EXPECT_EQ (box.getSelectedId(), kUser) << "the list was read again";
    EXPECT_EQ (box.getItemText (13), "Later");
}

// After destruction, every callback on the controls must be cleared, so controls that outlive the
// browser do not call into it.
TEST_F (RouteBrowserTest, TheBrowserLetsGoOfTheControlsWhenDestroyed)
{
    open();
    browser.reset();
    EXPECT_EQ (box.onChange, nullptr);
    EXPECT_EQ (previous.onClick, nullptr);
    EXPECT_EQ (next.onClick, nullptr);
    EXPECT_EQ (save.onClick, nullptr);
}

// A host may restore a project on its own thread while the editor's tick reads the route in force.
TEST_F (RouteBrowserTest, StateRestoresOnAnotherThreadWhileTheDisplayRefreshesAreSafeAndEndOnTheLastState)
{
    // Two states are captured. The user state has Dusk loaded over program 0, the initial route.
    // The edited factory state is program 10 with feedback changed.
    writeRoute ("Dusk.mvpreset", 12.0f);
    open();

    choose (kUser);
    const auto userState = stateOf (*h.proc);
    choose (11);
    h.set ("feedback", 90.0f);
    const auto editedFactoryState = stateOf (*h.proc);

    // The host thread alternates 400 restores, starting with the user state. Index 399 is odd, so
    // the last restore is the edited factory state.
    constexpr int kRestores = 400;
    // This atomic flag is the only value the test itself shares between the two threads.
    std::atomic<bool> done { false };
    std::thread host ([&]
                      {
                          for (int i = 0; i < kRestores; ++i)
                          {
                              const auto& block = (i % 2 == 0) ? userState : editedFactoryState;
                              h.proc->setStateInformation (block.getData(), (int) block.getSize());
                          }
                          done = true;
                      });

    int reads = 0;
    // Reads continue until the host thread is done and at least 10 reads have run, so the check is
    // not skipped if the restores finish first. Each read must see one of the two states, never a
    // mix.
    while (! done || reads < 10)
    {
        const auto name = h.proc->getUserRouteName();
        EXPECT_TRUE (name.isEmpty() || name == "Dusk") << name;
        const int program = h.proc->getCurrentProgram();
        EXPECT_TRUE (program == 10 || program == 0) << program;
        browser->refreshRouteDisplay();
        juce::MemoryBlock saved;
        // A state save also runs during the restores, so reads and writes of state overlap.
        h.proc->getStateInformation (saved);
        ++reads;
    }
    // Joining first makes sure the final checks see the result of the last restore.
    host.join();

    // The last restore was the edited factory route.
    EXPECT_EQ (h.proc->getCurrentProgram(), 10);
    EXPECT_TRUE (h.proc->getUserRouteName().isEmpty());
    EXPECT_EQ (tick(), "Fog Bank *");
}

namespace
{
// What the browser told the user, in order, with "!" before a failure.
struct Messages
{
    std::vector<std::string> said;
    void attach (RouteBrowser& b)
    {
        // Failures are prefixed with "!" so a test can compare the kind and the text in one
        // string.
        b.onMessage = [this] (const juce::String& text, bool failure) { said.push_back ((failure ? "!" : "") + text.toStdString()); };
    }
};

// Returns false for a missing ID as well as a disabled one, so false alone does not tell the two
// apart.
bool itemEnabled (juce::ComboBox& box, int id)
{
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
        if (it.getItem().itemID == id)
            return it.getItem().isEnabled;
    return false;
}
} // namespace

// A successful save reports one message with the new file's name. A folder under a plain file
// cannot be created, so the second browser's save returns an empty File and reports exactly one
// failure.
TEST_F (RouteBrowserTest, SaveSaysUnderWhichNameTheRouteWasSavedAndAFailedSaveSaysWhere)
{
    open();
    Messages m;
    m.attach (*browser);
    const auto file = browser->saveUserRoute();
    ASSERT_TRUE (file.existsAsFile());
    ASSERT_EQ (m.said.size(), 1u);
    EXPECT_EQ (m.said[0], "Saved as \"" + file.getFileNameWithoutExtension().toStdString() + "\"");

    // A folder that cannot be made: its parent is a plain file.
    const auto blocker = folder.getParentDirectory().getChildFile ("blocker");
    blocker.replaceWithText ("x");
    juce::ComboBox box2;
    juce::TextButton p2, n2, s2;
    // A second browser over the same processor, with its own controls, so only its target folder
    // differs.
    RouteBrowser stuck (*h.proc, box2, p2, n2, s2, blocker.getChildFile ("Presets"));
    Messages m2;
    m2.attach (stuck);
    EXPECT_EQ (stuck.saveUserRoute(), juce::File());
    ASSERT_EQ (m2.said.size(), 1u);
    // rfind with position 0 only matches at the start, so this is a starts-with check.
    EXPECT_EQ (m2.said[0].rfind ("!Could not save the route in ", 0), 0u) << m2.said[0];
}

// With a factory route shown, rename and delete are disabled. With a user route shown, choosing
// either one only calls its hook with that route's file; the file is changed only by the
// renameUserRoute or deleteUserRoute call that follows.
TEST_F (RouteBrowserTest, TheMenuRenamesAndDeletesTheUserRouteShownAfterAsking)
{
    writeRoute ("Evening.mvpreset", 23.0f);
    writeRoute ("Morning.mvpreset", 45.0f);
    open();
    Messages m;
    m.attach (*browser);
    juce::File asked, confirmed;
    // Both hooks are replaced, so no dialog opens. Each records the file it was handed, and the
    // test later uses it as the answer.
    browser->askForNewName = [&] (const juce::File& f) { asked = f; };
    browser->confirmDelete = [&] (const juce::File& f) { confirmed = f; };

    // A factory route shown: nothing to rename or delete.
    EXPECT_FALSE (itemEnabled (box, RouteBrowser::kRenameId));
    EXPECT_FALSE (itemEnabled (box, RouteBrowser::kDeleteId));

    choose (kUser); // Evening
    EXPECT_EQ (tick(), "Evening");
    EXPECT_TRUE (itemEnabled (box, RouteBrowser::kRenameId));
    choose (RouteBrowser::kRenameId);
    EXPECT_EQ (asked, folder.getChildFile ("Evening.mvpreset"));
    EXPECT_EQ (box.getText(), "Evening") << "the combo goes back to the route at once";
    EXPECT_EQ (h.proc->getUserRouteName(), "Evening");

    // The answer: the file and the route in force take the new name; nothing else moves.
    const auto before = allValues (*h.proc);
    // Renaming moves the file and renames the route in force, while every parameter value stays as
    // it was.
    EXPECT_TRUE (browser->renameUserRoute (asked, "Late Night"));
    EXPECT_FALSE (asked.exists());
    EXPECT_TRUE (folder.getChildFile ("Late Night.mvpreset").existsAsFile());
    EXPECT_EQ (h.proc->getUserRouteName(), "Late Night");
    EXPECT_EQ (allValues (*h.proc), before);
    EXPECT_EQ (tick(), "Late Night");
    EXPECT_EQ (m.said.back(), "Renamed to \"Late Night\"");

    // Refusals leave the files as they are and say why.
    const auto renamed = folder.getChildFile ("Late Night.mvpreset");
    struct Refusal
    {
        const char* name;
        const char* said;
    };
    // Each refusal must fail and report its reason. The blank name is shown as "" in the message,
    // and the last two contain characters from the forbidden list. Afterwards both files still
    // exist.
    for (const auto& r : { Refusal { "Morning", "!There is already a route called \"Morning\"" },
                           Refusal { "  ", "!\"\" cannot be a route name (no / \\ : * ? \" < > |)" },
                           Refusal { "a/b", "!\"a/b\" cannot be a route name (no / \\ : * ? \" < > |)" },
                           Refusal { "what?", "!\"what?\" cannot be a route name (no / \\ : * ? \" < > |)" } })
    {
        EXPECT_FALSE (browser->renameUserRoute (renamed, r.name)) << r.name;
        EXPECT_EQ (m.said.back(), r.said);
    }
    EXPECT_EQ (listUserRouteFiles (folder).size(), 2);

    // Delete: asked first, then the file goes and the list follows.
    choose (RouteBrowser::kDeleteId);
    // The confirm hook receives the renamed file, and the file stays until deleteUserRoute is
    // called.
    EXPECT_EQ (confirmed, renamed);
    EXPECT_TRUE (renamed.existsAsFile()) << "nothing is deleted before the answer";
    EXPECT_TRUE (browser->deleteUserRoute (confirmed));
    EXPECT_FALSE (renamed.exists());
    EXPECT_EQ (m.said.back(), "Deleted \"Late Night\"");
    EXPECT_EQ (browser->getUserRouteFiles().size(), 1);
    // Deleting a file that is already gone fails and reports it.
    EXPECT_FALSE (browser->deleteUserRoute (confirmed));
    EXPECT_EQ (m.said.back(), "!Could not delete \"Late Night\"");
}

// Renaming the file of an edited route changes only the menu entry. The display keeps the old name
// with its marker, and the edited feedback of 70 stays.
TEST_F (RouteBrowserTest, AnEditedRouteKeepsItsNameAndEditsWhenItsFileIsRenamed)
{
    writeRoute ("Evening.mvpreset", 23.0f);
    open();
    choose (kUser);
    h.set ("feedback", 70.0f);
    EXPECT_EQ (tick(), "Evening *");

    EXPECT_TRUE (browser->renameUserRoute (folder.getChildFile ("Evening.mvpreset"), "Dusk"));
    EXPECT_FLOAT_EQ (h.get ("feedback"), 70.0f);
    EXPECT_EQ (tick(), "Evening *");
    EXPECT_EQ (box.getItemText (box.indexOfItemId (kUser)), "Dusk");
}

// A well-formed file with a foreign root reports a failure naming the file without its extension.
TEST_F (RouteBrowserTest, AFileThatCannotBeReadSaysSoWhenChosen)
{
    writeFile ("foreign.mvpreset", "<?xml version=\"1.0\"?>\n<Other><PARAM id=\"feedback\" value=\"90\"/></Other>");
    open();
    Messages m;
    m.attach (*browser);
    choose (kUser);
    ASSERT_EQ (m.said.size(), 1u);
    EXPECT_EQ (m.said[0], "!\"foreign\" is not a route this plug-in can read");
}
