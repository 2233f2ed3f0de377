// The categorized input list over the project tree: its Display commands
// and their check marks, a row's activation into the selection panel, the
// refresh timer of a running job with the busy indicator, and the events
// that close the selection panel and renew the rows.
#include "applications/frame/tree/input_list_view.h"

#include "applications/app/context/model_tool_coordinates.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/document/component/component.h"
#include "applications/frame/tree/input_group_item.h"
#include "applications/frame/tree/tests/tree_test_support.h"
#include "applications/ui/settings/settings_row_table.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using namespace tree_testing;

// A row with a settings panel: the content handed in, or `failure`.
class PanelRow final : public TreeItemObject<PanelRow, TreeItemBase, ITreeRowPanelProvider> {
public:
    // On failure the out parameters stay untouched, so a caller may read them only after a success
    // code. On success the sink is null, meaning the row hands over a store and a table but no
    // listener.
    HRESULT getRowPanel(std::int32_t, IPropertySet** store, IPanelListener** sink,
                        const SettingsRowTable** table) override
    {
        if (FAILED(failure))
            return failure;
        *sink = nullptr;
        *table = rows;
        return Holder<IPropertySet>(values).copyTo(store);
    }
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t, std::int32_t line) override
    {
        drawItemName(context, x, y, line, u"panel row");
    }
    void drawValue(std::int32_t, std::int32_t, TreePaintContext*, std::int32_t, std::int32_t) override {}

    // S_OK makes the row offer its panel; a test sets an error code here to get a row that has a
    // provider which fails.
    HRESULT failure = S_OK;
    // Raw pointer that the row does not own: the test's own holder has to keep the property set
    // alive as long as the row may be asked for its panel.
    IPropertySet* values = nullptr;
    const SettingsRowTable* rows = nullptr;
};

// A tree walk's action and filter as a tree-select event carries them.
class WalkAction final : public ComObject<WalkAction, ITask, ITreeItemAction> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    HRESULT applyToItem(bool*, ITreeItem*) override { return S_OK; }
};
class WalkFilter final : public ComObject<WalkFilter, ITask, ITreeItemFilter> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    HRESULT matchItem(bool*, bool*, ITreeItem*) override { return S_OK; }
};
// Implements ITask alone, so a search for a tree action or a tree filter on it finds nothing.
class PlainTask final : public ComObject<PlainTask, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
};

class FakePanels final : public InputListPanels {
public:
    // Counts and records each attempt, even one that fails; only `shown` depends on the result.
    // The table and store are kept as bare pointers for identity checks.
    HRESULT openSelectionPanel(const SettingsRowTable* table, IPropertySet* store, IPanelListener*) override
    {
        ++opened;
        openedTable = table;
        openedStore = store;
        shown = SUCCEEDED(openResult);
        return openResult;
    }
    // Counts the call even when no panel is shown, and then answers S_FALSE. A test that wants to
    // see a real close therefore sets `shown` first.
    HRESULT closeSelectionPanel() override
    {
        ++closed;
        const bool was = shown;
        shown = false;
        return was ? S_OK : S_FALSE;
    }

    int opened = 0;
    int closed = 0;
    bool shown = false;
    HRESULT openResult = S_OK;
    const SettingsRowTable* openedTable = nullptr;
    IPropertySet* openedStore = nullptr;
};

class FakeBar final : public BusyBar {
public:
    void start() override { running_ = true; }
    void stopRunning() override { running_ = false; }
    bool running() const override { return running_; }

private:
    bool running_ = false;
};

// The members are built in declaration order and `list` takes references to `tree`, `client` and
// `window`, so it has to stay last; it is then also destroyed first. `setup`, `timers` and
// `context` come from the base fixture.
class InputListViewTest : public TreeFixture {
protected:
    // The base set-up runs first because building the tree uses what it prepares. A failed ASSERT
    // here keeps the test body from running, so the tests can rely on a root being there.
    void SetUp() override
    {
        TreeFixture::SetUp();
        client.setBusyIndicator(&timers, &bar);
        ASSERT_EQ(S_OK, tree.buildProjectTree());
    }
    void TearDown() override
    {
        // The list's timers stop and the client lets go of `timers` and `bar` before the base
        // fixture tears down.
        list.stopTimers();
        client.setBusyIndicator(nullptr, nullptr);
        TreeFixture::TearDown();
    }
    // Runs the list's activation of `item` with a counting default.
    HRESULT activate(ITreeItem* item, HRESULT defaultResult = S_OK)
    {
        // The counter shows whether the default activation ran, and the chosen result shows
        // whether the list passes it on or replaces it.
        return list.activateItem(item, -1, [this, defaultResult] {
            ++defaults;
            return defaultResult;
        });
    }

    FakeWindow window;
    ClientWindow client;
    FakeBar bar;
    FakePanels panels;
    // The list's panel callback reads this flag whenever it is called, so a test can take the
    // panels away after the list was built.
    bool withPanels = true;
    ProjectTree tree{setup, timers, window};
    InputListView list{tree, client, timers, window,
                       [this]() -> InputListPanels* { return withPanels ? &panels : nullptr; }};
    int defaults = 0;
};

TEST_F(InputListViewTest, DisplayCommandsSetTheOptionsAndCheckTheirElements)
{
    // The starting state: categorizing on and sorting by index, each with its check mark.
    EXPECT_EQ(1u, list.categorizeOption());
    EXPECT_EQ(0u, list.sortOption());
    EXPECT_EQ(1, list.commandState(kInputListCategorizeCommand).checked);
    EXPECT_EQ(1, list.commandState(kInputListSortIndexCommand).checked);
    EXPECT_EQ(0, list.commandState(kInputListSortNameCommand).checked);

    // The command toggles: 1 becomes 0, then 1 again. Turning the option off removes the check
    // mark but leaves the command enabled, or it could not be turned on again.
    ASSERT_EQ(S_OK, list.onCommand(kInputListCategorizeCommand));
    EXPECT_EQ(0u, list.categorizeOption());
    EXPECT_EQ(0, list.commandState(kInputListCategorizeCommand).checked);
    EXPECT_TRUE(list.commandState(kInputListCategorizeCommand).enabled);
    ASSERT_EQ(S_OK, list.onCommand(kInputListCategorizeCommand));
    EXPECT_EQ(1u, list.categorizeOption());

    // The order makes each command change the option, from 0 to 2, then 1, then 0. Ending at 0
    // also gives the later check on refused commands its expected value.
    const struct {
        std::uint32_t command;
        std::uint32_t sort;
    } kSorts[] = {{kInputListSortFeaturesCommand, 2}, {kInputListSortNameCommand, 1}, {kInputListSortIndexCommand, 0}};
    for (const auto& c : kSorts) {
        ASSERT_EQ(S_OK, list.onCommand(c.command));
        EXPECT_EQ(c.sort, list.sortOption());
        // Walks the whole range of sort commands, which needs their ids to be consecutive with
        // index first and features last. After the name command, for example, only that id may
        // report 1; the others must report 0.
        for (std::uint32_t id = kInputListSortIndexCommand; id <= kInputListSortFeaturesCommand; ++id)
            EXPECT_EQ(id == c.command ? 1 : 0, list.commandState(id).checked) << id;
    }
    // One above the highest and one below the lowest command: both ends of the range are refused
    // and the sort option keeps its value.
    EXPECT_EQ(E_INVALIDARG, list.onCommand(kInputListSortFeaturesCommand + 1));
    EXPECT_EQ(E_INVALIDARG, list.onCommand(kInputListCategorizeCommand - 1));
    EXPECT_EQ(0u, list.sortOption());
    EXPECT_FALSE(list.commandState(kInputListSortFeaturesCommand + 1).enabled);

    // The kinds of view the list suggests for another pane.
    EXPECT_EQ(0u, InputListView::companionViewType(0));
    // Only 1 and 2 have a companion, 9 and 10; the neighbours 0 and 3 on both sides give 0.
    EXPECT_EQ(9u, InputListView::companionViewType(1));
    EXPECT_EQ(10u, InputListView::companionViewType(2));
    EXPECT_EQ(0u, InputListView::companionViewType(3));
}

TEST_F(InputListViewTest, ARowWithAPanelOpensItAsTheSelectionPanel)
{
    Holder<IPropertySet> values;
    ASSERT_EQ(S_OK, createPropertySet(values.put()));
    // Left empty because only its address is compared.
    static const SettingsRowTable kRows{};
    Holder<ITreeItem> row;
    // The extra parentheses keep the macro from splitting its argument at the comma in the
    // template list.
    ASSERT_EQ(S_OK, (createObject<ITreeItem, PanelRow>(row.put())));
    auto* panelRow = static_cast<PanelRow*>(row.get());
    panelRow->values = values.get();
    panelRow->rows = &kRows;

    // S_FALSE differs from the S_OK that the fake panels return, so this proves that after a
    // successful opening the caller gets the default's result.
    EXPECT_EQ(S_FALSE, activate(row.get(), S_FALSE)) << "the default activation's result";
    EXPECT_EQ(1, panels.opened);
    EXPECT_EQ(&kRows, panels.openedTable);
    EXPECT_EQ(values.get(), panels.openedStore);
    EXPECT_EQ(0, panels.closed);
    EXPECT_EQ(1, defaults);

    // A panel that cannot be opened: its failure, after the default ran.
    panels.openResult = E_OUTOFMEMORY;
    // The default returns S_OK here, yet the panel's error is what comes back; the count of 2
    // shows that the default was not skipped.
    EXPECT_EQ(E_OUTOFMEMORY, activate(row.get()));
    EXPECT_EQ(2, defaults);
}

TEST_F(InputListViewTest, ARowWithoutAPanelClosesTheSelectionPanel)
{
    Holder<FakeEntry> a = add(u"a");
    // Turns the added entry into a row. The root then has three children, with the component's row
    // at index 2.
    ASSERT_EQ(S_OK, tree.syncComponentRows());
    ASSERT_EQ(3, tree.root()->getChildCount());
    Holder<ITreeItem> failing;
    ASSERT_EQ(S_OK, (createObject<ITreeItem, PanelRow>(failing.put())));
    static_cast<PanelRow*>(failing.get())->failure = E_FAIL;

    // The inputs row (its panel not there yet), a component row (no panel
    // provider) and a provider that fails: each closes the panel.
    ITreeItem* const rows[] = {childAt(tree.root(), 0).get(), childAt(tree.root(), 2).get(), failing.get()};
    for (ITreeItem* row : rows) {
        // Set again on each pass, since the previous pass cleared it; otherwise the check that the
        // panel is gone would hold without any close.
        panels.shown = true;
        const int before = panels.closed;
        EXPECT_EQ(S_OK, activate(row));
        EXPECT_EQ(before + 1, panels.closed);
        EXPECT_FALSE(panels.shown);
    }
    EXPECT_EQ(0, panels.opened);
    EXPECT_EQ(3, defaults);

    // No row: E_FAIL and nothing runs. No main window: only the default.
    EXPECT_EQ(E_FAIL, activate(nullptr));
    EXPECT_EQ(3, defaults);
    // The callback now returns null. The default count goes from 3 to 4 while the close count
    // stays at the 3 reached in the loop. `rows[0]` is a plain pointer into the tree, so the tree
    // must not be rebuilt before this use.
    withPanels = false;
    EXPECT_EQ(S_OK, activate(rows[0]));
    EXPECT_EQ(4, defaults);
    EXPECT_EQ(3, panels.closed);
}

TEST_F(InputListViewTest, AnInputsRowLeavesTheSelectionPanelAlone)
{
    Holder<ITreeItem> inputs;
    // This row is built directly on an application host, unlike the first row of the fixture's
    // tree, which closes the panel in the test above. It neither opens nor closes anything, and
    // the default still runs once.
    ASSERT_EQ(S_OK, createInputsRootItem(inputs.put(), createAppInputTreeHost(*context, nullptr)));
    panels.shown = true;
    EXPECT_EQ(S_OK, activate(inputs.get()));
    EXPECT_EQ(0, panels.closed);
    EXPECT_EQ(0, panels.opened);
    EXPECT_TRUE(panels.shown);
    EXPECT_EQ(1, defaults);
}

// The inputs group row shows the georeference icon while the current
// component is georeferenced.
TEST_F(InputListViewTest, AGeoreferencedCurrentComponentShowsTheGroupsGeoreferenceIcon)
{
    // One host serves the whole test, so the levels 0, 0 and 3 show that it reads the current
    // component at each call and does not keep the value from its creation.
    const std::shared_ptr<IInputTreeHost> host = createAppInputTreeHost(*context, nullptr);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->georeferenceLevel(), 0) << "no component";
    Holder<FakeEntry> entry = add(u"chunk");
    ASSERT_EQ(S_OK, context->setCurrentComponent(entry.get()));
    EXPECT_EQ(host->georeferenceLevel(), 0);
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, entry->getComponent(component.put()));
    // Adds the one flag to those already set, so nothing else about the component changes.
    component->setFlags(component->getFlags() | kComponentFlagGeoreferenced);
    EXPECT_EQ(host->georeferenceLevel(), 3);

    Holder<ITreeItem> inputs;
    ASSERT_EQ(S_OK, createInputsRootItem(inputs.put(), host));
    // `group` is a plain pointer to the object that `inputs` holds, so `inputs` has to outlive it.
    IInputGroupItem* group = borrowInterface<IInputGroupItem>(inputs.get());
    ASSERT_NE(group, nullptr);
    const std::vector<InputTreeIcon> icons = group->rowIcons(-1);
    // An ASSERT, since the next check reads the first element.
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0], (InputTreeIcon{kInputGlyphGeoreferenced, kInputIconPlain, 167}));
}

TEST_F(InputListViewTest, TheRefreshTimerRunsWhileTheListedJobRuns)
{
    // A begin event is matched by its first word and an end event by its second. This record has
    // another job in both, so it serves for either event.
    std::uint32_t other[2] = {0x20000, 0x20000};
    ASSERT_EQ(S_OK, list.onAppEvent(kAppEventProcessingBegins, other));
    ASSERT_EQ(S_OK, list.onAppEvent(kAppEventProcessingBegins, nullptr));
    EXPECT_FALSE(list.refreshTimerRunning()) << "another job, or none";
    EXPECT_FALSE(client.busyTimerPending());

    std::uint32_t begins[2] = {kInputListRefreshedJob, 0};
    ASSERT_EQ(S_OK, list.onAppEvent(kAppEventProcessingBegins, begins));
    EXPECT_TRUE(list.refreshTimerRunning());
    EXPECT_TRUE(client.busyTimerPending());
    // Taken after the first begin, when the refresh timer and the busy timer are both pending. The
    // same count after a second begin shows that neither was added twice.
    const std::size_t running = timers.activeTimers();
    ASSERT_EQ(S_OK, list.onAppEvent(kAppEventProcessingBegins, begins));
    EXPECT_EQ(running, timers.activeTimers()) << "a second begin replaces the timer";

    // Each tick repaints; the busy bar shows once its delay passed.
    const int painted = window.invalidations;
    // One interval gives one repaint. The following wait for the busy delay has to add exactly two
    // more, three in all, so changing either constant can change the expected count.
    timers.advance(kInputListRefreshIntervalMs);
    EXPECT_EQ(painted + 1, window.invalidations);
    timers.advance(ClientWindow::kBusyDelayMs);
    EXPECT_TRUE(client.busyIndicatorShown());
    EXPECT_EQ(painted + 3, window.invalidations);

    // Processing ends for another job: the timer runs on.
    ASSERT_EQ(S_FALSE, list.onAppEvent(kAppEventProcessingEnds, other));
    EXPECT_TRUE(list.refreshTimerRunning());
    // The listed job is in the second word only, the place an end event is matched by. End events
    // answer S_FALSE even when they stop the timer, whereas begin events answer S_OK.
    std::uint32_t ends[2] = {0, kInputListRefreshedJob};
    ASSERT_EQ(S_FALSE, list.onAppEvent(kAppEventProcessingEnds, ends));
    EXPECT_FALSE(list.refreshTimerRunning());
    EXPECT_FALSE(client.busyIndicatorShown());
    const int stopped = window.invalidations;
    // Ten intervals without a repaint show that the timer itself is gone, beyond what the running
    // flag reports.
    timers.advance(10 * kInputListRefreshIntervalMs);
    EXPECT_EQ(stopped, window.invalidations);
}

TEST_F(InputListViewTest, ShutdownAndANewProjectCloseTheSelectionPanel)
{
    add(u"a");
    // No explicit sync is made here: the event itself has to bring in the new component's row,
    // giving three children.
    ASSERT_EQ(S_OK, list.onAppEvent(kAppEventComponentAdded, nullptr));
    ASSERT_EQ(3, tree.root()->getChildCount());
    EXPECT_EQ(u"Project", treeItemTitle(tree.root()));
    EXPECT_EQ(u"Inputs", treeItemTitle(childAt(tree.root(), 0).get()));

    panels.shown = true;
    // Holding the old root keeps its memory in use, so the new root cannot get the same address
    // and the pointer comparison below means something.
    const Holder<ITreeItem> before(tree.root());
    ASSERT_EQ(S_OK, list.onAppEvent(kAppEventNewProjectReady, nullptr));
    EXPECT_EQ(1, panels.closed);
    ASSERT_NE(nullptr, tree.root());
    EXPECT_NE(before.get(), tree.root()) << "a new root";
    // The component is still in the project, so the rebuilt tree has its row again without another
    // added event.
    EXPECT_EQ(3, tree.root()->getChildCount());

    // Codes the list does not know change nothing; 0x50A0 repaints.
    const int painted = window.invalidations;
    // An unknown code still answers S_OK, so the result alone does not tell whether an event was
    // handled; the repaint count does.
    EXPECT_EQ(S_OK, list.onAppEvent(0x5001, nullptr));
    EXPECT_EQ(painted, window.invalidations);
    EXPECT_EQ(S_OK, list.onAppEvent(kAppEventComponentCacheInvalid, nullptr));
    EXPECT_EQ(painted + 1, window.invalidations);

    panels.shown = true;
    // Closes the panel a second time, then drops the root and clears what the window shows. Code
    // that runs after this event has to expect a null root.
    ASSERT_EQ(S_OK, list.onAppEvent(kAppEventShuttingDown, nullptr));
    EXPECT_EQ(2, panels.closed);
    EXPECT_EQ(nullptr, tree.root());
    EXPECT_EQ(nullptr, window.shown);
}

TEST_F(InputListViewTest, ATreeSelectEventWalksTheTreeWithItsActionAndFilter)
{
    Holder<ITask> action;
    Holder<ITask> filter;
    Holder<ITask> plain;
    ASSERT_EQ(S_OK, (createObject<ITask, WalkAction>(action.put())));
    ASSERT_EQ(S_OK, (createObject<ITask, WalkFilter>(filter.put())));
    ASSERT_EQ(S_OK, (createObject<ITask, PlainTask>(plain.put())));
    std::vector<std::pair<IUnknown*, IUnknown*>> walks;
    // Stands in for the real walk and records its arguments. The filter comes first here, while
    // the record below lists the action first.
    list.setTreeVisit([&walks](ITreeItemFilter* f, ITreeItemAction* a) {
        walks.emplace_back(f, a);
        return S_OK;
    });

    TreeSelectRecord record{action.get(), filter.get(), -2};
    EXPECT_EQ(S_OK, list.onAppEvent(kAppEventTreeSelect, &record));
    ASSERT_EQ(1u, walks.size());
    // The object has a separate IUnknown base for each interface, at different addresses. The
    // casts go through the concrete class to the filter interface, to reach the same base that the
    // recorded pointer was converted to.
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<ITreeItemFilter*>(static_cast<WalkFilter*>(filter.get()))),
              walks[0].first);
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<ITreeItemAction*>(static_cast<WalkAction*>(action.get()))),
              walks[0].second);

    // Tasks that are no tree walk, a missing selector or no data: no walk.
    const TreeSelectRecord refused[] = {
        {plain.get(), filter.get(), -2}, {action.get(), plain.get(), -2}, {action.get(), nullptr, -2}};
    for (const TreeSelectRecord& wrong : refused) {
        // The event takes its data as a pointer to non-const, so each constant record is copied
        // first.
        TreeSelectRecord copy = wrong;
        EXPECT_EQ(S_FALSE, list.onAppEvent(kAppEventTreeSelect, &copy));
    }
    // Missing data answers S_OK, unlike an unsuitable record, which answers S_FALSE. The count of
    // 1 is still the walk from the first event.
    EXPECT_EQ(S_OK, list.onAppEvent(kAppEventTreeSelect, nullptr));
    EXPECT_EQ(1u, walks.size());
}

} // namespace
} // namespace vm
