// The model commands over a headless context and a host that records, in
// one log, the work it is handed and the help pages: the enable rules and
// check marks, the tool panels' toggle, the filter's rule on whose model
// the selection is, the ortho tool after the information panel is closed,
// and the settings panel only after the coordinate system.
#include "applications/ui/panels/model_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/properties/property_set.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/region_commands.h"
#include "applications/ui/tests/command_test_support.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// An id that differs from the active model's, for the case where the selection belongs to some
// other model.
constexpr GUID kOtherModel = makeGuid("9E4B2C73-1A5D-4E86-B7F0-3C9D2A6E1F84");
// The marker tool's rows carry an identity of their own.
constexpr GUID kDetectMarkersRows = makeGuid("8D21413B-0848-49A9-BF6E-8EBCCA356BC7");

using Log = testing::CommandLog;

// A listener that accepts everything and does nothing. Each successful createTool makes a new one,
// which gives the panel a non-null owner.
class Owner final : public ComObject<Owner, IPanelListener> {
public:
    HRESULT onRowChanged(const char16_t*, std::uint32_t) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t, void*, bool*) override { return S_OK; }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }
};

// A tool whose panel flag is set when its panel is created.
class FakeTool final : public ModelToolFactory {
public:
    // The given id becomes the identity of an otherwise empty row table. The commands check that
    // identity, so a tool built with another panel's id can be used to provoke a refusal. The log
    // is held by reference and must outlive the tool.
    FakeTool(Log& log, GUID rows) : log_(log), table_{rows, 0, nullptr} {}
    // Returns the flag exactly as the test left it. Neither createTool nor PanelWindow changes it,
    // so a test that wants the second press to close the panel must set open itself.
    bool panelOpen() override { return open; }
    HRESULT createTool(IPanelListener** out) override
    {
        // Logged before the result is decided, so an attempt that fails also leaves an entry.
        log_.push_back("create tool");
        if (FAILED(createResult))
            return createResult;
        return createObject<IPanelListener, Owner>(out);
    }
    HRESULT getToolSettings(IPanelListener*, IPropertySet** out) override
    {
        // With no settings assigned the tool can be created but its panel cannot be opened; a test
        // that expects a panel must assign a property set first.
        return settings ? settings.copyTo(out) : E_FAIL;
    }
    // Returns the address of the tool's own table, so a test can check by pointer that the panel
    // received this very table.
    const SettingsRowTable* toolRows() override { return &table_; }

    bool open = false;
    HRESULT createResult = S_OK;
    Holder<IPropertySet> settings;

private:
    Log& log_;
    SettingsRowTable table_;
};

// The settings stack: a created panel is logged with its type and flags.
class PanelWindow final : public PanelHost {
public:
    explicit PanelWindow(Log& log) : log_(log) {}
    HRESULT openPanel(const char16_t*, std::int32_t, const GUID&, std::uint32_t, const SettingsRowTable*, IPropertySet*,
                      IPanelListener*, bool) override
    {
        // The tool commands are expected to go through createPanel; one that came here instead
        // would get an error and fail its test.
        return E_UNEXPECTED;
    }
    // The type and flags go into the shared log, which fixes their order against the other work,
    // while the table and owner are kept aside for separate checks.
    HRESULT createPanel(const char16_t*, std::int32_t typeId, const GUID&, std::uint32_t flags,
                        const SettingsRowTable* table, IPropertySet*, IPanelListener* sink, bool) override
    {
        log_.push_back("panel " + std::to_string(typeId) + " flags " + std::to_string(flags));
        tables.push_back(table);
        owners.push_back(sink);
        return S_OK;
    }
    std::vector<const SettingsRowTable*> tables;
    // Raw pointers without a reference of their own: good for a comparison with null, but not to
    // be followed, as the owner may already be released.
    std::vector<IPanelListener*> owners;

private:
    Log& log_;
};

// Does no modelling work: each request becomes a line in one log, so a test can compare both what
// was asked and in which order. The public fields set the state that the enable rules and check
// marks read.
class FakeHost final : public ModelCommandHost {
public:
    // Dereferenced without a check, so appContext must be set before a command or state query
    // runs.
    ApplicationContext& context() override { return *appContext; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help; }
    bool isToolActive(const char16_t* name) override
    {
        // Answers for the ortho tool's name alone; a query with any other name gets false whatever
        // orthoActive holds.
        return orthoActive && std::u16string(name) == u"OrthoDirection";
    }
    HRESULT getSelectedModelSelection(ISelectionSet** out) override
    {
        // An empty holder is reported as a failure, which the filter command has to treat as
        // having no selection.
        return selection ? selection.copyTo(out) : E_FAIL;
    }
    HRESULT closePanelOfType(std::int32_t typeId) override
    {
        log.push_back("close " + std::to_string(typeId));
        // Closing the information panel also clears its open flag, as the state must agree with
        // the panel that is gone. The tools' open flags are left alone.
        if (typeId == kRegionInfoPanelType)
            setRegionInfoPanelOpen(false);
        return S_OK;
    }
    // Hands out pointers to members of the host, which stay valid as long as the host does.
    // Smoothing is a plain pointer and may be null, standing for a program without that tool.
    ModelToolFactory* modelTool(ModelTool tool) override
    {
        switch (tool) {
        case ModelTool::Unwrap:
            return &unwrap;
        case ModelTool::Simplify:
            return &simplify;
        case ModelTool::Smoothing:
            return smoothing;
        case ModelTool::PostProcess:
            return &postProcess;
        case ModelTool::AdvancedSelection:
            return &advanced;
        case ModelTool::CloseHoles:
            return &closeHoles;
        case ModelTool::DetectMarkers:
            return &markers;
        }
        return nullptr;
    }
    HRESULT calculateModel(ModelDetail detail) override
    {
        // The detail is logged as its enum number, so preview, normal and high detail appear as
        // calculate 0, 1 and 2.
        return record("calculate " + std::to_string(static_cast<int>(detail)));
    }
    HRESULT colourModel(bool draft) override { return record(draft ? "colour draft" : "colour"); }
    HRESULT textureModel() override { return record("texture"); }
    HRESULT postFilterSelection() override { return record("filter"); }
    HRESULT postIntegrityCheck() override { return record("integrity"); }
    HRESULT startOrthoProjection() override { return record("ortho"); }
    HRESULT setModelToolCoordinateSystem(IPropertySet* store) override
    {
        // The text differs when no store is passed, so the expected entry "coordinates" also
        // proves that the command supplied one.
        log.push_back(store ? "coordinates" : "coordinates without a store");
        return coordinatesResult;
    }
    HRESULT openReconstructionSettings() override { return record("settings panel"); }
    HRESULT postColourNormalization() override { return record("normalization"); }
    HRESULT checkTopology() override { return record("topology"); }
    HRESULT cleanModel() override { return record("clean"); }
    HRESULT duplicateModel() override { return record("duplicate"); }

    // Logs and succeeds. Requests that a test needs to fail have a result field of their own
    // instead.
    HRESULT record(std::string what)
    {
        log.push_back(std::move(what));
        return S_OK;
    }

    ApplicationContext* appContext = nullptr;
    // Declared before the help pages and the tools because members are initialised in declaration
    // order and those take a reference to the log.
    Log log;
    std::shared_ptr<testing::LoggedHelpPages> help = std::make_shared<testing::LoggedHelpPages>(log);
    FakeTool unwrap{log, kUnwrapToolRows};
    FakeTool simplify{log, kSimplifyToolRows};
    // Null unless a test points it at a tool. The test that does so uses a local object and sets
    // this back to null before that object ends.
    ModelToolFactory* smoothing = nullptr;
    FakeTool postProcess{log, kPostProcessToolRows};
    FakeTool advanced{log, kAdvancedSelectionToolRows};
    FakeTool closeHoles{log, kCloseHolesToolRows};
    FakeTool markers{log, kDetectMarkersRows};
    Holder<ISelectionSet> selection;
    bool orthoActive = false;
    HRESULT coordinatesResult = S_OK;
};

// Registers the commands against a recording host and installs a recording panel window. The panel
// host and the information panel's flag are set through free functions, not on an object of the
// test, so both are reset around every test.
class ModelCommandsTest : public testing::CommandHostTest<FakeHost> {
protected:
    void SetUp() override
    {
        CommandHostTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only; without this check
        // the code below would go on with a host that may not be ready.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(registerModelCommands(registry, host), S_OK);
        setPanelHost(&window);
        setRegionInfoPanelOpen(false);
    }
    void TearDown() override
    {
        // The window is a member of this fixture, so the pointer to it must be withdrawn before
        // the fixture is destroyed.
        setPanelHost(nullptr);
        setRegionInfoPanelOpen(false);
        CommandHostTest::TearDown();
    }
    // Adds the fixture's one entry and makes it current, so it is meant to be called once in a
    // test.
    void makeCurrentComponent()
    {
        ASSERT_EQ(host->appContext->addComponent(entry.get(), -1), S_OK);
        ASSERT_EQ(host->appContext->setCurrentComponent(entry.get()), S_OK);
    }
    // An active model; its id.
    GUID activateModel()
    {
        Holder<IComponentItem> item = testing_support::makeItem(1, u"model");
        GUID id{};
        EXPECT_EQ(item->getItemId(&id), S_OK);
        EXPECT_EQ(host->appContext->setActiveItem(item.get()), S_OK);
        return id;
    }
    // The command chosen as the window chooses it: refused when disabled.
    HRESULT press(std::uint32_t id) { return registry.invoke(id); }
    // Commands may post their work, so the queue is pumped before the log is read. Taking the log
    // also empties it, and each call therefore shows what happened since the one before.
    Log takeLog()
    {
        pump();
        return CommandHostTest::takeLog();
    }

    Holder<testing_support::FakeEntry> entry{testing_support::makeEntry(u"component", 2)};
    // Built from host->log while the fixture is being constructed, so the host must already exist
    // before SetUp runs.
    PanelWindow window{host->log};
};

// The value of checked is -1 for a command without a check mark, 0 for unchecked and 1 for
// checked.
struct Expected {
    std::uint32_t id;
    bool enabled;
    std::int32_t checked;
};

// Uses EXPECT so that one run reports every wrong state; the stage and command id in the message
// tell which loop round failed.
void expectStates(const CommandRegistry& registry, const std::vector<Expected>& expected, const char* when)
{
    for (const Expected& e : expected) {
        const CommandState state = registry.state(e.id);
        EXPECT_EQ(state.enabled, e.enabled) << when << ": " << e.id;
        EXPECT_EQ(state.checked, e.checked) << when << ": " << e.id;
    }
}

// Goes through three stages on one registry: nothing open, a current component, then an active
// model. State is only added, so each stage builds on the one before it.
TEST_F(ModelCommandsTest, TheRulesFollowTheComponentTheActiveModelAndTheToolsState)
{
    // These need an active model; a component alone leaves them disabled.
    const std::uint32_t modelCommands[] = {kCommandColourModel, kCommandDraftColourModel, kCommandTextureModel,
                                           kCommandCheckIntegrity};
    // These need a current component but no active model. Colour normalization follows the same
    // rule as the calculations and is therefore listed with them.
    const std::uint32_t calculations[] = {kCommandPreviewModel, kCommandNormalModel, kCommandHighDetailModel,
                                          kCommandColourNormalization};
    for (const std::uint32_t id : modelCommands)
        expectStates(registry, {{id, false, -1}}, "empty project");
    for (const std::uint32_t id : {kCommandCheckTopology, kCommandCleanModel, kCommandDuplicateModel})
        expectStates(registry, {{id, false, -1}}, "empty project");
    // The toggles report 0 rather than -1 even while disabled, because they keep a check mark in
    // every state.
    expectStates(registry,
                 {{kCommandPostProcessTool, false, 0},
                  {kCommandAdvancedSelectionTool, false, 0},
                  {kCommandCloseHolesTool, false, 0},
                  {kCommandDetectMarkersTool, true, 0}},
                 "empty project: marker detection needs no model");
    for (const std::uint32_t id : calculations)
        expectStates(registry, {{id, false, -1}}, "empty project");
    expectStates(registry,
                 {{kCommandUnwrapTool, false, 0},
                  {kCommandSimplifyTool, false, 0},
                  {kCommandSmoothingTool, false, 0},
                  {kCommandFilterSelection, false, 0},
                  {kCommandOrthoProjection, false, 0},
                  {kCommandModelSettings, true, -1}},
                 "empty project");
    EXPECT_EQ(press(kCommandColourModel), E_ACCESSDENIED) << "a disabled command is refused";
    // The refusal comes before any work: not even a help page is opened.
    EXPECT_TRUE(takeLog().empty());

    makeCurrentComponent();
    for (const std::uint32_t id : calculations)
        expectStates(registry, {{id, true, -1}}, "component");
    for (const std::uint32_t id : modelCommands)
        expectStates(registry, {{id, false, -1}}, "component without an active model");

    activateModel();
    // Set by hand to turn on exactly two check marks in the last table: the simplify tool reads
    // its own flag and the ortho command asks the host whether its tool is active.
    host->simplify.open = true;
    host->orthoActive = true;
    for (const std::uint32_t id : modelCommands)
        expectStates(registry, {{id, true, -1}}, "active model");
    for (const std::uint32_t id : {kCommandCheckTopology, kCommandCleanModel, kCommandDuplicateModel})
        expectStates(registry, {{id, true, -1}}, "active model");
    host->closeHoles.open = true;
    expectStates(registry,
                 {{kCommandPostProcessTool, true, 0},
                  {kCommandAdvancedSelectionTool, true, 0},
                  {kCommandCloseHolesTool, true, 1},
                  {kCommandDetectMarkersTool, true, 0}},
                 "active model, close holes open: each tool has its own flag");
    // Filter selection stays disabled although a model is active, because the host has no
    // selection to give.
    expectStates(registry,
                 {{kCommandUnwrapTool, true, 0},
                  {kCommandSimplifyTool, true, 1},
                  {kCommandSmoothingTool, true, 0},
                  {kCommandFilterSelection, false, 0},
                  {kCommandOrthoProjection, true, 1}},
                 "active model");
}

TEST_F(ModelCommandsTest, EachCommandHandsItsWorkOnWithItsHelpPage)
{
    makeCurrentComponent();
    activateModel();
    // The work is compared as a whole sequence: where a command has a help page, the page comes
    // before the work, and the commands listed without one must log no help at all.
    const struct {
        std::uint32_t id;
        Log work;
    } cases[] = {
        {kCommandPreviewModel, {"calculate 0"}},
        {kCommandNormalModel, {"calculate 1"}},
        {kCommandHighDetailModel, {"calculate 2"}},
        {kCommandColourModel, {"help ./tutorials/quickstart_8_colorizeModel.htm", "colour"}},
        {kCommandDraftColourModel, {"help ./tutorials/draftalign.htm", "colour draft"}},
        {kCommandTextureModel, {"help ./tutorials/quickstart_8_colorizeModel.htm", "texture"}},
        {kCommandCheckIntegrity, {"integrity"}},
        {kCommandColourNormalization, {"normalization"}},
        {kCommandCheckTopology, {"topology"}},
        {kCommandCleanModel, {"clean"}},
        {kCommandDuplicateModel, {"duplicate"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(press(c.id), S_OK) << c.id;
        EXPECT_EQ(takeLog(), c.work) << c.id;
    }
}

TEST_F(ModelCommandsTest, ASecondPressOfAToolClosesItsPanelWithoutASecondTool)
{
    makeCurrentComponent();
    activateModel();
    // Without a settings object the press would end with E_FAIL before any panel is made.
    ASSERT_EQ(createPropertySet(host->simplify.settings.put()), S_OK);
    EXPECT_EQ(press(kCommandSimplifyTool), S_OK);
    // The tool is created before the help page opens, so a tool that cannot be made brings up no
    // help either.
    EXPECT_EQ(takeLog(), (Log{"create tool", "help ./tools/simplify.htm", "panel 4715 flags 211"}));
    ASSERT_EQ(window.tables.size(), 1u);
    EXPECT_EQ(window.tables.front()->identity, kSimplifyToolRows);
    EXPECT_NE(window.owners.front(), nullptr) << "the tool owns its panel";

    // The fake does not raise its flag when the panel is created, so the test records the open
    // panel itself.
    host->simplify.open = true;
    EXPECT_EQ(press(kCommandSimplifyTool), S_OK);
    // The closing press logs nothing else: no second tool is created and the help page is not
    // shown again.
    EXPECT_EQ(takeLog(), Log{"close 4715"});
    EXPECT_EQ(window.tables.size(), 1u);
}

TEST_F(ModelCommandsTest, EachToolPanelOpensWithItsTypeFlagsRowsAndHelpAndClosesByItsOwnFlag)
{
    makeCurrentComponent();
    activateModel();
    const struct {
        std::uint32_t id;
        // A pointer to member lets the table name a tool before there is a host object to take it
        // from; it is applied to the host in each round.
        FakeTool FakeHost::*tool;
        std::int32_t type;
        std::uint32_t flags;
        const char* help; // null: none
    } cases[] = {
        {kCommandPostProcessTool, &FakeHost::postProcess, 4718, 211, "./tools/simplify.htm"},
        {kCommandAdvancedSelectionTool, &FakeHost::advanced, 4711, 19, "./appbasics/reconselection.htm"},
        {kCommandCloseHolesTool, &FakeHost::closeHoles, 4719, 211, "./tools/closeholes.htm"},
        {kCommandDetectMarkersTool, &FakeHost::markers, 4429, 211, nullptr},
    };
    for (const auto& c : cases) {
        FakeTool& tool = (*host).*c.tool;
        ASSERT_EQ(createPropertySet(tool.settings.put()), S_OK);
        // Emptied in each round so that the size check counts the panel of this press alone.
        window.tables.clear();
        EXPECT_EQ(press(c.id), S_OK) << c.id;
        Log expected{"create tool"};
        // The marker tool has no help page, so its panel entry must follow directly after the
        // tool's creation.
        if (c.help)
            expected.push_back(std::string("help ") + c.help);
        expected.push_back("panel " + std::to_string(c.type) + " flags " + std::to_string(c.flags));
        EXPECT_EQ(takeLog(), expected) << c.id;
        ASSERT_EQ(window.tables.size(), 1u) << c.id;
        EXPECT_EQ(window.tables.front(), tool.toolRows()) << c.id;
    }
    // With every flag set, each press closes its own panel only.
    for (const auto& c : cases)
        ((*host).*c.tool).open = true;
    // Cleared once before the closing round, so the final check covers all four presses together.
    window.tables.clear();
    for (const auto& c : cases) {
        EXPECT_EQ(press(c.id), S_OK) << c.id;
        EXPECT_EQ(takeLog(), Log{"close " + std::to_string(c.type)}) << c.id;
    }
    EXPECT_TRUE(window.tables.empty()) << "no second panel";
}

// Goes through four ways to fail, each with its own result code, and then checks the log once for
// all of them: none may reach the help page or the panel.
TEST_F(ModelCommandsTest, AToolThatCannotBeMadeOrHasNoSettingsOpensNoPanel)
{
    makeCurrentComponent();
    activateModel();
    // No settings object.
    EXPECT_EQ(press(kCommandSimplifyTool), E_FAIL);
    // The tool refuses.
    host->unwrap.createResult = E_OUTOFMEMORY;
    // The tool's own error is passed on unchanged.
    EXPECT_EQ(press(kCommandUnwrapTool), E_OUTOFMEMORY);
    // A tool with rows of another panel.
    FakeTool wrongRows(host->log, kUnwrapToolRows);
    // Settings are supplied so that the foreign row identity is the one thing left to refuse.
    ASSERT_EQ(createPropertySet(wrongRows.settings.put()), S_OK);
    host->smoothing = &wrongRows;
    EXPECT_EQ(press(kCommandSmoothingTool), E_UNEXPECTED);
    // No smoothing tool in this program.
    host->smoothing = nullptr;
    // A missing tool is a different answer from a failing one: E_NOTIMPL, with no creation
    // attempt.
    EXPECT_EQ(press(kCommandSmoothingTool), E_NOTIMPL);
    // The three entries belong to simplify, unwrap and the tool with the wrong rows; the null
    // smoothing tool adds none.
    EXPECT_EQ(takeLog(), (Log{"create tool", "create tool", "create tool"}));
    EXPECT_TRUE(window.tables.empty());
}

TEST_F(ModelCommandsTest, FilterSelectionNeedsTheActiveModelsOwnSelection)
{
    makeCurrentComponent();
    const GUID active = activateModel();
    // The model field is read only when select is true, so its value in the first case plays no
    // part.
    const struct {
        const char* name;
        bool select;
        GUID model;
        bool enabled;
    } cases[] = {
        {"no selection", false, GUID{}, false},
        {"another model's", true, kOtherModel, false},
        {"the active model's", true, active, true},
    };
    for (const auto& c : cases) {
        // Drops the selection of the previous round, so that no case depends on the one before it.
        host->selection.reset();
        if (c.select)
            selectVerticesOf(c.model);
        EXPECT_EQ(registry.state(kCommandFilterSelection).enabled, c.enabled) << c.name;
        // The displayed state and the press are checked against the same expectation, as the two
        // must not disagree.
        EXPECT_EQ(press(kCommandFilterSelection), c.enabled ? S_OK : E_ACCESSDENIED) << c.name;
        EXPECT_EQ(takeLog(), c.enabled ? (Log{"help ./tools/filter.htm", "filter"}) : Log{}) << c.name;
    }
}

TEST_F(ModelCommandsTest, OrthoProjectionClosesTheInfoPanelBeforeTheToolStarts)
{
    makeCurrentComponent();
    activateModel();
    for (const bool infoOpen : {true, false}) {
        // Set in both rounds: the first press clears the flag through the host's close, and the
        // second round must begin from a known state in any case.
        setRegionInfoPanelOpen(infoOpen);
        EXPECT_EQ(press(kCommandOrthoProjection), S_OK);
        Log expected{"help ./tutorials/orthophoto.htm", "ortho"};
        // The close must come first, ahead of the help page as well as the tool. With the panel
        // already closed, no close is requested.
        if (infoOpen)
            expected.insert(expected.begin(), "close 4717");
        EXPECT_EQ(takeLog(), expected) << infoOpen;
    }
}

TEST_F(ModelCommandsTest, TheSettingsPanelOpensOnlyAfterTheCoordinateSystemIsWritten)
{
    // Runs without a component or an active model, since this command is enabled even in an empty
    // project.
    EXPECT_EQ(press(kCommandModelSettings), S_OK);
    // Here the help page comes last, after the panel, unlike the tool commands, which open it
    // before their panel.
    EXPECT_EQ(takeLog(), (Log{"coordinates", "settings panel", "help ./appbasics/modelsettings.htm"}));
    host->coordinatesResult = E_FAIL;
    EXPECT_EQ(press(kCommandModelSettings), E_FAIL);
    // A failed coordinate system ends the command with that error: neither the panel nor the help
    // page follows.
    EXPECT_EQ(takeLog(), Log{"coordinates"});
}

} // namespace
} // namespace vm
