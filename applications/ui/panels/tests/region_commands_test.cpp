// The region and ground plane commands over a headless context, scripted
// file dialogs and a host that records the work it is handed: the enable
// and check rules, the automatic region's use of the model selection, the
// information panel's toggle, the region file's import with its message on
// a bad file, and the path of a folder and a name.
#include "applications/ui/panels/region_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/ortho/region_box.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/ui/presenters.h"
#include "applications/ui/tests/command_test_support.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

// Runs the region and ground plane commands against a fake host and looks for their effects in
// three places: the host's counters and lists, the nodes of the context's scene, and the messages
// of the headless user interface. A test starts from an empty project and adds the component, the
// clip box or the region box when a rule depends on it. Commands are mostly started through run(),
// which calls the handler without the registry's enable check, so the handlers' own refusals show.
// Some of the work is only queued, and pump() has to run before its results are read.
constexpr char16_t kBoxPath[] = u"reconstruction\\reconstructionBox";
// Has to stay the first part of kBoxPath: addBox creates the box under this node, and the tests
// look it up by the full path.
constexpr char16_t kReconstructionNode[] = u"reconstruction";
// A scope that differs from the active model's id, for a selection the automatic region must
// ignore.
constexpr GUID kOtherModel = makeGuid("9E4B2C73-1A5D-4E86-B7F0-3C9D2A6E1F84");

// A region information object over an empty store and one row.
SettingsRow infoRow()
{
    SettingsRow row;
    row.label = u"Centre";
    row.key = u"centre";
    row.rowId = 1;
    return row;
}
// Defined ahead of the table that points to it. The count of 1 in the table has to match this
// array's size.
const SettingsRow kRows[1] = {infoRow()};
const SettingsRowTable kTable{GUID{}, 1, kRows};

class InfoSource final : public ComObject<InfoSource, IPanelContentSource> {
public:
    HRESULT getPanelSettings(IPropertySet** out) override { return createPropertySet(out); }
    // Success with a null listener: this content has nothing that would react to a row.
    HRESULT getPanelSink(IPanelListener** out) override
    {
        *out = nullptr;
        return S_OK;
    }
    // The table lives at file scope, so the pointer stays valid after the source is released.
    const SettingsRowTable* getPanelRowTable() override { return &kTable; }
};

// The settings stack as the panel sees it: opening the panel marks it open.
class PanelWindow final : public PanelHost {
public:
    // The information panel is expected to come through createPanel. A command that took this way
    // instead would get an error and leave the list of created panels empty.
    HRESULT openPanel(const char16_t*, std::int32_t, const GUID&, std::uint32_t, const SettingsRowTable*, IPropertySet*,
                      IPanelListener*, bool) override
    {
        return E_UNEXPECTED;
    }
    HRESULT createPanel(const char16_t*, std::int32_t typeId, const GUID&, std::uint32_t flags, const SettingsRowTable*,
                        IPropertySet*, IPanelListener*, bool) override
    {
        created.push_back({typeId, flags});
        // The command reads this flag for its check mark and to decide between opening and
        // closing. Without setting it here the second press would open another panel.
        setRegionInfoPanelOpen(true);
        return S_OK;
    }
    std::vector<std::pair<std::int32_t, std::uint32_t>> created;
};

// Answers the commands' questions from public fields and counts or lists the work it is given. The
// region steps and closed panels are kept as lists because the tests also look at what was passed.
class FakeHost final : public RegionCommandHost {
public:
    ApplicationContext& context() override { return *appContext; }
    IFileDialogPresenter& fileDialogs() override { return files; }
    std::shared_ptr<HelpPageHost> helpPages() override { return nullptr; }
    std::uint32_t positionedInputCount() override { return positioned; }
    bool isToolActive(const char16_t* name) override
    {
        for (const std::u16string& tool : activeTools)
            if (tool == name)
                return true;
        return false;
    }
    // Without a selection this fails, which the automatic region takes as the whole component.
    HRESULT getSelectedModelSelection(ISelectionSet** out) override
    {
        return selection ? selection.copyTo(out) : E_FAIL;
    }
    HRESULT postRegionStep(IReconstruction*, IUnknown* kept) override
    {
        // Stored without taking a reference, because the pointer is only compared with the
        // selection and never used to reach the object.
        steps.push_back(kept);
        return S_OK;
    }
    // The comma expression counts the call and then returns S_OK; the next two methods do the
    // same.
    HRESULT startManualRegion() override { return ++manual, S_OK; }
    HRESULT postRegionFromClipBox() override { return ++fromClipBox, S_OK; }
    HRESULT defineGroundPlane() override { return ++ground, S_OK; }
    // A null node is refused, so no panel content is made when there is no region. On success the
    // caller receives the new object's reference.
    HRESULT createRegionInformation(ISceneNode* node, IPanelContentSource** out) override
    {
        if (!node)
            return E_INVALIDARG;
        *out = Holder<InfoSource>(new InfoSource).detach();
        return S_OK;
    }
    HRESULT closePanelOfType(std::int32_t typeId) override
    {
        closed.push_back(typeId);
        // The counterpart of createPanel in the fake window: closing has to clear the open flag,
        // or the toggle would stay stuck in its open state.
        setRegionInfoPanelOpen(false);
        return S_OK;
    }

    ApplicationContext* appContext = nullptr;
    testing::ScriptedFiles files;
    std::uint32_t positioned = 0;
    std::vector<std::u16string> activeTools;
    Holder<ISelectionSet> selection;
    std::vector<IUnknown*> steps;
    int manual = 0, fromClipBox = 0, ground = 0;
    std::vector<std::int32_t> closed;
};

// A component entry with metadata, so that a clip box can be put in it.
class MetadataEntry final : public ComObject<MetadataEntry, IComponentEntry> {
public:
    MetadataEntry() : component_(new testing_support::FakeComponent(GUID{}, 2))
    {
        // EXPECT is used because the ASSERT macros return from the function and cannot be used in
        // a constructor.
        EXPECT_EQ(S_OK, createMetadataContainer(metadata.put()));
    }
    HRESULT getName(IString** out) override
    {
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, u"component"));
        *out = text.detach();
        return S_OK;
    }
    // This and the three rebuild calls succeed without drawing anything, which is enough for an
    // entry that is only added and made current.
    HRESULT attachWidgets(IRenderScene*) override { return S_OK; }
    HRESULT rebuildResidualContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildControlPointContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildConstraintContent(IRenderScene*) override { return S_OK; }
    HRESULT getComponent(IComponent** out) override { return component_.copyTo(out); }
    // Fits the model count of 0 below: no index is valid, so each one is refused. The ortho
    // projections follow the same rule.
    HRESULT getModel(std::uint32_t, IComponentItem**) override { return E_INVALIDARG; }
    bool containsObject(IUnknown*) override { return false; }
    std::uint32_t getModelCount() override { return 0; }
    HRESULT getOrthoProjection(std::uint32_t, IComponentItem**) override { return E_INVALIDARG; }
    std::uint32_t getOrthoProjectionCount() override { return 0; }
    HRESULT getMetadata(IMetadataContainer** out) override { return metadata.copyTo(out); }

    // Public so that a test can put a clip box in directly.
    Holder<IMetadataContainer> metadata;

private:
    Holder<IComponent> component_;
};

// Registers the commands over the fake host and gives each test a folder for region files. It puts
// the shared panel state back both before and after a test.
class RegionCommandsTest : public testing::CommandHostTest<FakeHost> {
protected:
    void SetUp() override
    {
        CommandHostTest::SetUp();
        // Stops when the base SetUp failed, since the lines below already use the context it
        // prepares.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(registerRegionCommands(registry, host), S_OK);
        // Borrowed from the context without a reference, so it may be used only while the context
        // lives.
        scene = host->appContext->renderScene();
        ASSERT_NE(scene, nullptr);
        // The process id in the name keeps test processes running side by side out of each other's
        // files.
        folder = std::filesystem::temp_directory_path() /
                 ("vm-region-commands-" + std::to_string(static_cast<unsigned long>(::getpid())));
        std::filesystem::create_directories(folder);
        // The flag lives outside the fixture, so a value left by an earlier test would turn a
        // first press into a close.
        setRegionInfoPanelOpen(false);
    }
    void TearDown() override
    {
        // The window set by a test is a local of its body and is already gone here, so the pointer
        // must not stay registered.
        setPanelHost(nullptr);
        setRegionInfoPanelOpen(false);
        stop();
        // With an error code remove_all reports a failure instead of throwing, so the base
        // TearDown still runs.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        CommandHostTest::TearDown();
    }
    void makeCurrentComponent()
    {
        ASSERT_EQ(host->appContext->addComponent(entry.get(), -1), S_OK);
        ASSERT_EQ(host->appContext->setCurrentComponent(entry.get()), S_OK);
    }
    // An empty group node under the right name is enough for the commands to see a region.
    void addBox()
    {
        ASSERT_EQ(addSceneNode(scene, kReconstructionNode, u"reconstructionBox", SceneNodeKind::Group), S_OK);
    }
    // An unknown id gives E_INVALIDARG. A known one runs even when its command is disabled, unlike
    // a call through the registry.
    HRESULT run(std::uint32_t id)
    {
        const Command* command = registry.find(id);
        return command ? command->handler() : E_INVALIDARG;
    }
    std::u16string path(const char* name) const { return utf8ToUtf16((folder / name).string()); }

    Holder<MetadataEntry> entry{new MetadataEntry};
    IRenderScene* scene = nullptr;
    std::filesystem::path folder;
};

// In checked, 0 and 1 are the two states of a toggle, and -1 is what a command without a check
// mark reports.
struct Expected {
    std::uint32_t id;
    bool enabled;
    std::int32_t checked;
};

// The text in when names the stage of the test, because the same ids are checked again at several
// stages.
void expectStates(const CommandRegistry& registry, const std::vector<Expected>& expected, const char* when)
{
    for (const Expected& e : expected) {
        const CommandState state = registry.state(e.id);
        EXPECT_EQ(state.enabled, e.enabled) << when << ": " << e.id;
        EXPECT_EQ(state.checked, e.checked) << when << ": " << e.id;
    }
}

TEST_F(RegionCommandsTest, TheRulesFollowTheComponentThePositionsTheRegionAndTheClipBox)
{
    expectStates(registry,
                 {{kCommandSetRegion, false, 0},
                  {kCommandSetRegionManually, false, -1},
                  {kCommandSetRegionAutomatic, false, -1},
                  {kCommandSetRegionClipBox, false, -1},
                  {kCommandClearRegion, false, -1},
                  {kCommandRegionInfoPanel, false, 0},
                  {kCommandDefineGroundPlane, false, 0},
                  {kCommandResetGround, false, -1},
                  {kCommandExportRegion, false, -1},
                  {kCommandImportRegion, false, -1}},
                 "empty project");

    // Positioned inputs alone open the drop-down, but its button needs a
    // component.
    host->positioned = 3;
    expectStates(registry, {{kCommandSetRegion, true, 0}, {kCommandSetRegionManually, false, -1}}, "positions");
    // The button of the enabled drop-down has nothing to act on yet: it returns S_FALSE and the
    // manual tool is not started.
    EXPECT_EQ(run(kCommandSetRegion), S_FALSE);
    EXPECT_EQ(host->manual, 0);

    makeCurrentComponent();
    // The check marks follow the names of the active tools: the first one marks the region button
    // and the second the ground plane.
    host->activeTools = {u"SetReconstructionRegion", u"GroundPosition"};
    expectStates(registry,
                 {{kCommandSetRegion, true, 1},
                  {kCommandSetRegionAutomatic, true, -1},
                  {kCommandSetRegionClipBox, false, -1},
                  {kCommandDefineGroundPlane, true, 1},
                  {kCommandResetGround, true, -1},
                  {kCommandExportRegion, false, -1},
                  {kCommandImportRegion, true, -1}},
                 "component");
    // With a component, pressing the drop-down's own button starts the manual region.
    EXPECT_EQ(run(kCommandSetRegion), S_OK);
    EXPECT_EQ(host->manual, 1);

    // An empty container stored as "clipBox" is enough, since the rule asks whether there is a
    // clip box and not what it holds.
    Holder<IMetadataContainer> clipBox;
    ASSERT_EQ(createMetadataContainer(clipBox.put()), S_OK);
    ASSERT_EQ(entry->metadata->Set(u"clipBox", clipBox.get()), S_OK);
    addBox();
    expectStates(registry,
                 {{kCommandSetRegionClipBox, true, -1},
                  {kCommandClearRegion, true, -1},
                  {kCommandRegionInfoPanel, true, 0},
                  {kCommandExportRegion, true, -1}},
                 "clip box and region");
    EXPECT_EQ(run(kCommandSetRegionClipBox), S_OK);
    EXPECT_EQ(host->fromClipBox, 1);
}

// A selection is passed on only when its scope is the active model's id. Otherwise the step gets
// null, the same as with no selection, and the region covers the whole component.
TEST_F(RegionCommandsTest, TheAutomaticRegionUsesOnlyASelectionOfTheActiveModel)
{
    makeCurrentComponent();
    Holder<IComponentItem> item = testing_support::makeItem(1, u"model");
    GUID itemId{};
    ASSERT_EQ(item->getItemId(&itemId), S_OK);
    ASSERT_EQ(host->appContext->setActiveItem(item.get()), S_OK);
    struct Case {
        const char* name;
        GUID scope;
        bool kept;
    };
    const Case cases[] = {{"another model's", kOtherModel, false}, {"the active model's", itemId, true}};
    for (const Case& c : cases) {
        selectVerticesOf(c.scope);
        // Cleared so that the single step expected below comes from this case.
        host->steps.clear();
        EXPECT_EQ(run(kCommandSetRegionAutomatic), S_OK) << c.name;
        ASSERT_EQ(host->steps.size(), 1u) << c.name;
        // Compares addresses, so the step has to receive the host's own selection object and not a
        // copy.
        EXPECT_EQ(host->steps.front(), c.kept ? static_cast<IUnknown*>(host->selection.get()) : nullptr) << c.name;
    }
    // No selection at all: the whole component.
    host->selection.reset();
    host->steps.clear();
    EXPECT_EQ(run(kCommandSetRegionAutomatic), S_OK);
    EXPECT_EQ(host->steps, std::vector<IUnknown*>{nullptr});
}

TEST_F(RegionCommandsTest, TheInfoPanelOpensWithItsTypeAndFlagsAndASecondPressClosesIt)
{
    PanelWindow window;
    setPanelHost(&window);
    // Without a region there is nothing to show.
    EXPECT_TRUE(FAILED(run(kCommandRegionInfoPanel)));
    addBox();
    EXPECT_EQ(run(kCommandRegionInfoPanel), S_OK);
    // The panel is opened by queued work, so nothing is listed as created until the queue has run.
    pump();
    ASSERT_EQ(window.created.size(), 1u);
    EXPECT_EQ(window.created.front().first, kRegionInfoPanelType);
    EXPECT_EQ(window.created.front().second, kRegionInfoPanelFlags);
    EXPECT_EQ(registry.state(kCommandRegionInfoPanel).checked, 1);
    // Only the displayed mark changes here; the panel itself is still open.
    host->activeTools = {u"OrthoDirection"};
    EXPECT_EQ(registry.state(kCommandRegionInfoPanel).checked, 0) << "the ortho tool hides the check mark";

    // The ortho tool is still active and the mark reads 0, yet the press closes the panel: the
    // toggle goes by the open flag and not by the displayed mark.
    EXPECT_EQ(run(kCommandRegionInfoPanel), S_OK);
    pump();
    EXPECT_EQ(host->closed, std::vector<std::int32_t>{kRegionInfoPanelType});
    EXPECT_EQ(window.created.size(), 1u) << "the second press opens nothing";
}

TEST_F(RegionCommandsTest, AFileThatIsNoRegionIsNamedInAMessageAndTheRegionStays)
{
    makeCurrentComponent();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // import reads it. The other file, missing.vmbox, is deliberately not written.
    std::ofstream(folder / "junk.vmbox") << "this is not a region";
    const struct {
        const char* file;
        const char16_t* reason;
    } cases[] = {{"junk.vmbox", u"not a reconstruction region file"}, {"missing.vmbox", u"does not exist"}};
    for (const auto& c : cases) {
        host->files.paths = {path(c.file)};
        // Messages add up over the cases, so each case checks for just one more than before.
        const std::size_t before = ui.messages().size();
        EXPECT_EQ(run(kCommandImportRegion), S_FALSE) << c.file;
        // The message is looked for only after the queue has run.
        pump();
        EXPECT_FALSE(hasSceneNode(scene, kBoxPath)) << c.file;
        const std::vector<HeadlessUiServices::Message> messages = ui.messages();
        ASSERT_EQ(messages.size(), before + 1) << c.file;
        // The message has to contain the full path of the file as well as the reason.
        EXPECT_NE(messages.back().text.find(path(c.file)), std::u16string::npos) << c.file;
        EXPECT_NE(messages.back().text.find(c.reason), std::u16string::npos) << c.file;
    }
    ASSERT_FALSE(host->files.requests.empty());
    const FileDialogRequest& request = host->files.requests.front();
    EXPECT_EQ(request.kind, FileDialogKind::Open);
    EXPECT_EQ(request.filter, u"Reconstruction Region (*.vmbox)");

    // A region file replaces the region, undoably, on the main queue.
    RegionBlock block{};
    // Gives the region the values it needs to be written: both coordinate system texts, an extent
    // of 2 in each direction, and the centre (1, 2, 3).
    ASSERT_EQ(setString(block.globalCoordinateSystem, u"NONE"), S_OK);
    ASSERT_EQ(setString(block.globalCoordinateSystemName, u"NONE"), S_OK);
    for (double& size : block.widthHeightDepth)
        size = 2.0;
    const double centre[3] = {1, 2, 3};
    Holder<IReconstructionRegion> region;
    ASSERT_EQ(createRegionRecord(region.put(), block, centre, SimilarityTransform::identity()), S_OK);
    // The good file is written by the application's own exporter, so the test does not spell out
    // the file format.
    ASSERT_EQ(exportReconstructionRegion(path("good.vmbox").c_str(), region.get()), S_OK);
    host->files.paths = {path("good.vmbox")};
    EXPECT_EQ(run(kCommandImportRegion), S_OK);
    pump();
    // The failed imports left no box behind, so this one can only come from the file.
    EXPECT_TRUE(hasSceneNode(scene, kBoxPath));
}

// Cancelling is not an error: the command returns S_FALSE after showing exactly one dialog.
TEST_F(RegionCommandsTest, TheExportAsksForAVmboxFileAndACancelEndsIt)
{
    makeCurrentComponent();
    addBox();
    host->files.paths.clear();
    EXPECT_EQ(run(kCommandExportRegion), S_FALSE);
    ASSERT_EQ(host->files.requests.size(), 1u);
    const FileDialogRequest& request = host->files.requests.front();
    EXPECT_EQ(request.kind, FileDialogKind::Save);
    EXPECT_EQ(request.title, u"Save Reconstruction Region");
    // Unlike the import's filter, this one starts with the extension in brackets.
    EXPECT_EQ(request.filter, u"(vmbox) Reconstruction Region (*.vmbox)");
}

TEST_F(RegionCommandsTest, ClearingAndResettingGroundGoThroughTheUndoableCommands)
{
    makeCurrentComponent();
    addBox();
    // A quarter turn about the x axis with a shift of 2 in element 14, so it differs from the
    // identity in both rotation and translation.
    const float tilted[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 2, 1};
    ASSERT_EQ(setSceneTransform(scene, kReconstructionNode, tilted), S_OK);
    EXPECT_EQ(run(kCommandClearRegion), S_OK);
    EXPECT_EQ(run(kCommandResetGround), S_OK);
    // One pump carries out both queued commands; the scene is read only after it.
    pump();
    EXPECT_FALSE(hasSceneNode(scene, kBoxPath));
    float ground[16];
    ASSERT_EQ(getSceneTransform(scene, kReconstructionNode, ground), S_OK);
    // In a 4 by 4 matrix the diagonal sits at 0, 5, 10 and 15, the multiples of 5, so this
    // compares with the identity.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(ground[k], k % 5 == 0 ? 1.0f : 0.0f) << k;
    // Defining the plane goes straight to the host and is counted without another pump.
    EXPECT_EQ(run(kCommandDefineGroundPlane), S_OK);
    EXPECT_EQ(host->ground, 1);
}

// A separator is added only when the folder does not already end in one, and a backslash counts as
// well as a slash. An empty folder gives the bare name, so the path does not turn into one from
// the root. A null name is taken as empty and leaves "/data/".
TEST(RegionPath, TheFolderAndTheNameAreJoinedByOneSeparator)
{
    const struct {
        const char16_t* folder;
        const char16_t* name;
        const char16_t* path;
    } cases[] = {
        {u"/data/regions", u"a.vmbox", u"/data/regions/a.vmbox"},
        {u"/data/regions/", u"a.vmbox", u"/data/regions/a.vmbox"},
        {u"C:\\regions\\", u"a.vmbox", u"C:\\regions\\a.vmbox"},
        {u"", u"a.vmbox", u"a.vmbox"},
        {u"/data", nullptr, u"/data/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinFolderAndName(c.folder, c.name), c.path) << utf16ToUtf8(c.folder);
}

} // namespace
} // namespace vm
