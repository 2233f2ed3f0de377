// The post-process and close-holes tools in the settings stack: their rows
// as settings tables headed by the tools' identities, and the panel owners
// routing presses, close requests and replaced stores to the controllers.
#include "applications/ui/panels/post_process_tool_panels.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/testing/one_part_model.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/tests/tool_panel_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// Checks the row tables of two settings tools, then calls their panel owners straight through the
// listener interface, and last runs both toggle commands against a fake host. The owners get plain
// callbacks that append to local vectors, so the tests can compare which row, mode or panel type
// came through and in what order. Controller lifetimes are checked through live counts set against
// a baseline taken at the start, not against zero. Row texts are compared through text(), which
// turns a null string into an empty one.
std::u16string text(const RowText& t) { return t.text() ? std::u16string(t.text()) : std::u16string(); }

// A failed creation is reported with EXPECT because the ASSERT macros return without a value and
// so do not fit a function that returns one. The caller then goes on with whatever the holder
// contains.
Holder<IPropertySet> newStore()
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    return store;
}

TEST(PostProcessToolRowsTest, BothToolsRowsBecomeSettingsTablesHeadedByTheirIdentities)
{
    const SettingsRowTable* post = postProcessRowTable();
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(post->identity, kPostProcessToolRows);
    // The count has to stop the test when it is wrong, since the loop below indexes rows up to it.
    ASSERT_EQ(8u, post->count);
    for (std::uint32_t i = 0; i < post->count; ++i) {
        const SettingsRow& row = post->rows[i];
        EXPECT_NE(8208u, row.rowId);
        // Id 8196 is the one row allowed to be a number; a row with another id has to be a
        // captioned button.
        if (row.rowId == 8196) {
            EXPECT_EQ(kRowUnsignedInteger, row.type);
            EXPECT_EQ(1000000000, row.maximum.integer);
            // The bounds are integers but the default is held as text, so it is compared digit by
            // digit as a string.
            EXPECT_EQ(u"1000000", text(row.defaultValue));
        } else {
            EXPECT_EQ(kRowCommandButton, row.type) << row.rowId;
            EXPECT_EQ(2, row.minimum.integer) << row.rowId;
            EXPECT_FALSE(text(row.defaultValue).empty()) << "a button shows its caption: " << row.rowId;
        }
    }
    const SettingsRowTable* holes = closeHolesRowTable();
    ASSERT_NE(holes, nullptr);
    EXPECT_EQ(holes->identity, kCloseHolesToolRows);
    // Guards the fixed indexes 0 and 1 used below.
    ASSERT_EQ(2u, holes->count);
    EXPECT_EQ(8192u, holes->rows[0].rowId);
    EXPECT_EQ(kRowUnsignedInteger, holes->rows[0].type);
    EXPECT_EQ(3, holes->rows[0].minimum.integer);
    EXPECT_EQ(1000000, holes->rows[0].maximum.integer);
    EXPECT_EQ(u"1024", text(holes->rows[0].defaultValue));
    EXPECT_EQ(8193u, holes->rows[1].rowId);
    EXPECT_EQ(kRowCommandButton, holes->rows[1].type);
    EXPECT_EQ(u"Close holes", text(holes->rows[1].defaultValue));
}

TEST(PostProcessToolOwnersTest, PressesCloseRequestsAndReplacedStoresReachTheControllers)
{
    // The callbacks capture both vectors by reference. They are declared ahead of the owners, so
    // they are destroyed after them even when an ASSERT leaves the test early.
    std::vector<std::string> calls;
    std::vector<std::int32_t> closed;
    auto close = [&closed](std::int32_t type) {
        closed.push_back(type);
        return S_OK;
    };
    PostProcessPanel::Actions actions;
    // Only this action is filled in, because the two post-process rows pressed below both lead to
    // it.
    actions.clean = [&calls](std::int32_t mode) {
        calls.push_back("clean " + std::to_string(mode));
        return S_OK;
    };
    const Holder<IPropertySet> store = newStore();
    const std::uint32_t openPanels = PostProcessPanel::liveCount();
    const std::uint32_t openListeners = CloseHolesToolListener::liveCount();
    Holder<IPanelListener> post;
    Holder<IPanelListener> holes;
    // An owner without a store is refused. The live count checked further down is just one above
    // the baseline, so the refused attempt must leave no panel behind.
    EXPECT_EQ(E_UNEXPECTED, createPostProcessPanelOwner(post.put(), nullptr, actions, close));
    ASSERT_EQ(S_OK, createPostProcessPanelOwner(post.put(), store.get(), actions, close));
    IPropertySet* ran = nullptr;
    ASSERT_EQ(S_OK, createCloseHolesPanelOwner(
                        holes.put(), store.get(),
                        [&ran](IPropertySet* s) {
                            ran = s;
                            return S_OK;
                        },
                        close));
    EXPECT_EQ(openPanels + 1, PostProcessPanel::liveCount());
    EXPECT_EQ(openListeners + 1, CloseHolesToolListener::liveCount());

    // Both presses pass the same key, so the row id is what picks the mode: 8207 gives 1 and 8202
    // gives 0.
    EXPECT_EQ(S_OK, post->onRowChanged(u"mvsPptClean", 8207));
    EXPECT_EQ(S_OK, post->onRowChanged(u"mvsPptClean", 8202));
    EXPECT_EQ((std::vector<std::string>{"clean 1", "clean 0"}), calls);
    // Editing the number row is answered with S_FALSE and starts nothing; the hole closing runs on
    // the button row 8193 and gets the very store the owner was created with.
    EXPECT_EQ(S_FALSE, holes->onRowChanged(u"chtpMaxEdgesCount", 8192));
    EXPECT_EQ(nullptr, ran);
    EXPECT_EQ(S_OK, holes->onRowChanged(u"chtpCloseHoles", 8193));
    EXPECT_EQ(store.get(), ran);

    // A null key with row 0 is the request to close. Each owner answers it with its own panel
    // type, 4718 for the post-process panel and 4719 for the close-holes panel.
    EXPECT_EQ(S_OK, post->onRowChanged(nullptr, 0));
    EXPECT_EQ(S_OK, holes->onRowChanged(nullptr, 0));
    EXPECT_EQ((std::vector<std::int32_t>{4718, 4719}), closed);

    const Holder<IPropertySet> replacement = newStore();
    // The old store comes first and the new one second, both as bare pointers, so the two holders
    // have to live through the event calls.
    SettingsReplacement data{store.get(), replacement.get()};
    for (IPanelListener* owner : {post.get(), holes.get()}) {
        // Starts as true so that the check below proves the owner wrote false, not that it left
        // the flag alone.
        bool redraw = true;
        EXPECT_EQ(S_OK, owner->onPanelEvent(nullptr, kAppEventUserSettingsReplaced, &data, &redraw));
        EXPECT_FALSE(redraw);
        Holder<IPropertySet> got;
        ASSERT_EQ(S_OK, getPostProcessOwnerSettings(owner, got.put()));
        EXPECT_EQ(replacement.get(), got.get());
    }
    // Dropping the owners has to bring both live counts back to their baselines; a reference kept
    // by a controller to itself would show here.
    post.reset();
    holes.reset();
    EXPECT_EQ(openPanels, PostProcessPanel::liveCount());
    EXPECT_EQ(openListeners, CloseHolesToolListener::liveCount());
}

using tool_panel_testing::Log;

class Host final : public tool_panel_testing::ToolPanelHost {
public:
    Host()
    {
        // The lookup reads tools at the time of each call, so it answers null until the fixture
        // has made the factories.
        findTool = [this](ModelTool tool) -> ModelToolFactory* { return tools ? tools->find(tool) : nullptr; };
    }
    std::unique_ptr<PostProcessToolFactories> tools;
};

class PostProcessToggleTest : public tool_panel_testing::ToolToggleTest<Host> {
protected:
    void SetUp() override
    {
        startProject();
        // The toggles need an active model.
        activateModel(makeGuid("0C1D2E3F-4A5B-4C6D-8E7F-8091A2B3C4D5"));
        // The factories close panels through the host, which is how a second press ends up in the
        // host's log.
        host->tools = std::make_unique<PostProcessToolFactories>(
            *host->appContext, [this](std::int32_t type) { return host->closePanelOfType(type); });
        registerCommands();
    }
};

TEST_F(PostProcessToggleTest, EachToolOpensItsPanelOnceAndASecondPressClosesIt)
{
    struct Case {
        std::uint32_t command;
        const char* opened;
        const char* closed;
        const SettingsRowTable* rows;
    };
    const Case cases[] = {
        {kCommandPostProcessTool, "panel 4718 flags 211", "close 4718", postProcessRowTable()},
        {kCommandCloseHolesTool, "panel 4719 flags 211", "close 4719", closeHolesRowTable()},
    };
    // Both tools run on one fixture, so each pass has to leave an empty log and an unchecked
    // command for the next.
    for (const Case& c : cases) {
        ASSERT_TRUE(registry.state(c.command).enabled) << c.command;
        EXPECT_EQ(0, registry.state(c.command).checked) << c.command;
        ASSERT_EQ(S_OK, registry.invoke(c.command)) << c.command;
        EXPECT_EQ(Log{c.opened}, takeLog());
        ASSERT_FALSE(window.tables.empty());
        // The tables are compared by address: the panel must be given the shared table itself, not
        // an equal copy.
        EXPECT_EQ(c.rows, window.tables.back());
        EXPECT_EQ(1, registry.state(c.command).checked) << "checked while the panel holds its controller";
        ASSERT_EQ(S_OK, registry.invoke(c.command));
        EXPECT_EQ(Log{c.closed}, takeLog()) << "no second panel";
        // The check mark follows the controller's life. Clearing the window's owners releases the
        // listener, after which the command has to read unchecked.
        window.owners.clear();
        EXPECT_EQ(0, registry.state(c.command).checked) << c.command;
    }
}

} // namespace
} // namespace vm
