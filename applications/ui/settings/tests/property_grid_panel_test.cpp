// The settings panel over a real application context: what its rows show,
// the write-back with its announcement, the refresh of other changes, the
// rebuild after a condition changed, the header buttons and the states
// remembered from one panel to the next.
#include "applications/ui/settings/property_grid_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/interface_language.h"
#include "applications/app/settings/tests/panel_test_support.h"
#include "applications/ui/settings/tests/recording_app_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::narrowForTest;

// Serves both as the identity of the table and as the type given to the panels opened from it, so
// a test can tell whether a panel still has its first type.
constexpr GUID kTableIdentity = makeGuid("2B7C3F0E-5D41-4A8E-9C1B-6E2F4D3A1B07");

// Hands every application event to the panel, as its host does.
class PanelEventForwarder final : public ComObject<PanelEventForwarder, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        bool redraw = false;
        // Without a panel the event counts as handled, since the forwarder is registered before a
        // test opens one. The redraw request is dropped.
        return panel ? panel->onAppEvent(code, data, &redraw) : S_OK;
    }
    // Borrowed; the fixture sets it after creating a panel and clears it in TearDown.
    IStackPanel* panel = nullptr;
};

// Stands in for the host window: it counts and records what the panel asks for. The cursor and the
// host's origin are fixed at different points so that tooltip places can be worked out exactly.
class RecordingWindow final : public PanelWindow {
public:
    void show() override { ++shows; }
    void hide() override { ++hides; }
    void place(const PaintRect& rect) override { placed = rect; }
    // Codes are kept in order, so a test can check both the full list and the latest one.
    void notify(std::uint32_t code, IStackPanel*) override { notified.push_back(code); }
    void postCommand(std::int32_t commandId) override { commands.push_back(commandId); }
    PaintPoint cursorInMainWindow() override { return {100, 5}; }
    PaintPoint hostOriginInMainWindow() override { return {10, 20}; }
    int shows = 0;
    int hides = 0;
    PaintRect placed;
    std::vector<std::uint32_t> notified;
    std::vector<std::int32_t> commands;
};

// Records what a panel's owner is told. The answer to a button is set by the test: true means that
// the owner deals with the click itself and the panel must not.
class RecordingListener final : public ComObject<RecordingListener, IPanelListener> {
public:
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override
    {
        // A null key is recorded as an empty one, as when the panel reports a close request that
        // concerns no row.
        changes.emplace_back(key ? key : u"", rowId);
        return S_OK;
    }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t code, void*, bool*) override
    {
        events.push_back(code);
        return S_OK;
    }
    bool onPanelButton(IStackPanel*, std::int32_t button, HRESULT*) override
    {
        buttons.push_back(button);
        return ownerPins;
    }
    std::vector<std::pair<std::u16string, std::uint32_t>> changes;
    std::vector<std::uint32_t> events;
    std::vector<std::int32_t> buttons;
    bool ownerPins = false;
};

// Answers the child-row query of a dynamic table with `children`.
class ChildRowsListener final : public ComObject<ChildRowsListener, IPanelListener> {
public:
    HRESULT onRowChanged(const char16_t*, std::uint32_t) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t code, void* data, bool*) override
    {
        auto* query = static_cast<RowQuery*>(data);
        // The code has to be tested first: data points to a row query only for this event, and the
        // cast pointer is not followed for others.
        if (code != kAppEventRowQuery || query->kind != kRowQueryChildRows)
            return S_FALSE;
        // The keys asked for are kept, so a test can see that the query came once and for the
        // right row.
        asked.push_back(query->key ? query->key : u"");
        *static_cast<const SettingsRowTable**>(query->result) = children;
        // S_OK marks the query as answered, so the panel need not ask further.
        return S_OK;
    }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }
    const SettingsRowTable* children = nullptr;
    std::vector<std::u16string> asked;
};

// A store whose writes fail while `failing` is set.
class FailingStore final : public PropertySet {
public:
    HRESULT SetValue(const char16_t* key, const PropertyValue& value) override
    {
        return failing ? E_ACCESSDENIED : PropertySet::SetValue(key, value);
    }
    bool failing = false;
};

// --- The table ---------------------------------------------------------------

// A table row; the fields left out are null.
constexpr SettingsRow tableRow(RowText label, const char16_t* key, std::uint32_t rowId, std::uint16_t type,
                               std::uint32_t flags = 0, RowNumber minimum = {}, RowText defaultValue = {},
                               const SettingsRowTable* children = nullptr)
{
    SettingsRow row;
    row.label = label;
    row.key = key;
    row.rowId = rowId;
    row.type = type;
    row.flags = rowFlagBits(flags);
    row.minimum = minimum;
    row.defaultValue = defaultValue;
    row.children = children;
    return row;
}

// The gap between 10 and 30 gives the tests a value that no entry matches.
const SettingsRow kChoiceEntries[] = {
    tableRow(u"Low", nullptr, 0, kRowText, 0, RowNumber::of(10)),
    tableRow(u"High", nullptr, 0, kRowText, 0, RowNumber::of(30)),
};
const SettingsRowTable kChoices{{}, 2, kChoiceEntries};

const SettingsRow kDetailRows[] = {
    tableRow(u"Detail", u"detail", 21, kRowSignedInteger, 0, {}, u"4"),
};
const SettingsRowTable kDetail{{}, 1, kDetailRows};

const SettingsRow kGroupRows[] = {
    tableRow(u"Inner", u"inner", 31, kRowText, 0, {}, u"in"),
};
const SettingsRowTable kGroup{{}, 1, kGroupRows};

// The advanced flag on this row is what makes the panel offer its show more button.
const SettingsRow kAdvancedRows[] = {
    tableRow(u"Expert", u"expert", 41, kRowBoolean, kRowAdvanced, {}, u"false"),
};
const SettingsRowTable kAdvanced{{}, 1, kAdvancedRows};

// The row ids are part of the tests: 7 is the key of the remembered group state and 11 is what a
// listener is told for the button. The condition row shares the key "mode" with the boolean above
// it, so editing one decides whether the other's children are shown.
const SettingsRow kRows[] = {
    tableRow(u"Count", u"count", 1, kRowSignedInteger, 0, {}, u"5"),
    tableRow(u"Budget", u"budget", 2, kRowUnsignedInteger, 0, {}, u"0"),
    tableRow(u"Quality", u"quality", 3, kRowIntegerChoice, 0, {}, u"10", &kChoices),
    tableRow(u"Mode", u"mode", 4, kRowBoolean, 0, {}, u"false"),
    // Shown while "mode" is true.
    tableRow({}, u"mode", 5, kRowCondition, 0, RowNumber::of(-1), {}, &kDetail),
    tableRow(u"Mine", u"::mine", 6, kRowSignedInteger, 0, {}, u"1"),
    tableRow(u"Options", nullptr, 7, kRowGroup, 0, {}, u"1", &kGroup),
    tableRow(u"Label", u"label", 8, kRowText, kRowHideWhenEmpty, {}, u"x"),
    tableRow({}, nullptr, 9, kRowDynamicTable, 0, {}, {}, &kAdvanced),
    tableRow(u"Frozen", u"frozen", 10, kRowBoolean, kRowReadOnly, {}, u"true"),
    tableRow(u"Run", u"run", 11, kRowCommandButton, 0, RowNumber::of(587), u"Go"),
};
// The count is taken from the array, so a row added above is included without a change here.
const SettingsRowTable kTable{kTableIdentity, std::size(kRows), kRows};

// A dynamic table whose rows come from a row query.
const SettingsRow kQueriedRows[] = {tableRow({}, u"dynamic", 51, kRowDynamicTable)};
// The row has no children of its own, which makes the panel ask for them.
const SettingsRowTable kQueriedTable{{}, 1, kQueriedRows};

// Opens panels over a full application context. The forwarder hands dispatched events to the
// current panel, and work that the panel posts runs when a test pumps the application.
class PropertyGridPanelTest : public testing::PanelContextTest {
protected:
    void SetUp() override
    {
        PanelContextTest::SetUp();
        // A failed ASSERT in the base class ends only that function, so the derived one has to
        // check before it uses the context.
        if (HasFatalFailure())
            return;
        forwarder = Holder<PanelEventForwarder>(new PanelEventForwarder);
        ASSERT_EQ(S_OK, context->addAppEventListener(forwarder.get()));
    }
    void TearDown() override
    {
        // Closing saves the panel's state, so it is done while the base fixture is still set up.
        if (panel)
            (void)panel->close();
        if (context)
            (void)context->removeAppEventListener(forwarder.get());
        forwarder->panel = nullptr;
        panel.reset();
        PanelContextTest::TearDown();
    }
    // Replaces the current panel by a new one, closing the old one first so that its saved state
    // is there for the next to restore. The window is shared, so its counters and lists run on
    // across panels. The returned reference is valid until the next call.
    PropertyGridPanel& open(IPropertySet* store, std::uint32_t flags = kPanelStyleSaveLoad | kPanelStyleReset,
                            IPanelListener* listener = nullptr)
    {
        if (panel)
            (void)panel->close();
        panel.reset();
        EXPECT_EQ(S_OK, createSettingsPanelItem(panel.put(), appServices, u"Panel", kPanelNoNameId, flags, &kTable,
                                                store, listener, kTableIdentity));
        EXPECT_EQ(S_OK, panel->create(&window, PaintRect{0, 0, 300, 400}, 1, 0));
        forwarder->panel = panel.get();
        return *propertyGridPanelOf(panel.get());
    }
    PropertyGridPanel& open() { return open(panelStore.get()); }
    // Finds a row by the label it shows, not by its key. A row that is hidden by a condition, a
    // flag or its advanced mark is not in the grid, so null also means "not shown". The search
    // runs anew on each call and so works after a rebuild.
    PropertyRow* row(const char16_t* name)
    {
        for (PropertyRow* candidate : propertyGridPanelOf(panel.get())->grid().allRows())
            if (candidate->name() == name)
                return candidate;
        return nullptr;
    }
    std::u16string shown(const char16_t* name)
    {
        PropertyRow* found = row(name);
        EXPECT_NE(nullptr, found) << narrowForTest(name);
        // The placeholder lets the test go on after the recorded failure instead of following a
        // null pointer.
        return found ? found->formatValue() : u"<absent>";
    }
    // Tells the listeners about a change but does not make it; the caller writes to the store
    // first. The change is a local object, so it has to be read during the dispatch.
    void announce(IPropertySet* store, const char16_t* key)
    {
        SettingChange change{store, key};
        // S_FALSE: there is no main frame here.
        ASSERT_TRUE(SUCCEEDED(context->dispatchAppEvent(kAppEventSettingChanged, &change)));
    }

    // Declared before the panel, and members are destroyed in reverse order, so the window
    // outlives a panel that still points to it.
    RecordingWindow window;
    Holder<PanelEventForwarder> forwarder;
    Holder<IStackPanel> panel;
};

TEST_F(PropertyGridPanelTest, AnAbsentKeyShowsTheDefaultAndAnEmptyStoredValueAnEmptyCell)
{
    // The key exists but holds nothing. "Count" has no key at all, so the two rows show the
    // difference: the default 5 against an empty cell.
    ASSERT_EQ(S_OK, panelStore->SetString(u"budget", u""));
    open();
    EXPECT_EQ(u"5", shown(u"Count"));
    EXPECT_EQ(u"", shown(u"Budget"));
    // An empty cell must not be confused with one that stands for several differing values.
    EXPECT_FALSE(row(u"Budget")->isMixed());
    EXPECT_EQ(u"Low", shown(u"Quality"));
    // Created: the grid placed below the header and shown, the host told.
    EXPECT_EQ((PaintRect{14, 15, 299, 399}), window.placed);
    EXPECT_EQ(std::vector<std::uint32_t>{kPanelNotifyCreated}, window.notified);
}

TEST_F(PropertyGridPanelTest, AnUnsignedRowWithoutLimitsClampsAndTheWriteIsAnnouncedOnce)
{
    open();
    (void)announced();
    ASSERT_EQ(RowCommit::Changed, row(u"Budget")->commitText(u"200000000").kind);
    // The limit used when the table gives none is 134217727, which is 2^27 - 1; the 200000000
    // typed in is cut to it before it is stored.
    EXPECT_EQ(u"134217727", shown(u"Budget"));
    // The stored type stays unsigned, even though the value would fit a signed integer.
    EXPECT_EQ(static_cast<std::int32_t>(PropertyValueType::UInt32), panelStore->GetType(u"budget"));
    EXPECT_EQ(134217727u, panelStore->GetUInt32(u"budget", 0));
    // An announcement is listed as the store's name and the key. Reading the list also empties it,
    // which the check at the end relies on.
    EXPECT_EQ(std::vector<std::u16string>{u"panel:budget"}, announced());
    // The same text again changes nothing and announces nothing.
    EXPECT_EQ(RowCommit::Unchanged, row(u"Budget")->commitText(u"134217727").kind);
    EXPECT_TRUE(announced().empty());
}

TEST_F(PropertyGridPanelTest, AChoiceValueWithoutAMatchingEntryShowsAnEmptyCell)
{
    // 20 lies between the entries 10 and 30.
    ASSERT_EQ(S_OK, panelStore->SetInt32(u"quality", 20));
    open();
    EXPECT_EQ(u"", shown(u"Quality"));
    // Picking a caption stores the entry's value.
    auto* choice = dynamic_cast<ChoiceRow*>(row(u"Quality"));
    ASSERT_NE(nullptr, choice);
    // The row is given the caption, and the panel looks up the entry to write 30.
    EXPECT_EQ(RowCommit::Changed, choice->selectChoice(u"High").kind);
    EXPECT_EQ(30, panelStore->GetInt32(u"quality", 0));
}

TEST_F(PropertyGridPanelTest, AConditionKeyPostsOneRebuildThatKeepsTheSelectionOtherKeysOnlyRefresh)
{
    PropertyGridPanel& grid = open();
    EXPECT_EQ(nullptr, row(u"Detail"));
    grid.grid().select(row(u"Count"));

    ASSERT_EQ(S_OK, panelStore->SetInt32(u"count", 8));
    announce(panelStore.get(), u"count");
    EXPECT_EQ(u"8", shown(u"Count"));
    // No condition depends on "count", so the row is refreshed in place and nothing is posted.
    EXPECT_FALSE(grid.rebuildPending());

    const std::uint32_t builds = grid.buildCount();
    ASSERT_EQ(S_OK, panelStore->SetBool(u"mode", 1));
    announce(panelStore.get(), u"mode");
    // A second reason to rebuild arrives while the first is still pending; the two must end in a
    // single build.
    ASSERT_EQ(S_OK, panel->refreshKey(u"mode"));
    EXPECT_TRUE(grid.rebuildPending());
    // Later, on the main queue, and once.
    EXPECT_EQ(nullptr, row(u"Detail"));
    EXPECT_EQ(builds, grid.buildCount());
    (void)context->pumpApplication();
    EXPECT_FALSE(grid.rebuildPending());
    // One more build, not two, although both the announcement and the direct refresh concerned a
    // condition key.
    EXPECT_EQ(builds + 1, grid.buildCount());
    // The detail row appears with its default, as nothing is stored under its key.
    EXPECT_EQ(u"4", shown(u"Detail"));
    ASSERT_NE(nullptr, grid.grid().selected());
    // The selection is compared by name because the rows were built again.
    EXPECT_EQ(u"Count", grid.grid().selected()->name());
}

TEST_F(PropertyGridPanelTest, AUserKeyWritesToAndRefreshesFromTheUserStore)
{
    open();
    (void)announced();
    // The prefix "::" chooses the user store and is taken off the key, which is why neither
    // spelling may turn up in the panel's own store.
    ASSERT_EQ(RowCommit::Changed, row(u"Mine")->commitText(u"12").kind);
    EXPECT_EQ(12, user()->GetInt32(u"mine", 0));
    EXPECT_FALSE(panelStore->Contains(u"::mine"));
    EXPECT_FALSE(panelStore->Contains(u"mine"));
    EXPECT_EQ(std::vector<std::u16string>{u"user:mine"}, announced());

    ASSERT_EQ(S_OK, user()->SetInt32(u"mine", 13));
    // The announcement carries the bare key, so the panel has to match the store as well as the
    // key to find the row.
    announce(user(), u"mine");
    EXPECT_EQ(u"13", shown(u"Mine"));
}

TEST_F(PropertyGridPanelTest, AFailedWriteShowsWhatTheStoreHoldsAndAnnouncesNothing)
{
    Holder<FailingStore> failing(new FailingStore);
    ASSERT_EQ(S_OK, failing->SetInt32(u"count", 7));
    open(failing.get());
    (void)announced();
    // Set after opening, so that filling the store and creating the panel are not affected.
    failing->failing = true;
    // The result speaks of the edit in the grid, which did change the text. Whether the store took
    // it is kept apart, in the last write result.
    EXPECT_EQ(RowCommit::Changed, row(u"Count")->commitText(u"42").kind);
    EXPECT_EQ(E_ACCESSDENIED, propertyGridPanelOf(panel.get())->lastWriteResult());
    // After the failure the row is read again, so it shows the 7 still stored and not the 42 typed
    // in.
    EXPECT_EQ(u"7", shown(u"Count"));
    EXPECT_TRUE(announced().empty());
}

TEST_F(PropertyGridPanelTest, HideWhenEmptyRowsFollowTheirValue)
{
    open();
    EXPECT_EQ(u"x", shown(u"Label"));
    // An absent key would bring back the default "x"; it takes a stored empty text to make the row
    // empty. The row is gone after the pump, not during the announcement.
    ASSERT_EQ(S_OK, panelStore->SetString(u"label", u""));
    announce(panelStore.get(), u"label");
    (void)context->pumpApplication();
    EXPECT_EQ(nullptr, row(u"Label"));
}

TEST_F(PropertyGridPanelTest, SaveAndResetStayHiddenWithAdvancedRowsUntilShowMore)
{
    PropertyGridPanel& grid = open();
    // The flags passed in have no show more; the panel adds it because the table holds an advanced
    // row. That in turn hides save, load and reset until it is clicked.
    EXPECT_TRUE(grid.style() & kPanelStyleMore);
    PaintRect rect;
    EXPECT_TRUE(panel->getButtonRect(kPanelButtonMore, &rect));
    EXPECT_FALSE(panel->getButtonRect(kPanelButtonSave, &rect));
    EXPECT_FALSE(panel->getButtonRect(kPanelButtonReset, &rect));
    EXPECT_EQ(nullptr, row(u"Expert"));

    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonMore, 0));
    EXPECT_TRUE(panel->getFlags() & kPanelStateAdvancedShown);
    EXPECT_TRUE(panel->getButtonRect(kPanelButtonSave, &rect));
    EXPECT_TRUE(panel->getButtonRect(kPanelButtonLoad, &rect));
    EXPECT_TRUE(panel->getButtonRect(kPanelButtonReset, &rect));
    // The advanced row is built along with the buttons and shows its default.
    EXPECT_EQ(u"False", shown(u"Expert"));
}

TEST_F(PropertyGridPanelTest, PinningTakesANewTypeUnlessTheOwnerPins)
{
    open(panelStore.get(), kPanelStylePin);
    const GUID before = panel->getTypeId();
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonPin, 0));
    // The panel must leave the type it was opened with, so that it no longer passes for the panel
    // of that table.
    EXPECT_NE(before, panel->getTypeId());
    EXPECT_NE(kTableIdentity, panel->getTypeId());

    Holder<RecordingListener> listener(new RecordingListener);
    // With an owner that takes care of pinning, the click is reported to the listener and the
    // panel keeps its type.
    listener->ownerPins = true;
    open(panelStore.get(), kPanelStylePin, listener.get());
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonPin, 0));
    EXPECT_EQ(kTableIdentity, panel->getTypeId());
    EXPECT_EQ(std::vector<std::int32_t>{kPanelButtonPin}, listener->buttons);
}

TEST_F(PropertyGridPanelTest, TheListenerHearsChangesAndRowQueries)
{
    Holder<RecordingListener> listener(new RecordingListener);
    // No style flags are needed here, as nothing in this test depends on a header button.
    open(panelStore.get(), 0, listener.get());
    ASSERT_EQ(RowCommit::Changed, row(u"Count")->commitText(u"6").kind);
    ASSERT_EQ(1u, listener->changes.size());
    EXPECT_EQ(u"count", listener->changes[0].first);
    // The listener gets the row's id beside the key, here 1 from the table.
    EXPECT_EQ(1u, listener->changes[0].second);
    ASSERT_EQ(S_OK, panel->requestClose());
    // A close request reaches the listener through the same call as a row change, told apart by
    // the empty key and row id 0.
    EXPECT_EQ((std::pair<std::u16string, std::uint32_t>{u"", 0}), listener->changes.back());
    // Every event goes on to the listener after the panel's own reaction.
    EXPECT_NE(listener->events.end(),
              std::find(listener->events.begin(), listener->events.end(), kAppEventSettingChanged));
}

TEST_F(PropertyGridPanelTest, GroupStatesAreRememberedByRowId)
{
    open();
    PropertyRow* group = row(u"Options");
    ASSERT_NE(nullptr, group);
    // The default "1" in the table opens the group as long as no state has been remembered for it.
    EXPECT_TRUE(group->isExpanded());
    // Folding it through the grid, as a user would, records the state under row id 7.
    propertyGridPanelOf(panel.get())->grid().setExpanded(*group, false);
    ASSERT_EQ(std::optional<bool>(false), lookupGroupState(7));
    open();
    EXPECT_FALSE(row(u"Options")->isExpanded());
    // The remembered state outlives the panel, so it is set back to expanded to keep later tests
    // independent of this one.
    recordGroupState(7, true);
}

TEST_F(PropertyGridPanelTest, TheStateWordIsSavedOnCloseAndRestoredByTheNextPanel)
{
    open(panelStore.get(), kPanelStyleExpand);
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonExpand, 0));
    EXPECT_TRUE(panel->getFlags() & kPanelStateCollapsed);
    // Collapsing hides the grid window once; the header is drawn by the panel itself and remains.
    EXPECT_EQ(1, window.hides);
    PaintSize size;
    ASSERT_EQ(S_OK, panel->getSize(&size));
    EXPECT_EQ(kPanelHeaderHeight, size.height);
    ASSERT_EQ(S_OK, panel->close());
    EXPECT_EQ(kPanelNotifyClosed, window.notified.back());
    // The panel object goes as well, so what the next one restores cannot come from memory it
    // shares with this one.
    panel.reset();

    open(panelStore.get(), kPanelStyleExpand);
    EXPECT_TRUE(panel->getFlags() & kPanelStateCollapsed);
    // Only the upper 8 bits persist: the hot mark of the click is gone.
    EXPECT_EQ(0u, propertyGridPanelOf(panel.get())->stateWord() & kPanelStateButtonMarkMask);
}

TEST_F(PropertyGridPanelTest, ResetAsksAndPutsThePanelsKeysBack)
{
    // A value that differs from the default of 5, so that the reset has something to undo.
    ASSERT_EQ(S_OK, panelStore->SetInt32(u"count", 9));
    open();
    // Reset is hidden behind show more in this table, so the advanced rows are shown first.
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonMore, 0));
    // The answer is queued before the click, ready for the question when it comes.
    ui.scriptAnswer(6);
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonReset, 0));
    // The click itself changes nothing; the question and the reset take effect in the pumps that
    // follow.
    EXPECT_EQ(u"9", shown(u"Count"));
    (void)context->pumpApplication();
    (void)context->pumpApplication();
    // Reset removes the key instead of writing the default into it, and the row then falls back to
    // the 5 in its table.
    EXPECT_FALSE(panelStore->Contains(u"count"));
    EXPECT_EQ(u"5", shown(u"Count"));
    EXPECT_EQ(1u, ui.messages().size());
}

TEST_F(PropertyGridPanelTest, SaveAndLoadGoThroughTheFileDialogs)
{
    ASSERT_EQ(S_OK, panelStore->SetInt32(u"count", 21));
    open();
    // Hidden until the advanced rows are shown: a click does nothing.
    EXPECT_EQ(S_FALSE, panel->buttonAction(kPanelActionClick, kPanelButtonSave, 0));
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonMore, 0));
    const std::filesystem::path file = dir_ / "panel.xml";
    // The dialog's answer is scripted beforehand, because the click opens the dialog.
    ui.scriptSaveFile(file.u16string());
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonSave, 0));
    // The file is written by a task on the main queue.
    EXPECT_FALSE(std::filesystem::exists(file));
    (void)context->pumpApplication();
    ASSERT_TRUE(std::filesystem::exists(file));
    // The button is released again once the save is done.
    EXPECT_FALSE(panel->isButtonPressed(kPanelButtonSave));

    // Moves the store away from the saved 21, so that loading has something to bring back.
    ASSERT_EQ(RowCommit::Changed, row(u"Count")->commitText(u"3").kind);
    ui.scriptOpenFile(file.u16string());
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonLoad, 0));
    (void)context->pumpApplication();
    EXPECT_EQ(21, panelStore->GetInt32(u"count", 0));
    // The row shows the loaded value without an announcement by the test.
    EXPECT_EQ(u"21", shown(u"Count"));
}

TEST_F(PropertyGridPanelTest, TheSizeButtonTogglesMaximisedAndDropsTheDefault)
{
    // The flags take state bits together with style bits: here the panel starts out maximised by
    // default.
    open(panelStore.get(), kPanelStyleSize | kPanelStateMaximisedByDefault);
    ASSERT_TRUE(panel->getFlags() & kPanelStateMaximisedByDefault);
    // The host honours the default: both bits go.
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonSize, 1));
    EXPECT_EQ(0u, panel->getFlags() & (kPanelStateMaximised | kPanelStateMaximisedByDefault));
    // From neither bit set, a click sets the panel's own maximised bit alone; the default does not
    // come back.
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonSize, 1));
    EXPECT_EQ(kPanelStateMaximised, panel->getFlags() & (kPanelStateMaximised | kPanelStateMaximisedByDefault));
    // With 0 as the last argument the host does not honour the default. The panel's own bit is
    // toggled all the same and goes off.
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonSize, 0));
    EXPECT_EQ(0u, panel->getFlags() & kPanelStateMaximised);
}

TEST_F(PropertyGridPanelTest, AReplacedStoreIsFollowed)
{
    open();
    Holder<IPropertySet> other;
    ASSERT_EQ(S_OK, createPropertySet(other.put()));
    ASSERT_EQ(S_OK, other->SetInt32(u"count", 77));
    // Names the old store first and the new one second; the panel follows because the first is the
    // store it uses.
    SettingsReplacement replacement{panelStore.get(), other.get()};
    bool redraw = false;
    // The event is given to the panel directly, not sent through the context.
    ASSERT_EQ(S_OK, panel->onAppEvent(kAppEventUserSettingsReplaced, &replacement, &redraw));
    EXPECT_EQ(other.get(), panel->getStore());
    // The rows are read again from the new store, as the old one has no "count" and would give the
    // default 5.
    EXPECT_EQ(u"77", shown(u"Count"));
}

TEST_F(PropertyGridPanelTest, AButtonRowTellsTheListenerElseRunsItsCommand)
{
    open();
    (void)announced();
    auto* button = dynamic_cast<ButtonRow*>(row(u"Run"));
    ASSERT_NE(nullptr, button);
    // A button's default text is its caption, not a value.
    EXPECT_EQ(u"Go", button->caption());
    ASSERT_TRUE(button->press());
    // Without a listener the press posts the command held in the row's minimum.
    EXPECT_EQ(std::vector<std::int32_t>{587}, window.commands);
    // A press is not a change of a setting, so none is announced.
    EXPECT_TRUE(announced().empty());

    // Disabled through its state key.
    ASSERT_EQ(S_OK, panelStore->SetBool(u"run#State", 0));
    announce(panelStore.get(), u"run");
    // The change was announced under the plain key "run" although "run#State" was written, and the
    // row must have picked up its state from there.
    EXPECT_FALSE(dynamic_cast<ButtonRow*>(row(u"Run"))->press());

    Holder<RecordingListener> listener(new RecordingListener);
    // Enabled again before the next panel opens, or its button would refuse the press as well.
    ASSERT_EQ(S_OK, panelStore->SetBool(u"run#State", 1));
    open(panelStore.get(), 0, listener.get());
    ASSERT_TRUE(dynamic_cast<ButtonRow*>(row(u"Run"))->press());
    ASSERT_EQ(1u, listener->changes.size());
    EXPECT_EQ((std::pair<std::u16string, std::uint32_t>{u"run", 11}), listener->changes[0]);
    // Still the one command from the first panel: with a listener the press goes there instead of
    // to the window.
    EXPECT_EQ(1u, window.commands.size());
}

TEST_F(PropertyGridPanelTest, AReadOnlyBooleanShowsItsTextAndTakesNoEdit)
{
    open();
    // With nothing stored the default "true" is shown, in the grid's own spelling.
    EXPECT_EQ(u"True", shown(u"Frozen"));
    EXPECT_FALSE(row(u"Frozen")->isEditable());
    EXPECT_EQ(RowCommit::Unchanged, row(u"Frozen")->commitText(u"false").kind);
    // The refused edit must not leave even the default value behind in the store.
    EXPECT_FALSE(panelStore->Contains(u"frozen"));
}

TEST_F(PropertyGridPanelTest, ALanguageChangeRebuildsTheRows)
{
    Holder<RecordingListener> listener(new RecordingListener);
    PropertyGridPanel& grid = open(panelStore.get(), 0, listener.get());
    const std::uint32_t builds = grid.buildCount();
    bool redraw = false;
    // The rebuild happens during this call; there is no pump here, unlike after a changed
    // condition.
    ASSERT_EQ(S_OK, panel->onAppEvent(kAppEventLanguageChanged, nullptr, &redraw));
    EXPECT_EQ(builds + 1, grid.buildCount());
    // The panel reacts first and still passes the event on, so it is the last one the listener has
    // seen.
    EXPECT_EQ(kAppEventLanguageChanged, listener->events.back());
}

// Without a context: the panel's events are recorded (the registry, where
// closing saves the state, is still a temporary one).
class PanelOverRecordedEvents : public testing::TemporaryRegistry {
protected:
    void SetUp() override
    {
        TemporaryRegistry::SetUp();
        // As in the other fixture, a failure in the base class does not stop this function by
        // itself.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        events = Holder<testing::RecordingAppEvents>(new testing::RecordingAppEvents);
        // The panel's services and the test refer to the same object, so what the panel sends can
        // be read through the test's own holder.
        services.events = Holder<IAppEvents>(events.get());
    }
    void TearDown() override
    {
        if (panel)
            (void)panel->close();
        panel.reset();
        TemporaryRegistry::TearDown();
    }
    // Does not close an earlier panel; a test that opens a second one has to close and drop the
    // first itself.
    void open(const SettingsRowTable* table, std::uint32_t flags, IPanelListener* listener = nullptr)
    {
        ASSERT_EQ(S_OK, createSettingsPanelItem(panel.put(), services, u"Panel", kPanelNoNameId, flags, table,
                                                store.get(), listener, GUID{}));
        ASSERT_EQ(S_OK, panel->create(&window, PaintRect{0, 0, 300, 400}, 1, 0));
    }
    Holder<IPropertySet> store;
    Holder<testing::RecordingAppEvents> events;
    AppServices services;
    RecordingWindow window;
    Holder<IStackPanel> panel;
};

TEST_F(PanelOverRecordedEvents, ButtonTooltipsGoOutBelowTheCursorWithTheButtonInMainWindowPlaces)
{
    open(&kTable, kPanelStyleExpand | kPanelStyleClose);
    PaintRect close;
    ASSERT_TRUE(panel->getButtonRect(kPanelButtonClose, &close));
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionHover, kPanelButtonClose, 0));
    ASSERT_EQ(1u, events->hints.size());
    // The hint goes 4 to the right of the cursor and 20 below it: 100 + 4 and 5 + 20. The cursor
    // is already in main window coordinates, so the host's origin is not added.
    EXPECT_EQ((PaintPoint{104, 25}), events->hints[0].at);
    // The button's rectangle is relative to the host, so the host's origin, 10 and 20, is added to
    // it.
    EXPECT_EQ((PaintRect{close.left + 10, close.top + 20, close.right + 10, close.bottom + 20}),
              events->hints[0].element);
    EXPECT_FALSE(events->hints[0].text.empty());
    // Hit testing takes the same coordinates as the button rectangle, without the host's origin.
    EXPECT_EQ(kPanelButtonClose, panel->hitTestButton(close.left, close.top));

    // A click collapses, marks the button hot and shows its tooltip too.
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionPressHot, kPanelButtonExpand, 0));
    // The press alone marks the button; the click that follows takes the pressed mark off and
    // leaves the hot one.
    EXPECT_TRUE(panel->isButtonPressed(kPanelButtonExpand));
    ASSERT_EQ(S_OK, panel->buttonAction(kPanelActionClick, kPanelButtonExpand, 0));
    EXPECT_FALSE(panel->isButtonPressed(kPanelButtonExpand));
    EXPECT_EQ(headerButtonHotBit(kPanelButtonExpand),
              propertyGridPanelOf(panel.get())->stateWord() & headerButtonMarkBits(kPanelButtonExpand));
    // One hint from hovering over close and one from the click; the press in between sent none.
    EXPECT_EQ(2u, events->hints.size());
}

TEST_F(PanelOverRecordedEvents, DynamicRowsComeFromTheListenerElseFromEveryEventListener)
{
    Holder<ChildRowsListener> listener(new ChildRowsListener);
    listener->children = &kDetail;
    open(&kQueriedTable, 0, listener.get());
    // A single entry: the listener was asked once, with the key of the dynamic row.
    EXPECT_EQ(std::vector<std::u16string>{u"dynamic"}, listener->asked);
    auto rows = propertyGridPanelOf(panel.get())->grid().allRows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(u"Detail", rows[0]->name());
    // The listener's answer ends the search, so the query is not sent to the other listeners.
    EXPECT_EQ(0, events->dispatched);
    (void)panel->close();
    panel.reset();

    open(&kQueriedTable, 0);
    // Without a listener the query goes out to the application's event listeners, once.
    EXPECT_EQ(1, events->dispatched);
    EXPECT_EQ(kAppEventRowQuery, events->codes.back());
    // Nobody supplied rows, so the grid is empty, yet opening the panel has succeeded.
    EXPECT_TRUE(propertyGridPanelOf(panel.get())->grid().allRows().empty());
}

TEST_F(PanelOverRecordedEvents, DrawingMeasuresTheTitleThePinButtonFollows)
{
    open(&kTable, kPanelStylePin | kPanelStyleClose);
    PaintRect before;
    // Before the first drawing the title's width is not known, and the pin stands at its rightmost
    // place, beside close.
    ASSERT_TRUE(panel->getButtonRect(kPanelButtonPin, &before));
    RecordingPaintContext paint;
    ASSERT_EQ(S_OK, panel->draw(paint, false));
    PaintRect after;
    ASSERT_TRUE(panel->getButtonRect(kPanelButtonPin, &after));
    // Drawing stores the measured width in the panel, which lets the pin move left to stand behind
    // the title.
    EXPECT_LT(after.left, before.left);
    // "Panel" is 5 characters of the recorder's 7 pixels.
    EXPECT_EQ(5 * RecordingPaintContext::kCharWidth + 23, after.left);
    PaintSize size;
    ASSERT_EQ(S_OK, panel->getSize(&size));
    const PropertyGrid& grid = propertyGridPanelOf(panel.get())->grid();
    // The height is the header, the grid's content and a bottom line of 1, not the 400 given at
    // creation.
    EXPECT_EQ((PaintSize{300, kPanelHeaderHeight + grid.contentHeight() + 1}), size);
}

TEST(PropertyGridPanelFactory, RefusesANullOutAndAMissingTableOrStore)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    // A null place for the result is reported with its own code, E_POINTER, while a missing table
    // or store gives E_INVALIDARG.
    EXPECT_EQ(E_POINTER, createSettingsPanelItem(nullptr, {}, u"P", kPanelNoNameId, 0, &kTable, store.get(), nullptr,
                                                 kTableIdentity));
    Holder<IStackPanel> panel;
    EXPECT_EQ(E_INVALIDARG, createSettingsPanelItem(panel.put(), {}, u"P", kPanelNoNameId, 0, nullptr, store.get(),
                                                    nullptr, kTableIdentity));
    EXPECT_EQ(E_INVALIDARG, createSettingsPanelItem(panel.put(), {}, u"P", kPanelNoNameId, 0, &kTable, nullptr, nullptr,
                                                    kTableIdentity));
    // The refused calls must not leave a half-made panel in the holder.
    EXPECT_EQ(nullptr, panel.get());
    // This makes a panel without table, store or window.
    ASSERT_EQ(S_OK, createPropertyGridItem(panel.put(), {}));
    EXPECT_NE(nullptr, propertyGridPanelOf(panel.get()));
    PaintRect rect;
    // Until create has been called there is no place to set or to read. The two calls report this
    // with different codes.
    EXPECT_EQ(E_UNEXPECTED, panel->setRect(rect));
    EXPECT_EQ(E_FAIL, panel->getRect(&rect));
}

} // namespace
} // namespace vm
