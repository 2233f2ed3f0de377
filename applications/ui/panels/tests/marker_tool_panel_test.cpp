// The marker detection tool in the settings stack over a headless context:
// its rows as a settings table, the panel owner's buttons and close
// request, and "Detect Markers" opening panel 4429 with flags 211 and
// closing it again while the tool lives.
#include "applications/ui/panels/marker_tool_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/tests/tool_panel_test_support.h"
#include "applications/ui/testing/scripted_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Checks the row table that the tool's description is turned into, then drives the detect command
// through a command registry and follows its effects in a log. The fixture builds the tool factory
// over the host's application context, and the factory's callbacks write back into that host's
// log, so each press can be read as one log entry. The open and closed states rest on the lifetime
// of the tool object: the recorded panel owner keeps it alive, and dropping that reference is what
// unchecks the command. The last test uses the sheet path chooser alone, with scripted dialog
// answers.
std::u16string text(const RowText& t) { return t.text() ? std::u16string(t.text()) : std::u16string(); }

TEST(MarkerToolRowsTest, TheToolsRowsBecomeASettingsTableHeadedByItsIdentity)
{
    // A later test compares the opened panel's table with this function's result by address, so
    // repeated calls have to give the same table.
    const SettingsRowTable* table = markerDetectionRowTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->identity, kDetectMarkersPanelId);
    // Expected top-level rows in order. The last column counts nested rows: the three choices of
    // the marker type, and the count and button of the generator group.
    const struct {
        std::uint32_t rowId;
        std::uint16_t type;
        const char16_t* key;
        const char16_t* label;
        const char16_t* defaultValue;
        std::int32_t minimum;
        std::uint32_t children;
    } rows[] = {
        {kMarkerRowType, kRowIntegerChoice, u"detectMarkersMarkerType", u"Marker type", u"0", 0, 3},
        {kMarkerRowMinMeasurements, kRowUnsignedInteger, u"detectMarkersMinMeasurements", u"Required measurements",
         u"1", 1, 0},
        {kMarkerRowDetect, kRowCommandButton, u"detectMarkersGoButton", u"Detect markers", u"Detect", 0, 0},
        {kMarkerRowGenerator, kRowGroup, nullptr, u"Generator", nullptr, 0, 2},
    };
    // Stops here on a different count, since the loop below indexes the table with this array's
    // length.
    ASSERT_EQ(table->count, std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const SettingsRow& row = table->rows[i];
        EXPECT_EQ(row.rowId, rows[i].rowId) << i;
        EXPECT_EQ(row.type, rows[i].type) << i;
        // The group row has no key, so a null key is compared as an empty string on both sides
        // instead of being read.
        EXPECT_EQ(row.key ? std::u16string(row.key) : u"", rows[i].key ? rows[i].key : u"") << i;
        EXPECT_EQ(text(row.label), rows[i].label) << i;
        EXPECT_EQ(text(row.defaultValue), rows[i].defaultValue ? rows[i].defaultValue : u"") << i;
        EXPECT_EQ(row.minimum.integer, rows[i].minimum) << i;
        EXPECT_FALSE(text(row.description).empty()) << "every row has its help: " << i;
        EXPECT_EQ(row.children ? row.children->count : 0u, rows[i].children) << i;
    }
    EXPECT_EQ(table->rows[1].maximum.integer, 2147483647);
    // The choices keep their values and captions.
    const SettingsRowTable* choices = table->rows[0].children;
    // A choice row carries its value in the minimum field, so choice 0 has minimum 0 and choice 2
    // has minimum 2.
    for (std::uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(choices->rows[k].minimum.integer, static_cast<std::int32_t>(k));
    EXPECT_EQ(text(choices->rows[1].label), u"Circular, single ring, 16-bit");
    // The generator group: the count and its button, in a nested table.
    const SettingsRowTable* group = table->rows[3].children;
    // The nested table has a zero identity; the panel id heads the outer table alone.
    EXPECT_EQ(group->identity, GUID{});
    EXPECT_EQ(group->rows[0].rowId, kMarkerRowCount);
    EXPECT_EQ(group->rows[0].type, kRowUnsignedInteger);
    EXPECT_EQ(text(group->rows[0].defaultValue), u"4");
    EXPECT_EQ(group->rows[1].rowId, kMarkerRowGenerate);
    EXPECT_EQ(group->rows[1].type, kRowCommandButton);
    EXPECT_EQ(text(group->rows[1].defaultValue), u"Generate");
}

TEST(MarkerToolRowsTest, ARowKindWithoutASettingsTypeIsRefused)
{
    // Kind 5 is cast in by number because the conversion has no settings type for it.
    const ToolPanelRow rows[] = {
        {7, static_cast<ToolPanelRowKind>(5), u"odd", nullptr, u"k", 0, 0, nullptr, nullptr, nullptr, 0, nullptr}};
    const ToolPanelDescriptor panel{GUID{}, rows, 1};
    PanelRowStorage storage;
    // The pointer starts at a real table, so the null checked below must have been written by the
    // failing conversion.
    const SettingsRowTable* table = &storage.tables.emplace_back();
    EXPECT_EQ(convertPanelDescriptor(panel, storage, &table), E_UNEXPECTED);
    EXPECT_EQ(table, nullptr);
}

using tool_panel_testing::Log;

// Hands out the marker factory for its own tool and null for the others. The lookup reads the
// pointer at call time, so the factory can be put in after the host is built.
class Host final : public tool_panel_testing::ToolPanelHost {
public:
    Host()
    {
        findTool = [this](ModelTool tool) -> ModelToolFactory* {
            return tool == ModelTool::DetectMarkers ? markers.get() : nullptr;
        };
    }
    // Owned here, and destroyed before the base class members, among them the context the factory
    // was built over.
    std::unique_ptr<MarkerDetectionToolFactory> markers;
};

class MarkerToolPanelTest : public tool_panel_testing::ToolToggleTest<Host> {
protected:
    // The factory needs the host's context, so the project is started first; the commands are
    // registered last, when the lookup can already find the factory.
    void SetUp() override
    {
        startProject();
        MarkerDetectionToolFactory::Setup setup;
        // Returning false plays a cancelled dialog, so pressing the generate button leaves just
        // this log entry and no sheet is written.
        setup.chooseSheetPath = [this](std::u16string&) {
            host->log.push_back("choose sheet path");
            return false;
        };
        setup.closePanel = [this](std::int32_t type) { return host->closePanelOfType(type); };
        host->markers = std::make_unique<MarkerDetectionToolFactory>(*host->appContext, std::move(setup));
        registerCommands();
    }
    std::int32_t checked() { return registry.state(kCommandDetectMarkersTool).checked; }
};

TEST_F(MarkerToolPanelTest, DetectMarkersOpensItsPanelAndClosesItWhileTheToolLives)
{
    // The count belongs to the class and not to this host, so a tool left alive by another test
    // would show up here.
    const std::uint32_t before = DetectMarkersTool::liveCount();
    ASSERT_EQ(before, 0u);
    EXPECT_TRUE(registry.state(kCommandDetectMarkersTool).enabled) << "no model needed";
    EXPECT_EQ(checked(), 0);
    EXPECT_EQ(registry.invoke(kCommandDetectMarkersTool), S_OK);
    EXPECT_EQ(takeLog(), Log{"panel 4429 flags 211"});
    ASSERT_EQ(window.tables.size(), 1u);
    EXPECT_EQ(window.tables.front(), markerDetectionRowTable());
    EXPECT_EQ(window.stores.front(), host->appContext->userSettings()) << "the per-user store";
    EXPECT_EQ(checked(), 1) << "checked while the panel holds the tool";

    // A second press closes the panel instead of opening another.
    EXPECT_EQ(registry.invoke(kCommandDetectMarkersTool), S_OK);
    // The host logs the close, but the window's recorded owner still holds the tool, which lets
    // the owner be used below.
    EXPECT_EQ(takeLog(), Log{"close 4429"});
    EXPECT_EQ(window.tables.size(), 1u);

    // The owner: the generate button asks for the sheets' path, the
    // panel's close request closes its own panel.
    IPanelListener* owner = window.owners.front().get();
    ASSERT_NE(owner, nullptr);
    // The row id decides what happens, not the key: this call passes the detect button's key with
    // the generate row's id, and the sheet path is asked for.
    EXPECT_EQ(owner->onRowChanged(u"detectMarkersGoButton", kMarkerRowGenerate), S_OK);
    EXPECT_EQ(owner->onRowChanged(u"generateMarkersCount", kMarkerRowCount), S_OK);
    EXPECT_EQ(owner->onRowChanged(nullptr, 0), S_OK);
    // Three calls give two entries, because a change of the marker count needs no action from the
    // owner.
    EXPECT_EQ(takeLog(), (Log{"choose sheet path", "close 4429"}));
    Holder<IPropertySet> settings;
    EXPECT_EQ(host->markers->getToolSettings(owner, settings.put()), S_OK);
    EXPECT_EQ(settings.get(), host->appContext->userSettings());

    // The panel gone, the command is unchecked and opens a new panel.
    window.owners.clear();
    // Clearing the owners released the last reference to the tool, so the next press opens a panel
    // where the earlier one closed it.
    EXPECT_EQ(checked(), 0);
    EXPECT_EQ(registry.invoke(kCommandDetectMarkersTool), S_OK);
    EXPECT_EQ(takeLog(), Log{"panel 4429 flags 211"});
}

TEST_F(MarkerToolPanelTest, TheSettingsOfAnotherOwnerAreRefused)
{
    Holder<IPanelListener> tool;
    ASSERT_EQ(host->markers->createTool(tool.put()), S_OK);
    Holder<IPropertySet> settings;
    EXPECT_EQ(host->markers->getToolSettings(nullptr, settings.put()), E_INVALIDARG);
    EXPECT_EQ(host->markers->getToolSettings(tool.get(), nullptr), E_POINTER);
    // No panel was opened here. The factory reports one as open for as long as a tool it made is
    // alive, and releasing the holder below ends that.
    EXPECT_TRUE(host->markers->panelOpen());
    tool.reset();
    EXPECT_FALSE(host->markers->panelOpen());
}

// The sheets' Save dialog: its title, its one PNG type, the proposed name
// and the remembered folder; the path is the chosen folder and name, and a
// cancelled dialog gives none.
TEST_F(MarkerToolPanelTest, TheSheetDialogAsksForAPngAndGivesTheChosenPath)
{
    testing::ScriptedFiles files;
    // Answers are used up in order: the empty one is the cancelled dialog, the second gives a
    // path.
    files.answers.push_back({});
    files.answers.push_back({u"/tmp/out/sheet.png"});
    const auto choose = markerSheetPathChooser(&files, AppServices(host->appContext));
    ASSERT_TRUE(choose);
    std::u16string path = u"unchanged";
    EXPECT_FALSE(choose(path));
    EXPECT_TRUE(choose(path));
    EXPECT_EQ(u"/tmp/out/sheet.png", path);
    // The cancelled dialog is recorded too, so the request examined next is the second.
    ASSERT_EQ(2u, files.requests.size());
    const FileDialogRequest& request = files.requests[1];
    EXPECT_EQ(FileDialogKind::Save, request.kind);
    EXPECT_EQ(u"Choose file for generated markers", request.title);
    EXPECT_NE(std::u16string::npos, request.filter.find(u"Portable Network Graphics (PNG)"));
    EXPECT_NE(std::u16string::npos, request.filter.find(u"*.png"));
    // A reverse search limited to position 0 tests for a prefix, which leaves the rest of the
    // proposed name open.
    EXPECT_EQ(0u, request.initialName.rfind(u"markers", 0));
    EXPECT_FALSE(markerSheetPathChooser(nullptr, AppServices(host->appContext)));
}

} // namespace
} // namespace vm
