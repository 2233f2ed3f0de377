// The post-process and close-holes controllers: their rows, the press of
// each button told apart by row id, the live counts and the kept store.
#include "applications/app/tools/post_process_panel.h"

#include "applications/app/context/application_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// that returns one.
Holder<IPropertySet> newStore()
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    return store;
}

// Gives a pointer into the descriptor's own rows, or null when no row has the id. The caller must
// not free it.
const ToolPanelRow* findRow(const ToolPanelDescriptor& panel, std::uint32_t id)
{
    for (std::uint32_t i = 0; i < panel.rowCount; ++i)
        if (panel.rows[i].id == id)
            return &panel.rows[i];
    return nullptr;
}

TEST(PostProcessRows, EightRowsInOrderWithoutTheCrashButton)
{
    const ToolPanelDescriptor& panel = postProcessPanelDescriptor();
    EXPECT_TRUE(panel.id == makeGuid("23DBC2E8-08A6-4D5E-8AEC-57FD992461F9"));
    struct Expected {
        std::uint32_t id;
        const char16_t* key;
        const char16_t* label;
    };
    // Listed in the order the panel shows them, which is not the order of the ids: 8205 comes
    // first and 8196 fifth. Rows 8207 and 8202 share a key and differ in id and label.
    const Expected expected[] = {
        {8205, u"mvsPptInspectTopology", u"Inspect Topology"},
        {8207, u"mvsPptClean", u"Clean to new model"},
        {8202, u"mvsPptClean", u"Clean"},
        {8203, u"mvsPptCloseHoles", u"Close holes"},
        {8196, u"mvsPptTargetTrisCount", u"Target triangle count"},
        {8204, u"mvsPptUndercut", u"Undercut"},
        {8206, u"mvsPptduplicate", u"Duplicate"},
        {8209, u"mvsPptUnwrapCheck", u"Unwrap Check"},
    };
    // Must be an ASSERT: the loop runs to panel.rowCount and indexes expected with it, so a longer
    // panel would read past the end of the array.
    ASSERT_EQ(std::size(expected), panel.rowCount);
    for (std::uint32_t i = 0; i < panel.rowCount; ++i) {
        const ToolPanelRow& row = panel.rows[i];
        EXPECT_EQ(expected[i].id, row.id) << i;
        // Wrapping one side in a string compares the text; two bare char16_t pointers would be
        // compared by address.
        EXPECT_EQ(std::u16string(expected[i].key), row.key) << i;
        EXPECT_EQ(std::u16string(expected[i].label), row.label) << i;
        // The one row that holds a number. The others are buttons and must also have a caption,
        // whose wording is not checked here.
        if (row.id == 8196) {
            EXPECT_EQ(ToolPanelRowKind::Integer, row.kind);
            EXPECT_EQ(1000000000, row.maximum);
            EXPECT_EQ(std::u16string(u"1000000"), row.defaultValue);
        } else {
            EXPECT_EQ(ToolPanelRowKind::Button, row.kind) << row.id;
            EXPECT_EQ(2, row.minimum) << row.id;
            ASSERT_NE(nullptr, row.caption) << row.id;
        }
        EXPECT_NE(std::u16string(u"mvsPptHardCrash"), row.key);
    }
    // The loop rules the row out by its key, this line by its id.
    EXPECT_EQ(nullptr, findRow(panel, 8208));
}

TEST(CloseHolesRows, TheHoleLimitAndTheButton)
{
    const ToolPanelDescriptor& panel = closeHolesPanelDescriptor();
    EXPECT_TRUE(panel.id == makeGuid("867F98DA-DFBA-4512-B2C1-4EC630745C3A"));
    ASSERT_EQ(2u, panel.rowCount);
    const ToolPanelRow& limit = panel.rows[0];
    EXPECT_EQ(8192u, limit.id);
    EXPECT_EQ(ToolPanelRowKind::Integer, limit.kind);
    EXPECT_EQ(std::u16string(u"Maximal hole size"), limit.label);
    EXPECT_EQ(std::u16string(u"chtpMaxEdgesCount"), limit.key);
    // The limit runs from 3 to 1000000. The default of 1024 is also what the post-process panel's
    // own close-holes button passes on over an empty store, as the dispatch test's "close 1024"
    // shows.
    EXPECT_EQ(3, limit.minimum);
    EXPECT_EQ(1000000, limit.maximum);
    EXPECT_EQ(std::u16string(u"1024"), limit.defaultValue);
    const ToolPanelRow& press = panel.rows[1];
    EXPECT_EQ(8193u, press.id);
    EXPECT_EQ(ToolPanelRowKind::Button, press.kind);
    EXPECT_EQ(std::u16string(u"Close holes"), press.label);
    EXPECT_EQ(std::u16string(u"chtpCloseHoles"), press.key);
}

// Each action writes its name (and value) into the calls.
PostProcessPanel::Actions recordingActions(std::vector<std::string>& calls)
{
    // The lambdas hold a reference to the caller's vector, so the vector must outlive any panel
    // that was given these actions.
    PostProcessPanel::Actions a;
    a.clean = [&calls](std::int32_t mode) {
        calls.push_back("clean " + std::to_string(mode));
        return S_OK;
    };
    a.closeHoles = [&calls](std::int32_t edges) {
        calls.push_back("close " + std::to_string(edges));
        return S_OK;
    };
    a.undercut = [&calls] {
        calls.push_back("undercut");
        return S_OK;
    };
    a.checkTopology = [&calls] {
        calls.push_back("topology");
        return S_OK;
    };
    a.duplicate = [&calls] {
        calls.push_back("duplicate");
        return S_OK;
    };
    a.unwrapCheck = [&calls] {
        calls.push_back("unwrap check");
        // The one action that fails, so that a test can tell a result handed through from a fixed
        // S_OK.
        return E_ABORT;
    };
    return a;
}

TEST(PostProcessPanelDispatch, EachButtonStartsItsOwnJobByRowId)
{
    // Declared before the panel and so destroyed after it, since the panel's actions write into
    // it.
    std::vector<std::string> calls;
    PostProcessPanel panel;
    // The temporary Holder from newStore is gone at the end of this statement, so the presses
    // below rely on the panel having its own reference to the store.
    ASSERT_EQ(S_OK, panel.init(newStore().get(), recordingActions(calls)));
    struct Case {
        std::uint32_t rowId;
        const char16_t* key;
        const char* call; // null: nothing starts
        HRESULT result;
    };
    // The last three rows start nothing. An id without an action gives S_FALSE, but a null key
    // gives S_OK even with id 8207, which otherwise starts "clean 1", so the key is checked before
    // the id.
    const Case cases[] = {
        // The two clean rows share their key: only the id tells them apart.
        {8202, u"mvsPptClean", "clean 0", S_OK},
        {8207, u"mvsPptClean", "clean 1", S_OK},
        {8203, u"mvsPptCloseHoles", "close 1024", S_OK},
        {8204, u"mvsPptUndercut", "undercut", S_OK},
        {8205, u"mvsPptInspectTopology", "topology", S_OK},
        {8206, u"mvsPptduplicate", "duplicate", S_OK},
        {8209, u"mvsPptUnwrapCheck", "unwrap check", E_ABORT},
        // The start's result is the press's result.
        {8196, u"mvsPptTargetTrisCount", nullptr, S_FALSE},
        {8208, u"mvsPptHardCrash", nullptr, S_FALSE},
        {8207, nullptr, nullptr, S_OK},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so a size of 1 below means this press ran exactly one action.
        calls.clear();
        EXPECT_EQ(c.result, panel.dispatchModelTool(c.key, c.rowId)) << c.rowId;
        if (c.call) {
            ASSERT_EQ(1u, calls.size()) << c.rowId;
            EXPECT_EQ(c.call, calls[0]);
        } else {
            EXPECT_TRUE(calls.empty()) << c.rowId;
        }
    }
    // A panel accepts an empty set of actions; the lack shows at the press, which returns
    // E_NOTIMPL.
    PostProcessPanel bare;
    ASSERT_EQ(S_OK, bare.init(newStore().get(), {}));
    EXPECT_EQ(E_NOTIMPL, bare.dispatchModelTool(u"mvsPptClean", 8202));
}

TEST(ModelToolPanels, LiveCountsFollowTheControllersThatInitialised)
{
    const std::uint32_t panels = PostProcessPanel::liveCount();
    const std::uint32_t listeners = CloseHolesToolListener::liveCount();
    {
        // Neither construction nor a refused init counts. Both objects are still alive when the
        // counts are compared below, so it is the successful init that adds one.
        PostProcessPanel unbound;
        EXPECT_EQ(E_UNEXPECTED, unbound.init(nullptr, {}));
        CloseHolesToolListener unboundListener;
        EXPECT_EQ(E_UNEXPECTED, unboundListener.init(nullptr, {}));
        EXPECT_EQ(panels, PostProcessPanel::liveCount());
        EXPECT_EQ(listeners, CloseHolesToolListener::liveCount());
        // Held by pointer so that reset can destroy the panel in the middle of the block, while
        // the listener lives on.
        auto panel = std::make_unique<PostProcessPanel>();
        ASSERT_EQ(S_OK, panel->init(newStore().get(), {}));
        // A second init counts once.
        ASSERT_EQ(S_OK, panel->init(newStore().get(), {}));
        auto listener = std::make_unique<CloseHolesToolListener>();
        ASSERT_EQ(S_OK, listener->init(newStore().get(), {}));
        // Up by one after three calls to init on two panels: one was refused, and the other two
        // were made on the same object.
        EXPECT_EQ(panels + 1, PostProcessPanel::liveCount());
        EXPECT_EQ(listeners + 1, CloseHolesToolListener::liveCount());
        // Destroying the panel lowers the panels' count and leaves the listeners' count as it was.
        panel.reset();
        EXPECT_EQ(panels, PostProcessPanel::liveCount());
        EXPECT_EQ(listeners + 1, CloseHolesToolListener::liveCount());
    }
    // Two listeners have been destroyed by now, but one of them never initialised. The count is
    // back at its start and not one below it, so the destructor subtracts only for a listener that
    // was counted.
    EXPECT_EQ(listeners, CloseHolesToolListener::liveCount());
}

TEST(ModelToolPanels, TheKeptStoreFollowsOnlyItsOwnReplacement)
{
    const Holder<IPropertySet> held = newStore();
    const Holder<IPropertySet> other = newStore();
    const Holder<IPropertySet> replacement = newStore();
    PostProcessPanel panel;
    CloseHolesToolListener listener;
    Holder<IPropertySet> got;
    // Before init there is no store to hand out, which is E_FAIL; a null output pointer after init
    // is E_POINTER.
    EXPECT_EQ(E_FAIL, panel.getSettingsStore(got.put()));
    EXPECT_EQ(E_FAIL, listener.getSettingsStore(got.put()));
    ASSERT_EQ(S_OK, panel.init(held.get(), {}));
    ASSERT_EQ(S_OK, listener.init(held.get(), {}));
    EXPECT_EQ(E_POINTER, panel.getSettingsStore(nullptr));
    EXPECT_EQ(E_POINTER, listener.getSettingsStore(nullptr));

    // `current` is the store the event says is being replaced, and `expected` the one both
    // controllers must keep afterwards.
    struct Step {
        std::uint32_t code;
        IPropertySet* current;
        IPropertySet* expected;
    };
    // The steps build on each other and must stay in this order. The first two leave `held` in
    // place, the third matches it and swaps in `replacement`, and the fourth names `held` again
    // when neither controller keeps it any more.
    const Step steps[] = {
        {kAppEventUserSettingsReplaced, other.get(), held.get()}, // not ours
        {0x5500, held.get(), held.get()}, // another event
        {kAppEventUserSettingsReplaced, held.get(), replacement.get()},
        {kAppEventUserSettingsReplaced, held.get(), replacement.get()}, // the old one is gone
    };
    for (const Step& s : steps) {
        SettingsReplacement data{s.current, replacement.get()};
        bool handled = true;
        panel.onAppEvent(s.code, &data, &handled);
        EXPECT_FALSE(handled);
        // Set back to true because the panel's call has just cleared it; otherwise the check would
        // say nothing about the listener.
        handled = true;
        listener.onNotification(s.code, &data, &handled);
        EXPECT_FALSE(handled);
        ASSERT_EQ(S_OK, panel.getSettingsStore(got.put()));
        EXPECT_EQ(s.expected, got.get());
        ASSERT_EQ(S_OK, listener.getSettingsStore(got.put()));
        EXPECT_EQ(s.expected, got.get());
    }
    bool handled = true;
    // The event may come without data: the panel must not read through the null pointer, and still
    // reports the event as not handled.
    panel.onAppEvent(kAppEventUserSettingsReplaced, nullptr, &handled);
    EXPECT_FALSE(handled);
}

TEST(CloseHolesToolListener, OnlyItsButtonWithASenderRunsTheActionOverTheKeptStore)
{
    const Holder<IPropertySet> store = newStore();
    // Records the store's address, so the check below can tell the kept store itself from a copy
    // with equal values.
    std::vector<IPropertySet*> runs;
    CloseHolesToolListener listener;
    ASSERT_EQ(S_OK, listener.init(store.get(), [&runs](IPropertySet* s) {
        runs.push_back(s);
        return S_OK;
    }));
    // Both conditions are needed. This call has the right row but no sender, and the next has a
    // sender but the row of the hole limit.
    EXPECT_EQ(S_FALSE, listener.onAction(false, 8193));
    EXPECT_EQ(S_FALSE, listener.onAction(true, 8192));
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(S_OK, listener.onAction(true, 8193));
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(store.get(), runs[0]);
    // Starts as true to show that onQuery writes false through the pointer as well as returning
    // it.
    bool flag = true;
    EXPECT_FALSE(listener.onQuery(&flag));
    EXPECT_FALSE(flag);
    // The same ids as in the two descriptors checked above, which ties each controller to its
    // panel.
    EXPECT_TRUE(CloseHolesToolListener::toolId() == makeGuid("867F98DA-DFBA-4512-B2C1-4EC630745C3A"));
    EXPECT_TRUE(PostProcessPanel::panelId() == makeGuid("23DBC2E8-08A6-4D5E-8AEC-57FD992461F9"));
}

} // namespace
} // namespace vm
