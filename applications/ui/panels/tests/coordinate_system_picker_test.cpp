// The coordinate-system picker's state over a scripted host whose queues
// run only when the test says so: the filter words, the database read with
// its skipped entries, the pending passes, a close that never waits, the
// choice's writes and recent lists, the program-folder path, and the
// stored placement.
#include "applications/ui/panels/coordinate_system_picker.h"

#include "applications/ui/panels/testing/scripted_picker_host.h"
#include "applications/ui/testing/user_registry_test.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using testing::CountingView;
using testing::fixtureDatabase;
using testing::ScriptedHost;
using testing::u16;

// Runs the dialog state against a scripted host that stands in for the stored settings, the files,
// the clock and the task queues. Loads, filter changes and imports only queue work; the rows
// change when a test runs the queues. A commit then writes the chosen entry to the property store
// and updates the recent list in the host's settings. Each test builds its own state, after
// adjusting the settings that SetUp provides.
class CoordinateSystemPickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Recent entries are spread over numbered keys, one each for id, name and definition. Two
        // slots are filled, so in a test that leaves them alone the database entries start at
        // index 2.
        host.set(u"CoordinateSystemLruId0", u"epsg:4326");
        host.set(u"CoordinateSystemLruName0", u"GPS (WGS 84)");
        host.set(u"CoordinateSystemLruDesc0", u"+proj=longlat +datum=WGS84 +no_defs");
        host.set(u"CoordinateSystemLruId1", u"local:1");
        host.set(u"CoordinateSystemLruName1", u"Euclidean");
        host.set(u"CoordinateSystemLruDesc1", u"+proj=geocent +ellps=WGS84 +no_defs");
        host.set(u"CoordinateSystemDatabaseLruName0", u"epsg");
        host.set(u"CoordinateSystemDatabaseLruFile0", u".\\epsg.xml");
        // The file sits under the resolved form of the relative path stored above; under any other
        // name the load would not find it.
        host.files[u"/opt/veldmark/epsg.xml"] = fixtureDatabase();
        (void)createPropertySet(store.put());
    }

    std::vector<std::u16string> shownIds(const CoordinateSystemSelectDialogState& state)
    {
        std::vector<std::u16string> ids;
        CoordinateSystemListEntry entry;
        // Walks until row refuses the index, so it lists the rows left by the filter, while
        // entryCount also counts the hidden entries.
        for (std::size_t i = 0; state.row(i, &entry); ++i)
            ids.push_back(entry.id);
        return ids;
    }

    // Has to stay declared before host, which is bound to the object it points to; members are
    // initialised in order of declaration.
    std::shared_ptr<ScriptedHost> hostRef = std::make_shared<ScriptedHost>();
    ScriptedHost& host = *hostRef;
    Holder<IPropertySet> store;
};

TEST(CoordinateSystemFilterWordsTest, EveryWordMustOccurInTheCodeOrTheName)
{
    // The longest word that is compared in full. The filter made from it below has 66 characters
    // and still matches, because the last three are dropped.
    const std::u16string longWord = u16(std::string(63, 'a'));
    // Words are split at spaces and tabs, may come in any order and ignore case, also beyond
    // ASCII. A filter without words matches everything.
    const struct {
        const char16_t* id;
        const char16_t* name;
        std::u16string filter;
        bool matches;
    } cases[] = {
        {u"epsg:4326", u"GPS (WGS 84)", u"wgs 84", true},
        {u"epsg:4326", u"GPS (WGS 84)", u"  84\t  gps ", true},
        {u"epsg:4326", u"GPS (WGS 84)", u"4326 wgs", true}, // one word in each
        {u"epsg:4326", u"GPS (WGS 84)", u"wgs 85", false},
        {u"32633", u"WGS 84 / UTM zone 33N", u"utm 33", true},
        {u"32634", u"WGS 84 / UTM zone 34N", u"utm 33", false},
        {u"1", u"x", u"", true},
        {u"1", u"x", u"   ", true},
        // Words are cut to 63 characters.
        {u"1", longWord.c_str(), longWord + u"zzz", true},
        {u"1", u"Über", u"üBER", true},
    };
    // The cast to narrow characters only serves the failure message and cannot affect the match.
    for (const auto& c : cases)
        EXPECT_EQ(c.matches, matchFilterWords(c.id, c.name, c.filter)) << std::string(c.filter.begin(), c.filter.end());
}

TEST(CoordinateSystemDatabasePathTest, RelativePathsComeFromTheProgramFolder)
{
    // A relative path loses its leading dot part, gets forward slashes and is joined to the
    // folder; an absolute one passes unchanged.
    const struct {
        const char16_t* path;
        const char16_t* resolved;
    } cases[] = {
        {u".\\epsg.xml", u"/opt/vm/epsg.xml"},
        {u"epsg.xml", u"/opt/vm/epsg.xml"},
        {u"sub\\db.xml", u"/opt/vm/sub/db.xml"},
        {u"/home/u/db.xml", u"/home/u/db.xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(c.resolved), resolveDatabasePath(c.path, u"/opt/vm/"));
}

TEST_F(CoordinateSystemPickerTest, ALoadListsTheRecentOnesThenTheValidEntriesInFileOrder)
{
    CoordinateSystemSelectDialogState state(hostRef);
    CountingView view;
    state.setView(&view);
    ASSERT_EQ(S_OK, state.startLoad());
    // Nothing is read before this: startLoad only queues the work.
    host.runAll();

    ASSERT_EQ(std::vector<std::u16string>{u"/opt/veldmark/epsg.xml"}, host.opened);
    // Recent ids carry their authority, the file's ids are bare. The latter keep file order, so
    // 32633 comes before 4326.
    EXPECT_EQ((std::vector<std::u16string>{u"epsg:4326", u"local:1", u"32633", u"4326", u"32733", u"32634", u"3857"}),
              shownIds(state));
    EXPECT_EQ(2u, state.recentCount());
    CoordinateSystemListEntry entry;
    ASSERT_TRUE(state.row(0, &entry));
    // The settings hold no units for this entry, so they have to come from its longlat definition.
    EXPECT_EQ(u"deg", entry.units);
    ASSERT_TRUE(state.row(2, &entry));
    EXPECT_EQ(u"WGS 84 / UTM zone 33N", entry.name);
    EXPECT_EQ(u"m", entry.units);
    // The file's authority names the database.
    EXPECT_EQ(u"tst", host.get(u"CoordinateSystemDatabaseLruName0"));
    // One full refill for the whole load; the number of lighter refreshes is left open, as it
    // depends on how the load is sliced.
    EXPECT_EQ(1, view.refills);
    EXPECT_GT(view.refreshes, 0);
    EXPECT_EQ(0, host.openErrors);
    // Equal counters mean that no load is still pending.
    EXPECT_EQ(state.shared()->loadGeneration.load(), state.shared()->loadsFinished.load());
}

TEST_F(CoordinateSystemPickerTest, AMissingFileShowsTheBoxAndKeepsTheRecentRows)
{
    host.files.clear();
    CoordinateSystemSelectDialogState state(hostRef);
    // Starting still succeeds, because the file is opened later by the queued work, which reports
    // the failure through the box.
    ASSERT_EQ(S_OK, state.startLoad());
    host.runAll();
    EXPECT_EQ(1, host.openErrors);
    EXPECT_EQ((std::vector<std::u16string>{u"epsg:4326", u"local:1"}), shownIds(state));
}

TEST_F(CoordinateSystemPickerTest, ABrokenRecentEntryEndsTheRecentPart)
{
    // Spoils slot 1 but puts a sound entry into slot 2, to tell stopping at the bad entry from
    // skipping it.
    host.set(u"CoordinateSystemLruId1", u"bad:1");
    host.set(u"CoordinateSystemLruDesc1", u"+proj=nosuch");
    host.set(u"CoordinateSystemLruId2", u"epsg:3857");
    host.set(u"CoordinateSystemLruDesc2", u"+proj=merc +a=6378137 +b=6378137 +units=m");
    CoordinateSystemSelectDialogState state(hostRef);
    ASSERT_EQ(S_OK, state.startLoad());
    host.runAll();
    EXPECT_EQ(1u, state.recentCount());
    // One recent entry plus the file's five; slot 2 is not read.
    EXPECT_EQ(6u, state.entryCount());
}

TEST_F(CoordinateSystemPickerTest, ACutOrDeeplyNestedFileEndsTheLoadWithWhatWasRead)
{
    const std::string full = fixtureDatabase();
    std::vector<std::string> inputs;
    // The cuts fall at nothing, near the start, in the middle and just before the end, so the
    // reader meets its end of input in different states.
    for (std::size_t cut : {std::size_t{0}, std::size_t{10}, std::size_t{60}, full.size() / 3, full.size() / 2,
                            full.size() - 30, full.size() - 1})
        inputs.push_back(full.substr(0, cut));
    std::string nested = "<CoordinateSystems authority=\"x\">";
    // Deep enough that a reader calling itself once per open element could run out of stack.
    for (int i = 0; i < 20000; ++i)
        nested += "<a>";
    inputs.push_back(nested);
    inputs.push_back(std::string(5000, '<'));
    for (const std::string& input : inputs) {
        host.files[u"/opt/veldmark/epsg.xml"] = input;
        CoordinateSystemSelectDialogState state(hostRef);
        ASSERT_EQ(S_OK, state.startLoad());
        host.runAll();
        // A load that breaks off must still count as finished, or the dialog would look busy for
        // good.
        EXPECT_EQ(state.shared()->loadGeneration.load(), state.shared()->loadsFinished.load());
        // The recent ones, then at most the file's five good entries.
        EXPECT_GE(state.entryCount(), 2u) << input.size();
        EXPECT_LE(state.entryCount(), 7u) << input.size();
        // No filter is set, so each entry that was read has its row.
        EXPECT_EQ(state.entryCount(), state.rowCount());
    }
}

TEST_F(CoordinateSystemPickerTest, QuickTypingQueuesAtMostTwoPassesAndTheLastTextWins)
{
    CoordinateSystemSelectDialogState state(hostRef);
    ASSERT_EQ(S_OK, state.startLoad());
    host.runAll();

    for (const char16_t* text : {u"u", u"ut", u"utm", u"utm ", u"utm 3", u"utm 33"})
        state.setFilterText(text);
    // Six changes, two passes: later texts only replace the stored one. Both passes read it when
    // they run, so each sees "utm 33".
    EXPECT_EQ(2u, host.background.size());
    EXPECT_EQ(2u, state.shared()->filterPassesStarted.load());
    host.runAll();
    EXPECT_EQ((std::vector<std::u16string>{u"32633", u"32733"}), shownIds(state));

    // A text changed while a pass runs restarts that pass's scan.
    state.setFilterText(u"wgs 84");
    // The hook below counts from this run, so the ticks used by earlier work have to be cleared.
    host.ticks = 0;
    host.onTick = [&](std::uint32_t tick) {
        if (tick == 3)
            state.setFilterText(u"pseudo");
    };
    host.runAll();
    host.onTick = nullptr;
    // No "wgs 84" row may remain: the restarted scan has to drop what it matched before the text
    // changed.
    EXPECT_EQ(std::vector<std::u16string>{u"3857"}, shownIds(state));
    EXPECT_EQ(state.shared()->filterPassesStarted.load(), state.shared()->filterPassesFinished.load());
}

TEST_F(CoordinateSystemPickerTest, ClosingNeverWaitsAndQueuedWorkDoesNothing)
{
    // Held by pointer so that the test can destroy the dialog's state while its work is still
    // queued.
    auto state = std::make_unique<CoordinateSystemSelectDialogState>(hostRef);
    CountingView view;
    state->setView(&view);
    ASSERT_EQ(S_OK, state->startLoad());
    state->setFilterText(u"utm");
    // The background queue is busy elsewhere: nothing has run when the
    // dialog goes.
    const std::shared_ptr<CoordinateSystemPickerShared> shared = state->shared();
    // Destroying the state sets the closing flag. The shared part lives on through the test's own
    // pointer, so the flag and the counters can still be read afterwards.
    state.reset();
    EXPECT_TRUE(shared->closing.load());
    // The queued tasks run after their dialog is gone and have to leave at the flag, without
    // opening the file or calling the view.
    host.runAll();
    EXPECT_TRUE(host.opened.empty());
    EXPECT_TRUE(shared->entries.empty());
    EXPECT_EQ(0, view.refreshes);
    // Skipped work is still counted as finished, so the counters balance after a close as well.
    EXPECT_EQ(shared->loadGeneration.load(), shared->loadsFinished.load());
    EXPECT_EQ(shared->filterPassesStarted.load(), shared->filterPassesFinished.load());
}

TEST_F(CoordinateSystemPickerTest, ALoadStopsAtTheSliceAfterClosing)
{
    CoordinateSystemSelectDialogState state(hostRef);
    ASSERT_EQ(S_OK, state.startLoad());
    // Every tick a slice; the dialog closes while the second entry is read.
    host.msPerTick = kCsSliceMs;
    host.ticks = 0;
    host.onTick = [&](std::uint32_t tick) {
        if (tick == 4)
            state.close();
    };
    // Runs the background queue alone, because the load is what has to notice the close.
    host.runBackground();
    // Short of the full 2 + 5 entries. The exact number is left open, since it depends on how many
    // ticks an entry takes.
    EXPECT_LT(state.entryCount(), 7u);
    EXPECT_EQ(state.shared()->loadGeneration.load(), state.shared()->loadsFinished.load());
}

TEST_F(CoordinateSystemPickerTest, ANewerLoadSupersedesAnOlderOne)
{
    CoordinateSystemSelectDialogState state(hostRef);
    ASSERT_EQ(S_OK, state.startLoad());
    ASSERT_EQ(S_OK, state.startLoad());
    host.runAll();
    // The older load finds itself superseded before it opens the file, so there is one open and
    // the entries are not listed twice.
    EXPECT_EQ(1u, host.opened.size());
    EXPECT_EQ(7u, state.entryCount());
}

TEST_F(CoordinateSystemPickerTest, ADatabaseChoiceWritesDetailsKeyLabelThenTheRecentList)
{
    CoordinateSystemSelectDialogState state(hostRef);
    ASSERT_EQ(S_OK, state.startLoad());
    host.runAll();
    state.setFilterText(u"utm 33");
    host.runAll();
    const std::int64_t entry = state.entryOfRow(0);
    // Rows count what the filter shows, entries count everything: 32633 is row 0 here but entry 2,
    // behind the two recent ones. commit expects the entry index.
    ASSERT_EQ(2, entry);
    ASSERT_EQ(S_OK, state.commit(entry, u"CoordinateSystemGroundPoints", store.get()));

    // The order matters to whoever reacts to these keys: once the main key changes, the four
    // details are already in place, and the label comes last.
    EXPECT_EQ((std::vector<std::u16string>{u"CoordinateSystemGroundPointsProjection",
                                           u"CoordinateSystemGroundPointsPrimeMeridian",
                                           u"CoordinateSystemGroundPointsUnits", u"CoordinateSystemGroundPointsInput",
                                           u"CoordinateSystemGroundPoints", u"CoordinateSystemGroundPointsType"}),
              host.writes);
    EXPECT_EQ(std::u16string(u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"),
              store->GetString(u"CoordinateSystemGroundPoints", u""));
    EXPECT_EQ(std::u16string(u"tst:32633 - WGS 84 / UTM zone 33N"),
              store->GetString(u"CoordinateSystemGroundPointsType", u""));
    EXPECT_EQ(std::u16string(u"utm"), store->GetString(u"CoordinateSystemGroundPointsProjection", u""));
    // The bare id from the file is stored with the file's authority in front, so it stays
    // unambiguous next to entries from other databases.
    EXPECT_EQ(u"tst:32633", host.get(u"CoordinateSystemLruId0"));
    EXPECT_EQ(u"WGS 84 / UTM zone 33N", host.get(u"CoordinateSystemLruName0"));
    // The older entries each move down one slot, and their names move with them.
    EXPECT_EQ(u"epsg:4326", host.get(u"CoordinateSystemLruId1"));
    EXPECT_EQ(u"local:1", host.get(u"CoordinateSystemLruId2"));
    EXPECT_EQ(u"Euclidean", host.get(u"CoordinateSystemLruName2"));
}

TEST_F(CoordinateSystemPickerTest, ARecentChoiceAndAnEqualDatabaseEntryMoveToTheHead)
{
    // "tst:4326 WGS 84" is recent entry 1 and also a database entry.
    host.set(u"CoordinateSystemLruId1", u"tst:4326");
    host.set(u"CoordinateSystemLruName1", u"WGS 84");
    host.set(u"CoordinateSystemLruDesc1", u"+proj=longlat +datum=WGS84 +no_defs");
    host.set(u"CoordinateSystemLruId2", u"local:1");
    host.set(u"CoordinateSystemLruName2", u"Euclidean");
    host.set(u"CoordinateSystemLruDesc2", u"+proj=geocent +ellps=WGS84 +no_defs");
    CoordinateSystemSelectDialogState state(hostRef);
    ASSERT_EQ(S_OK, state.startLoad());
    host.runAll();
    ASSERT_EQ(3u, state.recentCount());
    // The database's 4326 follows 32633 among the file's entries.
    ASSERT_EQ(S_OK, state.commit(4, u"cs", store.get()));
    // Entry 4 is three recent ones, then 32633, then 4326.
    EXPECT_EQ(std::u16string(u"tst:4326 - WGS 84"), store->GetString(u"csType", u""));
    EXPECT_EQ(u"tst:4326", host.get(u"CoordinateSystemLruId0"));
    EXPECT_EQ(u"epsg:4326", host.get(u"CoordinateSystemLruId1"));
    EXPECT_EQ(u"local:1", host.get(u"CoordinateSystemLruId2"));
    // The choice equals the recent tst:4326, so that one moves up instead of being added again,
    // and the list still has three slots in use.
    EXPECT_EQ(u"<none>", host.get(u"CoordinateSystemLruId3"));

    // A recent one: "%s - %s" and the same move.
    ASSERT_EQ(S_OK, state.commit(2, u"cs", store.get()));
    // Index 2 still means local:1 although the stored list has just been reordered: a commit does
    // not rearrange the entries already loaded.
    EXPECT_EQ(std::u16string(u"local:1 - Euclidean"), store->GetString(u"csType", u""));
    EXPECT_EQ(u"local:1", host.get(u"CoordinateSystemLruId0"));
    EXPECT_EQ(u"tst:4326", host.get(u"CoordinateSystemLruId1"));
    EXPECT_EQ(u"epsg:4326", host.get(u"CoordinateSystemLruId2"));
}

TEST_F(CoordinateSystemPickerTest, WithSixRecentOnesANewChoiceDropsTheOldest)
{
    for (std::uint32_t slot = 0; slot < kCsRecentSlots; ++slot) {
        // One digit per slot, which works for up to ten slots.
        const std::u16string n(1, char16_t(u'0' + slot));
        host.set(u"CoordinateSystemLruId" + n, u"epsg:900" + n);
        host.set(u"CoordinateSystemLruName" + n, u"Zone " + n);
        host.set(u"CoordinateSystemLruDesc" + n, u"+proj=utm +zone=1" + n + u" +datum=WGS84");
    }
    CoordinateSystemSelectDialogState state(hostRef);
    ASSERT_EQ(S_OK, state.startLoad());
    host.runAll();
    ASSERT_EQ(6u, state.recentCount());
    // Entry 6 is the first one from the file, right behind the six recent ones.
    ASSERT_EQ(S_OK, state.commit(6, u"cs", store.get()));
    EXPECT_EQ(u"tst:32633", host.get(u"CoordinateSystemLruId0"));
    for (std::uint32_t slot = 1; slot < kCsRecentSlots; ++slot) {
        const std::u16string n(1, char16_t(u'0' + slot));
        // Slot n now holds what slot n - 1 held, so epsg:9005 from the last slot is gone.
        const std::u16string old(1, char16_t(u'0' + slot - 1));
        EXPECT_EQ(u"epsg:900" + old, host.get(u"CoordinateSystemLruId" + n));
        EXPECT_EQ(u"Zone " + old, host.get(u"CoordinateSystemLruName" + n));
    }
    // The list must not spill into a seventh slot.
    EXPECT_EQ(u"<none>", host.get(u"CoordinateSystemLruId6"));
}

TEST_F(CoordinateSystemPickerTest, AFailedChoiceLeavesTheRecentListAlone)
{
    CoordinateSystemSelectDialogState state(hostRef);
    ASSERT_EQ(S_OK, state.startLoad());
    host.runAll();
    // Indexes past the end and the -1 of an empty selection fail alike.
    EXPECT_EQ(E_FAIL, state.commit(99, u"cs", store.get()));
    EXPECT_EQ(E_FAIL, state.commit(-1, u"cs", store.get()));
    // Entry 2 is valid here; the call fails because of the 60-character key.
    EXPECT_EQ(E_INVALIDARG, state.commit(2, u16(std::string(60, 'k')).c_str(), store.get()));
    // The label is the last property written, so this fails at the latest possible moment, and the
    // recent list must still not have been touched.
    host.failKey = u"csType";
    EXPECT_EQ(E_ACCESSDENIED, state.commit(2, u"cs", store.get()));
    EXPECT_EQ(u"epsg:4326", host.get(u"CoordinateSystemLruId0"));
    EXPECT_EQ(u"local:1", host.get(u"CoordinateSystemLruId1"));
}

TEST_F(CoordinateSystemPickerTest, ImportSelectsAKnownFileAndPutsANewOneFirst)
{
    host.set(u"CoordinateSystemDatabaseLruName1", u"mine");
    host.set(u"CoordinateSystemDatabaseLruFile1", u"/data/mine.xml");
    host.files[u"/data/mine.xml"] = fixtureDatabase();
    // A valid file without entries, so that its authority can be picked up while the list gains
    // nothing.
    host.files[u"/data/new.xml"] = "<CoordinateSystems authority=\"new\"></CoordinateSystems>";
    CoordinateSystemSelectDialogState state(hostRef);
    // No file has been chosen yet, which counts as a cancel and not as an error. The row pointer
    // may be null.
    EXPECT_EQ(S_FALSE, state.importDatabase(nullptr));

    host.chosenFile = u"/data/mine.xml";
    std::int32_t row = -1;
    ASSERT_EQ(S_OK, state.importDatabase(&row));
    // The row tells where the file stood before the import, although it has already been moved to
    // the head of the list.
    EXPECT_EQ(1, row);
    EXPECT_EQ(u"/data/mine.xml", host.get(u"CoordinateSystemDatabaseLruFile0"));
    EXPECT_EQ(u".\\epsg.xml", host.get(u"CoordinateSystemDatabaseLruFile1"));
    EXPECT_EQ(u"epsg", host.get(u"CoordinateSystemDatabaseLruName1"));
    host.runAll();
    // The name "mine" lasts only until the load has read the authority from the file.
    EXPECT_EQ(u"tst", host.get(u"CoordinateSystemDatabaseLruName0"));

    host.chosenFile = u"/data/new.xml";
    ASSERT_EQ(S_OK, state.importDatabase(&row));
    // A file not yet in the list has no earlier place, so its row is the new one at the head.
    EXPECT_EQ(0, row);
    // Until the file is read, its own file name stands in for the authority.
    EXPECT_EQ(u"new.xml", host.get(u"CoordinateSystemDatabaseLruName0"));
    EXPECT_EQ(u"/data/mine.xml", host.get(u"CoordinateSystemDatabaseLruFile1"));
    EXPECT_EQ(u".\\epsg.xml", host.get(u"CoordinateSystemDatabaseLruFile2"));
    host.runAll();
    const auto names = state.databaseNames();
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ(u"new", names[0].first);
    EXPECT_EQ(u"tst", names[1].first);
    // This file was never loaded here, so it keeps the stored name even though its authority is
    // tst.
    EXPECT_EQ(u"epsg", names[2].first);
    EXPECT_EQ(2u, state.entryCount()); // the recent ones only
}

TEST(CoordinateSystemPlacementTest, OnlyAUsableRectangleIsTakenAndAnOffScreenOneComesBack)
{
    const std::vector<ScreenRect> monitors{{0, 0, 1600, 1000}};
    // A 450 by 400 window in the middle of the screen, where the dialog stands before a stored
    // placement is applied.
    const ScreenRect current{575, 300, 1025, 700};
    const auto stored = [](ScreenRect window) { return std::optional<CsDialogPlacement>(CsDialogPlacement{window}); };
    // An empty result tells the caller to leave the window where it is.
    EXPECT_FALSE(placeCsDialog(std::nullopt, current, monitors));
    EXPECT_FALSE(placeCsDialog(stored({100, 100, 100, 400}), current, monitors)); // no width
    EXPECT_FALSE(placeCsDialog(stored({100, 100, 600, 50}), current, monitors)); // negative height
    EXPECT_FALSE(placeCsDialog(stored({0, 0, 1700, 500}), current, monitors)); // wider than the screens
    const auto kept = placeCsDialog(stored({100, 120, 700, 620}), current, monitors);
    ASSERT_TRUE(kept);
    EXPECT_EQ(100, kept->left);
    EXPECT_EQ(620, kept->bottom);
    const auto moved = placeCsDialog(stored({-20000, 100, -19400, 600}), current, monitors);
    ASSERT_TRUE(moved);
    // The stored rectangle lies left of the screen, so it takes over the current corner but keeps
    // its own size: -19400 + 20000 = 600 wide and 600 - 100 = 500 high.
    EXPECT_EQ(575, moved->left);
    EXPECT_EQ(300, moved->top);
    EXPECT_EQ(600, moved->right - moved->left);
    EXPECT_EQ(500, moved->bottom - moved->top);
}

TEST(CoordinateSystemPlacementTest, StoredColumnWidthsApplyOnlyWithinRange)
{
    EXPECT_EQ(kCsDefaultColumnWidths, csColumnWidths(std::nullopt));
    CsDialogPlacement placement;
    // Each width is judged on its own: 0 and 2001 fall back to the defaults 125 and 45, while 2000
    // is the largest one kept.
    placement.columns = {0, 2000, 2001};
    EXPECT_EQ((std::array<std::int32_t, 3>{125, 2000, 45}), csColumnWidths(placement));
    // The lower end of the range: 1 is kept, and -5 falls back to the default 360.
    placement.columns = {1, -5, 80};
    EXPECT_EQ((std::array<std::int32_t, 3>{1, 360, 80}), csColumnWidths(placement));

    placement.window = {-3, 4, 500, 600};
    const auto bytes = encodeCsDialogPlacement(placement);
    const auto back = decodeCsDialogPlacement(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(-3, back->window.left);
    EXPECT_EQ(80, back->columns[2]);
    // A record that is cut short is refused as a whole, so a window is never returned with missing
    // columns.
    EXPECT_FALSE(decodeCsDialogPlacement(std::span<const std::uint8_t>(bytes).first(27)));
    EXPECT_FALSE(decodeCsDialogPlacement(std::span<const std::uint8_t>(bytes.data(), 16)));
}

class CoordinateSystemPlacementRegistryTest : public testing::UserRegistryTest {
protected:
    CoordinateSystemPlacementRegistryTest() : UserRegistryTest("cs_placement_registry") {}
};

TEST_F(CoordinateSystemPlacementRegistryTest, ClearingForgetsTheStoredPlacement)
{
    // A value under a neighbouring subkey, to show at the end that clearing removes nothing but
    // the placement.
    ASSERT_TRUE(writeAppRegistrySubkeyInt(u"other", u"keep", 7));
    // With nothing stored, clearing is no error, but S_FALSE tells it apart from a real removal.
    EXPECT_EQ(S_FALSE, clearCoordinateSystemDialogPlacement());
    CsDialogPlacement placement{{10, 20, 500, 450}, {100, 200, 50}};
    ASSERT_TRUE(writeCsDialogPlacement(placement));
    const auto read = readCsDialogPlacement();
    // ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(read);
    EXPECT_EQ(200, read->columns[1]);
    EXPECT_EQ(S_OK, clearCoordinateSystemDialogPlacement());
    EXPECT_FALSE(readCsDialogPlacement());
    EXPECT_EQ(7, readAppRegistrySubkeyInt(u"other", u"keep"));
}

} // namespace
} // namespace vm
