// The marker detection tool in the settings stack over a headless context:
// its rows as a settings table, the panel owner's buttons and close
// request, and "Detect Markers" opening panel 4429 with flags 211 and
// closing it again while the tool lives.
#include "applications/ui/panels/marker_tool_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/ui/panels/open_panel_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

struct NoServices final : ShellService {};

using Log = std::vector<std::string>;

std::u16string text(const RowText& t) { return t.text() ? std::u16string(t.text()) : std::u16string(); }

TEST(MarkerToolRowsTest, TheToolsRowsBecomeASettingsTableHeadedByItsIdentity)
{
    const SettingsRowTable* table = markerDetectionRowTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->identity, kDetectMarkersPanelId);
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
    ASSERT_EQ(table->count, std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const SettingsRow& row = table->rows[i];
        EXPECT_EQ(row.rowId, rows[i].rowId) << i;
        EXPECT_EQ(row.type, rows[i].type) << i;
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
    for (std::uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(choices->rows[k].minimum.integer, static_cast<std::int32_t>(k));
    EXPECT_EQ(text(choices->rows[1].label), u"Circular, single ring, 16-bit");
    // The generator group: the count and its button, in a nested table.
    const SettingsRowTable* group = table->rows[3].children;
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
    const ToolPanelRow rows[] = {
        {7, static_cast<ToolPanelRowKind>(5), u"odd", nullptr, u"k", 0, 0, nullptr, nullptr, nullptr, 0, nullptr}};
    const ToolPanelDescriptor panel{GUID{}, rows, 1};
    PanelRowStorage storage;
    const SettingsRowTable* table = &storage.tables.emplace_back();
    EXPECT_EQ(convertPanelDescriptor(panel, storage, &table), E_UNEXPECTED);
    EXPECT_EQ(table, nullptr);
}

// The settings stack: a created panel is logged and keeps its owner.
class PanelWindow final : public PanelHost {
public:
    explicit PanelWindow(Log& log) : log_(log) {}
    HRESULT openPanel(const char16_t*, std::int32_t, const GUID&, std::uint32_t, const SettingsRowTable*, IPropertySet*,
                      IPanelListener*, bool) override
    {
        return E_UNEXPECTED;
    }
    HRESULT createPanel(const char16_t*, std::int32_t typeId, const GUID&, std::uint32_t flags,
                        const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink, bool) override
    {
        log_.push_back("panel " + std::to_string(typeId) + " flags " + std::to_string(flags));
        tables.push_back(table);
        stores.push_back(store);
        owners.emplace_back(sink);
        return S_OK;
    }
    std::vector<const SettingsRowTable*> tables;
    std::vector<IPropertySet*> stores;
    std::vector<Holder<IPanelListener>> owners;

private:
    Log& log_;
};

class Host final : public ModelCommandHost {
public:
    ApplicationContext& context() override { return *appContext; }
    std::shared_ptr<HelpPageHost> helpPages() override { return nullptr; }
    bool isToolActive(const char16_t*) override { return false; }
    HRESULT getSelectedModelSelection(ISelectionSet**) override { return E_FAIL; }
    HRESULT closePanelOfType(std::int32_t typeId) override
    {
        log.push_back("close " + std::to_string(typeId));
        return S_OK;
    }
    ModelToolFactory* modelTool(ModelTool tool) override
    {
        return tool == ModelTool::DetectMarkers ? markers.get() : nullptr;
    }
    HRESULT calculateModel(ModelDetail) override { return E_NOTIMPL; }
    HRESULT colourModel(bool) override { return E_NOTIMPL; }
    HRESULT textureModel() override { return E_NOTIMPL; }
    HRESULT postFilterSelection() override { return E_NOTIMPL; }
    HRESULT postIntegrityCheck() override { return E_NOTIMPL; }
    HRESULT startOrthoProjection() override { return E_NOTIMPL; }
    HRESULT setModelToolCoordinateSystem(IPropertySet*) override { return E_NOTIMPL; }
    HRESULT openReconstructionSettings() override { return E_NOTIMPL; }
    HRESULT postColourNormalization() override { return E_NOTIMPL; }
    HRESULT checkTopology() override { return E_NOTIMPL; }
    HRESULT cleanModel() override { return E_NOTIMPL; }
    HRESULT duplicateModel() override { return E_NOTIMPL; }

    ApplicationContext* appContext = nullptr;
    std::unique_ptr<MarkerDetectionToolFactory> markers;
    Log log;
};

class MarkerToolPanelTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        testing::TemporaryRegistryContext::SetUp();
        host->appContext = startContext(ContextServices::of(services), &ui);
        ASSERT_NE(host->appContext, nullptr);
        ASSERT_EQ(host->appContext->startNewProject(), S_OK);
        MarkerDetectionToolFactory::Setup setup;
        setup.chooseSheetPath = [this](std::u16string&) {
            host->log.push_back("choose sheet path");
            return false;
        };
        setup.closePanel = [this](std::int32_t type) { return host->closePanelOfType(type); };
        host->markers = std::make_unique<MarkerDetectionToolFactory>(*host->appContext, std::move(setup));
        ASSERT_EQ(registerModelCommands(registry, host), S_OK);
        setPanelHost(&window);
    }
    void TearDown() override
    {
        setPanelHost(nullptr);
        window.owners.clear();
        stop();
        testing::TemporaryRegistryContext::TearDown();
    }
    Log takeLog()
    {
        for (int i = 0; i < 8; ++i)
            (void)host->appContext->pumpApplication();
        Log log;
        log.swap(host->log);
        return log;
    }
    std::int32_t checked() { return registry.state(kCommandDetectMarkersTool).checked; }

    NoServices services;
    HeadlessUiServices ui;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    CommandRegistry registry;
    PanelWindow window{host->log};
};

TEST_F(MarkerToolPanelTest, DetectMarkersOpensItsPanelAndClosesItWhileTheToolLives)
{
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
    EXPECT_EQ(takeLog(), Log{"close 4429"});
    EXPECT_EQ(window.tables.size(), 1u);

    // The owner: the generate button asks for the sheets' path, the
    // panel's close request closes its own panel.
    IPanelListener* owner = window.owners.front().get();
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->onRowChanged(u"detectMarkersGoButton", kMarkerRowGenerate), S_OK);
    EXPECT_EQ(owner->onRowChanged(u"generateMarkersCount", kMarkerRowCount), S_OK);
    EXPECT_EQ(owner->onRowChanged(nullptr, 0), S_OK);
    EXPECT_EQ(takeLog(), (Log{"choose sheet path", "close 4429"}));
    Holder<IPropertySet> settings;
    EXPECT_EQ(host->markers->getToolSettings(owner, settings.put()), S_OK);
    EXPECT_EQ(settings.get(), host->appContext->userSettings());

    // The panel gone, the command is unchecked and opens a new panel.
    window.owners.clear();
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
    EXPECT_TRUE(host->markers->panelOpen());
    tool.reset();
    EXPECT_FALSE(host->markers->panelOpen());
}

} // namespace
} // namespace vm
