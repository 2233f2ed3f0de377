// The simplify and smoothing panels over a headless context: their row
// tables, their commands opening panels 4715 and 4716 with flags 211 and
// closing them again while the tool lives, and the owners handing the
// button, the close request and a replaced store to the tools.
#include "applications/ui/panels/simplify_tool_panels.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/testing/one_part_model.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/app/tools/simplify_tool.h"
#include "applications/app/tools/smoothing_tool.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/tests/tool_panel_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// The null check is needed because a std::u16string must not be built from a null pointer; a row
// without a default thus prints as nothing after the equals sign.
std::u16string text(const RowText& t) { return t.text() ? std::u16string(t.text()) : std::u16string(); }

// The rows a table shows, conditions and groups walked in order, as
// "id:type:key=default" (conditions as "when key=value").
void flatten(const SettingsRowTable& table, std::vector<std::string>& out)
{
    for (std::uint32_t i = 0; i < table.count; ++i) {
        const SettingsRow& row = table.rows[i];
        std::string key;
        // Each character is narrowed to one byte, which keeps keys and defaults readable only
        // while they are plain ASCII.
        for (const char16_t* k = row.key; k && *k; ++k)
            key += static_cast<char>(*k);
        std::string value;
        for (char16_t c : text(row.defaultValue))
            value += static_cast<char>(c);
        // A condition adds its own line and then its children in place, with no mark for where it
        // ends. Children of other row types, such as the options of a choice, are not visited.
        if (row.type == kRowCondition) {
            out.push_back("when " + key + "=" + std::to_string(row.minimum.integer));
            flatten(*row.children, out);
            continue;
        }
        out.push_back(std::to_string(row.rowId) + ":" + std::to_string(row.type) + ":" + key + "=" + value);
    }
}

TEST(SimplifyToolRowsTest, ThePanelsShowTheirRowsInOrder)
{
    std::vector<std::string> simplify;
    flatten(simplifyToolRows(), simplify);
    // Targets 4100 and 4101 appear twice: type 0 shows the absolute count, type 1 the relative one
    // and type 2 both. These are 13 lines for 9 top-level rows, the other 4 being rows inside
    // conditions.
    const std::vector<std::string> simplifyRows = {
        "4105:13:mvsFltSimplificationType=0",      "when mvsFltSimplificationType=0",
        "4100:1:mvsFltTargetTrisCountAbs=1000000", "when mvsFltSimplificationType=1",
        "4101:1:mvsFltTargetTrisCountRel=10",      "when mvsFltSimplificationType=2",
        "4100:1:mvsFltTargetTrisCountAbs=1000000", "4101:1:mvsFltTargetTrisCountRel=10",
        "4102:2:mvsFltMinEdgeLength=0.0f",         "4112:5:modelToolCsName=",
        "4113:5:modelToolCsUnitsLongName=",        "4104:4:mvsFltPreserveParts=false",
        "4103:9:mvsFltSimplify=simplify",
    };
    EXPECT_EQ(simplify, simplifyRows);
    EXPECT_EQ(simplifyToolRows().identity, kSimplifyToolRows);
    EXPECT_EQ(simplifyToolRows().count, 9u);
    // The read-only rows and the limits the grid clamps to.
    EXPECT_NE(rowFlags(simplifyToolRows().rows[5]) & kRowReadOnly, 0u);
    // Top-level row 1 is the condition for type 0, so its first child is the absolute count; row 2
    // below leads in the same way to the relative count, limited to 100.
    EXPECT_EQ(simplifyToolRows().rows[1].children->rows[0].maximum.integer, 1000000000);
    EXPECT_EQ(simplifyToolRows().rows[2].children->rows[0].maximum.integer, 100);
    // The options of the choice row do not show in the flattened list, so their number is checked
    // here: one for each of the three conditions.
    EXPECT_EQ(simplifyToolRows().rows[0].children->count, 3u);

    std::vector<std::string> smoothing;
    flatten(smoothingToolRows(), smoothing);
    // Keys are compared letter for letter, so a changed spelling in the row table fails here.
    const std::vector<std::string> smoothingRows = {
        "4105:13:mvsFltSmoothingType=0", "4106:13:mvsFltSmoothingStyle=0", "4102:2:mvsFltSmoothingWeight=0.5f",
        "4104:1:mvsFltSmootingIters=5",  "4103:9:mvsFltSmoth=smooth",
    };
    EXPECT_EQ(smoothing, smoothingRows);
    EXPECT_EQ(smoothingToolRows().identity, kSmoothingToolRows);
    // Row 2 is the weight, whose default of 0.5 lies between these limits; row 3 is the iteration
    // count.
    EXPECT_DOUBLE_EQ(smoothingToolRows().rows[2].minimum.real, 0.001);
    EXPECT_DOUBLE_EQ(smoothingToolRows().rows[2].maximum.real, 1.0);
    EXPECT_EQ(smoothingToolRows().rows[3].maximum.integer, 1000);
}

using tool_panel_testing::Log;

// A panel host that also owns the tool factories, so that commands can look a tool up by its kind.
class Host final : public tool_panel_testing::ToolPanelHost {
public:
    Host()
    {
        // The lookup reads `tools` at each call, so it can be installed before the fixture creates
        // the factories; until then it answers null. It captures this host's address, so the host
        // must stay where it is.
        findTool = [this](ModelTool tool) -> ModelToolFactory* { return tools ? tools->find(tool) : nullptr; };
    }
    std::unique_ptr<SimplifyToolFactories> tools;
};

class SimplifyToolPanelTest : public tool_panel_testing::ToolToggleTest<Host> {
protected:
    void SetUp() override
    {
        // The project comes first because the factories take the application context by reference.
        // Their callback routes a tool's close request back to the host, where the log records it.
        startProject();
        host->tools = std::make_unique<SimplifyToolFactories>(
            *host->appContext, [this](std::int32_t type) { return host->closePanelOfType(type); });
        registerCommands();
        // The commands are enabled while a model is active.
        activateModel(makeGuid("3F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    }
};

TEST_F(SimplifyToolPanelTest, EachCommandOpensItsPanelAndClosesItWhileTheToolLives)
{
    // The live counter is a plain function pointer, which lets one loop read the static count of
    // either tool class.
    const struct {
        std::uint32_t command;
        std::int32_t type;
        const SettingsRowTable* rows;
        std::uint32_t (*live)();
    } tools[] = {
        {kCommandSimplifyTool, kSimplifyToolPanelType, &simplifyToolRows(), &SimplifyTool::liveCount},
        {kCommandSmoothingTool, kSmoothingToolPanelType, &smoothingToolRows(), &SmoothingTool::liveCount},
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.type);
        const std::string panel = "panel " + std::to_string(tool.type) + " flags 211";
        const std::string close = "close " + std::to_string(tool.type);
        // Both tools run in the same fixture, so each pass must end with no live tool for the next
        // one to start from a known state.
        ASSERT_EQ(tool.live(), 0u);
        EXPECT_EQ(registry.invoke(tool.command), S_OK);
        EXPECT_EQ(takeLog(), Log{panel});
        ASSERT_EQ(window.tables.size(), 1u);
        // Pointers are compared: the panel must show the shared table itself, not an equal copy.
        EXPECT_EQ(window.tables.front(), tool.rows);
        EXPECT_EQ(window.stores.front(), host->appContext->userSettings()) << "appConfig";
        EXPECT_EQ(registry.state(tool.command).checked, 1);

        // A second press closes the panel instead of opening another; so
        // does the panel's own close request.
        EXPECT_EQ(registry.invoke(tool.command), S_OK);
        // A borrowed pointer: window.owners holds the reference, so it stays valid until the
        // owners are cleared at the end of the pass. The close just logged did not drop it.
        IPanelListener* owner = window.owners.front().get();
        // A row change with no key and row 0 is how the panel asks its owner to close it.
        EXPECT_EQ(owner->onRowChanged(nullptr, 0), S_OK);
        EXPECT_EQ(takeLog(), (Log{close, close}));

        // The button reaches the tool: without a model it says so.
        Holder<IComponentItem> active;
        // The model is held here while none is active, then made active again, because the next
        // pass needs its command enabled.
        ASSERT_EQ(host->appContext->getActiveItem(active.put()), S_OK);
        ASSERT_EQ(host->appContext->setActiveItem(nullptr), S_OK);
        // The same key is sent to both tools, although the smoothing button's row has a key of its
        // own.
        EXPECT_EQ(owner->onRowChanged(u"mvsFltSimplify", kModelToolButtonRow), S_FALSE);
        ASSERT_FALSE(ui.messages().empty());
        EXPECT_EQ(ui.messages().back().text, u"A model must be selected.");
        ASSERT_EQ(host->appContext->setActiveItem(active.get()), S_OK);

        // A replaced store is followed through the panel's events.
        Holder<IPropertySet> other;
        ASSERT_EQ(createPropertySet(other.put()), S_OK);
        SettingsReplacement replaced{host->appContext->userSettings(), other.get()};
        // Starts as true so that the false below shows that the owner wrote to it.
        bool redraw = true;
        EXPECT_EQ(owner->onPanelEvent(nullptr, kAppEventUserSettingsReplaced, &replaced, &redraw), S_OK);
        EXPECT_FALSE(redraw);
        Holder<IPropertySet> kept;
        // Asks the factory which store the tool now holds for this owner. Only the event carried
        // the new store; the context's own settings stay, so the next pass again opens on them.
        ASSERT_EQ(host->tools->find(tool.command == kCommandSimplifyTool ? ModelTool::Simplify : ModelTool::Smoothing)
                      ->getToolSettings(owner, kept.put()),
                  S_OK);
        EXPECT_EQ(kept.get(), other.get());

        // Dropping the owners releases the last hold on the tool, which brings the live count to 0
        // and unchecks the button.
        window.owners.clear();
        window.tables.clear();
        window.stores.clear();
        EXPECT_EQ(tool.live(), 0u);
        EXPECT_EQ(registry.state(tool.command).checked, 0);
    }
}

} // namespace
} // namespace vm
