// The export commands over a headless context with the registry in a
// temporary folder, a scripted file-dialog presenter and a host whose
// answers the tests set: the save dialog of a descriptor export, the image
// list's Shift rule, the messages when there is nothing to export and the
// Mesh command's dialog up to the file it hands over.
#include "applications/ui/panels/export_commands.h"

#include "applications/app/members/job_texts.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/exports/model/model_export_job.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/document/model/model_document.h"
#include "applications/document/modelstore/testing/model_block_writers.h"
#include "applications/ui/panels/export_failure_box.h"
#include "applications/ui/panels/file_picker.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/model_export_command.h"
#include "applications/ui/panels/model_export_panel.h"
#include "applications/ui/panels/model_upload_dialog.h"
#include "applications/ui/presenters.h"
#include "applications/ui/testing/scripted_files.h"
#include "platform/registry.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

struct NoServices final : ShellService {};

using testing::ScriptedFiles;

// Host of the export commands with answers a test can set beforehand. The questions read plain
// fields at the moment they are asked, so a test can change one between two runs of the same
// command without registering again.
class FakeHost final : public ExportCommandHost {
public:
    ApplicationContext& context() override { return *appContext; }
    IFileDialogPresenter& fileDialogs() override { return files; }
    std::shared_ptr<HelpPageHost> helpPages() override { return nullptr; }
    bool shiftHeld() override { return shift; }
    bool activeViewShowsOrtho() override { return ortho; }
    bool hasMeasurementsToExport(const AppServices&, IControlPointSet*) override { return measurements; }
    bool hasGroundControlToExport(const AppServices&, IControlPointSet*) override { return groundControl; }
    // Keeps the target and reports success, so the Mesh command runs up to the hand-over and no
    // model is needed behind it.
    HRESULT exportModel(const ModelExportTarget& target) override
    {
        models.push_back(target);
        return S_OK;
    }
    HRESULT runUploadDialog(ModelUploadDialog& dialog) override
    {
        // Counted before the dialog runs, so both ways are included, the test's own function and
        // the default of the base class. A count of 0 therefore means that the command ended
        // before it had a dialog to run.
        ++uploadDialogs;
        return upload ? upload(dialog) : ExportCommandHost::runUploadDialog(dialog);
    }

    // Not owned. context() dereferences it without a check, so it has to be set before a command
    // runs; SetUp does so before registering.
    ApplicationContext* appContext = nullptr;
    std::vector<ModelExportTarget> models;
    ScriptedFiles files;
    bool shift = false;
    bool ortho = false;
    bool measurements = false;
    bool groundControl = false;
    // Runs the upload dialog instead of the build's default when set.
    std::function<HRESULT(ModelUploadDialog&)> upload;
    int uploadDialogs = 0;
};

class ExportCommandsTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        // The base goes first, so that the registry is already in its temporary folder when the
        // context starts and no real user values are read or written.
        testing::TemporaryRegistryContext::SetUp();
        host->appContext = startContext(ContextServices::of(services), &ui);
        ASSERT_NE(host->appContext, nullptr);
        ASSERT_EQ(registerExportCommands(registry, host), S_OK);
        // The process id in the name keeps test processes that run side by side out of each
        // other's folder. Within one process the folder is removed after each test.
        folder = std::filesystem::temp_directory_path() /
                 ("vm-export-commands-" + std::to_string(static_cast<unsigned long>(::getpid())));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        // The context stops while its folder and registry are still there; both are taken away
        // after it. The error code overload keeps a failed removal from throwing out of TearDown.
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        (void)unsetenv("VELDMARK_PROGRAM_DIR");
        testing::TemporaryRegistryContext::TearDown();
    }
    // The handler itself, past the update rule.
    HRESULT run(std::uint32_t id)
    {
        // Calls the handler without asking whether the command is enabled, unlike
        // registry.invoke(), which refuses a disabled command. This lets the tests see what a
        // handler does without a component or model. An id that is not registered gives
        // E_INVALIDARG.
        const Command* command = registry.find(id);
        return command ? command->handler() : E_INVALIDARG;
    }
    std::u16string path(const char* name) const { return utf8ToUtf16((folder / name).string()); }

    NoServices services;
    HeadlessUiServices ui;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    CommandRegistry registry;
    std::filesystem::path folder;
};

TEST_F(ExportCommandsTest, TheSaveDialogOffersTheFormatsAndTheChosenTypeIsRememberedByItsKey)
{
    // The stream is a temporary, closed at the end of the statement, so the whole file is on disk
    // before the command reads it. The formats are listed with "Geo" first, so hiding it shifts
    // the others in the dialog.
    std::ofstream(folder / "calibration.xml")
        << "<Calibration>"
           "<format desc=\"Geo\" writer=\"cvs\" mask=\"*.geo\" requiresGeoref=\"1\">g</format>"
           "<format desc=\"Cams\" writer=\"cvs\" mask=\"*.txt\">c</format>"
           "<format desc=\"Own\" writer=\"vma\" mask=\"*.vmalign\">v</format>"
           "</Calibration>";
    // Points the program folder at the test's own, so the command reads the list written above.
    // The variable belongs to the process and would reach later tests, hence the unsetenv in
    // TearDown.
    ASSERT_EQ(setenv("VELDMARK_PROGRAM_DIR", (folder.string() + "/").c_str(), 1), 0);
    // No component: the empty one is not georeferenced, so "Geo" is hidden
    // and the second file type is the third format.
    host->files.paths = {path("cams.vmalign")};
    EXPECT_EQ(run(kCommandExportCalibration), S_OK);
    ASSERT_EQ(host->files.requests.size(), 1u);
    const FileDialogRequest& request = host->files.requests.front();
    EXPECT_EQ(request.kind, FileDialogKind::Save);
    EXPECT_EQ(request.title, u"Export Registration");
    // Each entry is the description with its pattern in brackets, joined by two semicolons. "Geo"
    // is absent because it asks for georeferencing.
    EXPECT_EQ(request.filter, u"Cams (*.txt);;Own (*.vmalign)");
    EXPECT_EQ(readAppRegistryString(u"calibration.xml", u"", RegistryHive::CurrentUser), u"*.vmalign2");

    // A cancelled dialog ends the command without an effect.
    host->files.paths.clear();
    // No path in the script stands for a cancel. The command ends with S_FALSE, and the remembered
    // type is still that of the first run, so it is stored only after a file was chosen.
    EXPECT_EQ(run(kCommandExportCalibration), S_FALSE);
    EXPECT_EQ(readAppRegistryString(u"calibration.xml", u"", RegistryHive::CurrentUser), u"*.vmalign2");
}

TEST_F(ExportCommandsTest, TheImageListWithShiftAndNoComponentWritesNothing)
{
    host->files.paths = {path("l.imagelist")};
    host->shift = true;
    // A path is answered, yet no file may appear. One request was made, so the dialog is shown
    // before the rule for Shift finds no component to write from.
    EXPECT_EQ(run(kCommandExportImageList), S_FALSE);
    ASSERT_EQ(host->files.requests.size(), 1u);
    const FileDialogRequest& request = host->files.requests.front();
    EXPECT_EQ(request.title, u"Save Image List");
    EXPECT_EQ(request.filter, u"Image List Files (*.imagelist)");
    EXPECT_EQ(request.folderValue, u"imagelistPath");
    EXPECT_EQ(request.defaultExtension, u"imagelist");
    EXPECT_EQ(request.initialName, u"images.imagelist");
    EXPECT_FALSE(std::filesystem::exists(folder / "l.imagelist"));
    // A cancelled dialog stops before anything else.
    host->files.paths.clear();
    // Shift is released for this run, so its S_FALSE comes from the cancel and not from the rule
    // checked above.
    host->shift = false;
    EXPECT_EQ(run(kCommandExportImageList), S_FALSE);
    EXPECT_EQ(host->files.requests.size(), 2u);
}

TEST_F(ExportCommandsTest, NothingOfTheKindToExportIsToldAndNoDialogIsShown)
{
    const struct Case {
        std::uint32_t id;
        const char16_t* caption;
        const char16_t* text;
    } cases[] = {
        {kCommandExportControlPoints, u"Export Control Points Measurements",
         u"There are no control points measurements to export."},
        {kCommandExportGroundControl, u"Export Ground Control", u"There are no ground controls to export."},
    };
    // The host answers both questions with no, its default. The command then tells the user and
    // returns S_FALSE before it opens a file dialog, so nobody picks a file that would never be
    // written.
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.id), S_FALSE);
        // Taking the last element of an empty list is undefined, so a missing box has to stop the
        // test here.
        ASSERT_FALSE(ui.messages().empty());
        const auto box = ui.messages().back();
        EXPECT_EQ(box.title, c.caption);
        EXPECT_EQ(box.text, c.text);
    }
    EXPECT_EQ(ui.messages().size(), 2u);
    EXPECT_TRUE(host->files.requests.empty());
}

// Every export tells a failure before its job the same way: the export's
// title, the failure's own text or else the code's message; the person's
// own endings (a cancel, a declined question) and successes show nothing.
TEST_F(ExportCommandsTest, TheFailureBoxCaptionsTheTitleAndStaysSilentForTheChosenEndings)
{
    const AppServices context(*host->appContext);
    char16_t buffer[1024];
    // Copied into a string that outlives the loop, because the cases below keep pointers into it.
    // It is the message that must appear whenever the failure brings no text of its own, whether
    // null or empty.
    const std::u16string denied = errorMessageText(E_ACCESSDENIED, buffer);
    // Success codes and E_ABORT stay silent even with a text, so the code is looked at before the
    // text. S_FALSE is a success code too, which covers a question the person declined.
    const struct Case {
        HRESULT hr;
        const char16_t* text;
        const char16_t* shown; // null: no box
    } cases[] = {
        {S_OK, u"ignored", nullptr},
        {S_FALSE, u"ignored", nullptr},
        {E_ABORT, u"ignored", nullptr},
        {E_UNEXPECTED, u"Error parsing report.xml.", u"Error parsing report.xml."},
        {E_ACCESSDENIED, nullptr, denied.c_str()},
        {E_ACCESSDENIED, u"", denied.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.hr));
        const std::size_t before = ui.messages().size();
        // The return value tells whether a box was shown. It is compared with the messages
        // recorded, so the two cannot drift apart.
        EXPECT_EQ(showExportFailure(context, u"Export Things", c.hr, c.text), c.shown != nullptr);
        const std::vector<HeadlessUiServices::Message> shown = ui.messages();
        ASSERT_EQ(shown.size(), before + (c.shown ? 1u : 0u));
        if (!c.shown)
            continue;
        EXPECT_EQ(shown.back().title, u"Export Things");
        EXPECT_EQ(shown.back().text, c.shown);
        // Without this check an empty message for the code would pass, since the expected text
        // comes from the same function and would be empty as well.
        EXPECT_FALSE(shown.back().text.empty());
    }
}

TEST_F(ExportCommandsTest, TheMeshDialogListsEveryExporterAndHandsTheChosenFileAndFormatOver)
{
    std::vector<ModelExportFileType> types;
    ASSERT_EQ(listModelExportFileTypes(types), S_OK);
    // The comparison below names four formats, so fewer could not match. More are allowed, as only
    // the beginning of the list is fixed.
    ASSERT_GE(types.size(), 4u);
    // One file type per exporter in the library's order, each shown with
    // its pattern once.
    std::u16string expected;
    for (const ModelExportFileType& type : types)
        expected += (expected.empty() ? u"" : u";;") + type.description;
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this list. A plain find would also accept it further on.
    ASSERT_EQ(expected.rfind(u"Wavefront obj (*.obj);;Polygon File Format (*.ply);;XYZ Point Cloud (*.xyz);;"
                             u"List of visible parts (*.partList)",
                             0),
              0u);

    host->files.paths = {path("house.ply")};
    EXPECT_EQ(run(kCommandExportMesh), S_OK);
    ASSERT_EQ(host->files.requests.size(), 1u);
    const FileDialogRequest& request = host->files.requests.front();
    EXPECT_EQ(request.kind, FileDialogKind::Save);
    EXPECT_EQ(request.title, u"Save Mesh");
    EXPECT_EQ(request.filter, expected);
    // No project and no active model: the neutral name.
    EXPECT_EQ(request.initialName, u"mesh");
    EXPECT_EQ(request.defaultExtension, u"obj");
    ASSERT_EQ(host->models.size(), 1u);
    // The chosen path is split into three: the folder with its closing slash, the name without
    // extension, and the extension without dot. path() has to join them to the same text again,
    // which the check below proves.
    EXPECT_EQ(host->models[0].folder, utf8ToUtf16(folder.string() + "/"));
    EXPECT_EQ(host->models[0].name, u"house");
    EXPECT_EQ(host->models[0].extension, u"ply");
    EXPECT_EQ(host->models[0].path(), path("house.ply"));
    // Type and folder are remembered separately, and already when the file is handed over. The
    // default extension was "obj" on this first run; the second dialog shows "ply" because of this
    // value.
    EXPECT_EQ(readAppRegistryString(kMeshExportTypeValue, u"", RegistryHive::CurrentUser), u"ply");
    EXPECT_EQ(readAppRegistryString(kMeshExportFolderValue, u"", RegistryHive::CurrentUser),
              utf8ToUtf16(folder.string() + "/"));

    // The next dialog starts on the remembered type; a cancel hands
    // nothing over.
    host->files.paths.clear();
    EXPECT_EQ(run(kCommandExportMesh), S_FALSE);
    ASSERT_EQ(host->files.requests.size(), 2u);
    EXPECT_EQ(host->files.requests[1].defaultExtension, u"ply");
    EXPECT_EQ(host->models.size(), 1u);
}

TEST_F(ExportCommandsTest, AMeshNameWithBlanksIsRefusedAndProposedSafeUntilTheUserCancels)
{
    // Two answers in order: a name with a blank and an umlaut, then an empty one, which cancels.
    // The refusal opens the dialog again rather than ending the command, so without the second
    // answer the script would have no end.
    host->files.answers = {{path("my h\u00e4use.obj")}, {}};
    EXPECT_EQ(run(kCommandExportMesh), S_FALSE);
    ASSERT_EQ(host->files.requests.size(), 2u);
    // Every character that is not accepted becomes one underscore: "my häuse" turns into
    // "my_h_use", with the same length. The extension is left out of the proposal.
    EXPECT_EQ(host->files.requests[1].initialName, u"my_h_use");
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].title, u"Processing...");
    EXPECT_EQ(ui.messages()[0].text, u"The file name can't contain Unicode characters and/or spaces.");
    EXPECT_TRUE(host->models.empty());
}

TEST_F(ExportCommandsTest, WithoutAnActiveModelTheExportAsksForOneAndQueuesNothing)
{
    const AppServices services(*host->appContext);
    ModelExportTarget target{utf8ToUtf16(folder.string() + "/"), u"m", u"obj"};
    // Having no active model is answered with a message and S_FALSE, not with a failure code, so a
    // caller has nothing more to report.
    EXPECT_EQ(exportActiveModel(services, target), S_FALSE);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].title, u"Model Export");
    EXPECT_EQ(ui.messages()[0].text,
              u"You need to select a model. Change the left panel to \"1Ds\" and select the model.");
    // A model that is not in the project has no request to queue.
    Holder<IUnknown> request;
    EXPECT_TRUE(
        FAILED(createStoredModelExportRequest(services, u"Model 1", u"obj", target.path().c_str(), request.put())));
    // On failure the output stays null, so a caller cannot queue a half-made request.
    EXPECT_EQ(request.get(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder / "m.obj"));
}

TEST_F(ExportCommandsTest, TheUploadWithoutAnActiveModelAsksForOneAndMakesNoDialog)
{
    // Unlike the model export, which returns S_FALSE here, the upload returns E_FAIL. Both show
    // their own box, and the model is looked for before a dialog is made.
    EXPECT_EQ(run(kCommandUploadToSketchfab), E_FAIL);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].title, u"Model Upload");
    EXPECT_EQ(ui.messages()[0].text,
              u"You need to select a model. Change the left panel to \"1Ds\" and select the model.");
    EXPECT_EQ(host->uploadDialogs, 0);
}

// The project's one component holds a model of one part, and that model is
// the active item.
class ActiveModelExportTest : public ExportCommandsTest {
protected:
    // Builds from the outside in: project, component entry, then the model inserted into the
    // entry. The item is fetched back from the entry because the context takes a component item as
    // active one, not the model document.
    void SetUp() override
    {
        ExportCommandsTest::SetUp();
        ApplicationContext& context = *host->appContext;
        ASSERT_EQ(context.startNewProject(), S_OK);
        Holder<ComponentEntry> entry;
        ASSERT_EQ(createComponentEntry(entry.put()), S_OK);
        Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(kComponentId, 3));
        ASSERT_EQ(entry->initComponentEntry(component.get(), 0, {}), S_OK);
        ASSERT_EQ(context.addComponent(entry.get(), -1), S_OK);
        Holder<IReconstruction> reconstruction;
        ASSERT_EQ(onePartModel(reconstruction.put()), S_OK);
        Holder<IModelDocument> model;
        ASSERT_EQ(createModelDocument(context.modelDocumentHost(), model.put(), reconstruction.get()), S_OK);
        ASSERT_EQ(entry->insertModel(model.get(), -1), S_OK);
        Holder<IComponentItem> item;
        ASSERT_EQ(entry->getModel(0, item.put()), S_OK);
        ASSERT_EQ(context.setActiveItem(item.get()), S_OK);
        // The name is read back and not assumed, because requests find the stored model by it. An
        // empty name would make the later lookups meaningless, so setup stops there.
        StringHolder name;
        ASSERT_EQ(item->getItemName(name.put()), S_OK);
        modelName = stringText(name);
        ASSERT_FALSE(modelName.empty());
    }

    static constexpr GUID kComponentId = makeGuid("6B1D5F32-8C4E-4A2B-9F73-1EAB2C3D4E5F");

    // Writes the smallest stored model, one part with one triangle, into memory and loads it with
    // the real loader, so the tests run on a model made the way a saved one is. It has no texture,
    // which the settings page is later expected to reflect.
    static HRESULT onePartModel(IReconstruction** out)
    {
        ReconstructionHeader h{};
        // The same id as the fake component of the setup, so the model belongs to the component it
        // is inserted into.
        h.componentId = kComponentId;
        h.id = makeGuid("1A2B3C4D-5E6F-4789-8A9B-ACBDCEDFE0F1");
        h.modelCount = 1;
        h.depthMapQuality = 2;
        h.downscaleFactor = 1;
        // Sets elements 0, 4 and 8, the diagonal of the 3 by 3 axes, to 1. The header was zeroed,
        // so the rest is 0 and the region is aligned with the coordinate axes.
        for (int k = 0; k < 3; ++k)
            h.region.axes[4 * k] = 1;
        const SimilarityTransform identity = SimilarityTransform::identity();
        // Copies as many bytes as the header's field has, so the field and SimilarityTransform
        // must keep the same layout. Left at zero, the transform would map everything to one
        // point.
        std::memcpy(h.transform, &identity, sizeof h.transform);
        h.treeRoot = kNoPartTree;
        testing::StoredPart part{};
        part.id = testing_support::idOf(0x700);
        part.info.hasMesh = 1;
        part.info.triangleCount = 1;
        part.info.vertexCount = 3;
        part.info.partBoxMax = Float4{1, 1, 1, 0};
        part.info.boundsMax = Float4{1, 1, 1, 0};
        const testing::Bytes bytes = testing::reconstructionBlock(kReconstructionBlockVersion, h, CalculationRecord{},
                                                                  {}, testing::pageTableBlock(0, 0, {}), {part},
                                                                  kModelObjectVersion);
        Holder<IStream> stream = testing::streamOver(bytes);
        return stream ? loadReconstruction(stream.get(), nullptr, out) : E_OUTOFMEMORY;
    }

    // The record of the request for `extension` into `file`.
    XmlModelExportParams requested(const char16_t* extension, const std::u16string& file)
    {
        Holder<IUnknown> request;
        EXPECT_EQ(createStoredModelExportRequest(AppServices(*host->appContext), modelName.c_str(), extension,
                                                 file.c_str(), request.put()),
                  S_OK);
        Holder<IModelExportRequest> typed;
        // When there is no request, or one of another type, the zeroed record is returned. The
        // failed check is already reported, and the caller's comparisons then fail as well instead
        // of reading through null.
        XmlModelExportParams params{};
        if (!request || FAILED(request.queryTo(typed)))
            return params;
        EXPECT_EQ(std::u16string(typed->file()), file);
        EXPECT_EQ(std::u16string(typed->modelName()), modelName);
        // The settings belong to the request, which is released on return, so the record is
        // returned as a copy.
        return *typed->settings()->getParams();
    }

    std::u16string modelName;
};

TEST_F(ActiveModelExportTest, EachFormatTakesTheSettingsStoredUnderItsOwnExtension)
{
    Holder<IPropertySet> store(AppServices(*host->appContext).settings->userSettings());
    ASSERT_TRUE(store);
    PropertyValue value;
    ASSERT_EQ(value.setUInt32(1), S_OK);
    // The key is the extension followed by the setting's name: "ply" and "MvsExportFileType". The
    // same name under "obj" is another value, which is why the obj request below keeps its
    // defaults.
    ASSERT_EQ(store->SetValue(u"plyMvsExportFileType", value), S_OK); // ASCII
    ASSERT_EQ(value.setBool(0), S_OK);
    ASSERT_EQ(store->SetValue(u"plyMvsMeshExportInfoFile", value), S_OK);
    ASSERT_EQ(store->SetValue(u"plyMvsMeshExportColors", value), S_OK);

    const XmlModelExportParams ply = requested(u"ply", path("m.ply"));
    EXPECT_EQ(std::u16string(ply.versionId).rfind(u"ply ", 0), 0u);
    EXPECT_EQ(ply.binaryFormat, 0);
    EXPECT_EQ(ply.writeInfoFile, 0);
    // With colours switched off for ply the mode becomes 2, while obj, with nothing stored, gives
    // 0. The two checks together show that the stored value of one format does not reach the
    // other.
    EXPECT_EQ(ply.colorMode, 2u);
    // Nothing stored for obj: its own defaults, untouched by ply's.
    const XmlModelExportParams obj = requested(u"obj", path("m.obj"));
    EXPECT_EQ(std::u16string(obj.versionId).rfind(u"obj ", 0), 0u);
    EXPECT_EQ(obj.binaryFormat, 1);
    EXPECT_EQ(obj.writeInfoFile, 1);
    EXPECT_EQ(obj.colorMode, 0u);
    // A format the library does not write has no request.
    Holder<IUnknown> none;
    EXPECT_TRUE(FAILED(createStoredModelExportRequest(AppServices(*host->appContext), modelName.c_str(), u"stl",
                                                      path("m.stl").c_str(), none.put())));
}

// Records the Mesh export's dialog and answers it; `edit` may change the
// page's settings as the user would before the answer.
class RecordingModelDialog final : public PanelDialogRunner {
public:
    // Stands in for the window: it copies what the dialog would show, lets the test edit the page
    // and returns the prepared answer. The texts may be null, which is turned into an empty string
    // because a string cannot be built from null.
    HRESULT run(const PanelDialogRequest& request) override
    {
        ++runs;
        title = request.title ? request.title : u"";
        heading = request.heading ? request.heading : u"";
        description = request.description ? request.description : u"";
        // Holding the panel keeps it alive after the dialog has ended, so a test can look at its
        // values and make a request from it. A source of another type gives null, and the edit is
        // then left out.
        page = Holder<ModelExportPanel>(dynamic_cast<ModelExportPanel*>(request.source));
        if (edit && page)
            edit(*page.get());
        return answer;
    }
    // S_FALSE is the cancel, so a test has to ask for S_OK explicitly before anything may go on to
    // the export.
    HRESULT answer = S_FALSE;
    int runs = 0;
    std::u16string title, heading, description;
    Holder<ModelExportPanel> page;
    std::function<void(ModelExportPanel&)> edit;
};

// A texture choice whose stored index is outside its list.
class StaleImageChoice final : public ModelExportImageChoice {
public:
    HRESULT fill(IPropertySet*, const char16_t*, const char16_t*) override { return S_OK; }
    void onKeyChanged(const char16_t*) override {}
    HRESULT answerRowQuery(RowQuery&) override { return S_FALSE; }
    // The other methods succeed, so the page is built and shown as usual. The failure comes only
    // here, when the choice is asked for after OK.
    HRESULT chosenExtension(std::u16string&) override { return E_UNEXPECTED; }
};

TEST_F(ActiveModelExportTest, TheMeshSettingsDialogShowsThePageOfTheChosenFormatAndCancelQueuesNothing)
{
    const AppServices services(*host->appContext);
    RecordingModelDialog dialog;
    const ModelExportTarget target{utf8ToUtf16(folder.string() + "/"), u"mesh", u"ply"};
    EXPECT_EQ(exportActiveModelWithDialog(services, dialog, target, {}), S_FALSE);
    ASSERT_EQ(dialog.runs, 1);
    EXPECT_EQ(dialog.title, u"Export Model");
    EXPECT_EQ(dialog.heading, u"Export the model to an external mesh file.");
    EXPECT_EQ(dialog.description, u"Settings:");
    ASSERT_TRUE(dialog.page);
    EXPECT_EQ(dialog.page->getPanelRowTable(), &modelExportRowTable());
    IPropertySet* page = dialog.page->store();
    // 9 is the fallback for a missing value and none of the expected ones, so a key that was never
    // filled in fails the check instead of passing as 0 or 1.
    EXPECT_EQ(page->GetUInt32(u"MvsMeshExportFileTypeSelectionDisplay", 9), 1u);
    EXPECT_EQ(page->GetUInt32(u"MvsMeshExportNormalsAllowed", 9), 0u);
    EXPECT_EQ(page->GetUInt32(u"MvsMeshExportNumberFormatAllowed", 9), 1u);
    // The model is not textured and its component not georeferenced.
    EXPECT_EQ(page->GetUInt32(u"MvsMeshExportTexturingAllowed", 9), 0u);
    EXPECT_EQ(page->GetUInt32(u"MvsExportIsGeoreferenced", 9), 0u);
    EXPECT_EQ(page->GetInt32(u"MvsExportIsModelCoordinates", 9), 0);
    // The list shows the library's last ply version.
    ASSERT_NE(dialog.page->chosenVersionId(), nullptr);
    EXPECT_EQ(std::u16string(dialog.page->chosenVersionId()).rfind(u"ply ", 0), 0u);
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "mesh.ply"));

    // The part list opens no dialog, nor does a format the library lacks.
    const ModelExportTarget parts{utf8ToUtf16(folder.string() + "/"), u"mesh", u"partList"};
    (void)exportActiveModelWithDialog(services, dialog, parts, {});
    const ModelExportTarget unknown{utf8ToUtf16(folder.string() + "/"), u"mesh", u"stl"};
    // Runs stays at 1 after both targets, so neither opened a dialog. The unknown format fails
    // outright, and it does so before the page is made.
    EXPECT_TRUE(FAILED(exportActiveModelWithDialog(services, dialog, unknown, {})));
    EXPECT_EQ(dialog.runs, 1);
}

TEST_F(ActiveModelExportTest, ThePagesSettingsMakeTheRequestOfTheChosenFormat)
{
    const AppServices services(*host->appContext);
    RecordingModelDialog dialog;
    // Each of the first two edits writes the store and then reports the key with its row number,
    // as the grid does. The last one only writes. The checks below show that the reported ones
    // reach the user settings and this one does not.
    dialog.edit = [](ModelExportPanel& page) {
        ASSERT_EQ(page.store()->SetBool(u"MvsMeshExportNormals", 1), S_OK);
        ASSERT_EQ(page.onRowChanged(u"MvsMeshExportNormals", 6), S_OK);
        ASSERT_EQ(page.store()->SetUInt32(u"MvsMeshExportNumberFormat", 2), S_OK);
        ASSERT_EQ(page.onRowChanged(u"MvsMeshExportNumberFormat", 8), S_OK);
        ASSERT_EQ(page.store()->SetUInt32(u"MvsExportFileType", 1), S_OK);
    };
    const ModelExportTarget target{utf8ToUtf16(folder.string() + "/"), u"mesh", u"obj"};
    // The dialog is cancelled, yet the page stays alive in the recorder with its edits. The
    // request is made from it by hand, which tests the way from page to request without running an
    // export.
    EXPECT_EQ(exportActiveModelWithDialog(services, dialog, target, {}), S_FALSE);
    ASSERT_TRUE(dialog.page);
    Holder<IUnknown> request;
    ASSERT_EQ(
        createPanelModelExportRequest(*dialog.page.get(), modelName.c_str(), target.path().c_str(), request.put()),
        S_OK);
    Holder<IModelExportRequest> typed;
    ASSERT_EQ(request.queryTo(typed), S_OK);
    EXPECT_EQ(std::u16string(typed->file()), target.path());
    const XmlModelExportParams& params = *typed->settings()->getParams();
    EXPECT_EQ(params.exportNormals, 1);
    // Choice 2 in the page becomes this format string, that is, six digits after the point: 1.5 is
    // written as 1.500000.
    EXPECT_STREQ(params.numberFormat, "%.6f");
    // obj has no file type choice: binary whatever the store says.
    EXPECT_EQ(params.binaryFormat, 1);
    EXPECT_EQ(params.writeInfoFile, 1);
    EXPECT_EQ(std::u16string(params.versionId).rfind(u"obj ", 0), 0u);
    EXPECT_EQ(typed->settings()->getImageSettings()->undistort, 0);
    // Only what the user changed went back, under the format's prefix.
    Holder<IPropertySet> user(services.settings->userSettings());
    // The page uses the plain names, the user settings the names with the format in front.
    // "MvsMeshExportNormals" on an obj page is therefore stored as "objMvsMeshExportNormals".
    EXPECT_TRUE(user->GetBool(u"objMvsMeshExportNormals", false));
    EXPECT_EQ(user->GetUInt32(u"objMvsMeshExportNumberFormat", 0), 2u);
    EXPECT_FALSE(user->Contains(u"objMvsExportFileType"));

    // A texture choice with a stale index fails the export after OK; nothing
    // is queued.
    ModelExportPanelHooks stale;
    stale.makeImageChoice = [] { return std::unique_ptr<ModelExportImageChoice>(new StaleImageChoice); };
    // The earlier edit is removed so that the second run differs only in the answer and the
    // texture choice. With S_OK the export goes on past the dialog and meets the failure, which is
    // passed through unchanged.
    dialog.edit = nullptr;
    dialog.answer = S_OK;
    EXPECT_EQ(exportActiveModelWithDialog(services, dialog, target, stale), E_UNEXPECTED);
    EXPECT_EQ(dialog.runs, 2);
}

TEST_F(ExportCommandsTest, WithoutAnActiveModelTheSettingsDialogIsNotShown)
{
    RecordingModelDialog dialog;
    const ModelExportTarget target{utf8ToUtf16(folder.string() + "/"), u"m", u"obj"};
    // The model is looked for before the settings page is built, so the person is not asked for
    // settings of an export that cannot happen.
    EXPECT_EQ(exportActiveModelWithDialog(AppServices(*host->appContext), dialog, target, {}), S_FALSE);
    EXPECT_EQ(dialog.runs, 0);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].title, u"Model Export");
}

TEST_F(ActiveModelExportTest, TheDialogProposesTheActiveModelsNameWithoutAProject)
{
    host->files.paths.clear();
    EXPECT_EQ(run(kCommandExportMesh), S_FALSE);
    ASSERT_EQ(host->files.requests.size(), 1u);
    // The expected name goes through the same conversion as the proposal, so the check holds for
    // whatever name the model was given. A raw name with a blank would be refused as soon as it
    // was accepted in the dialog.
    std::u16string safe = modelName;
    (void)makeSafeFileName(safe);
    EXPECT_EQ(host->files.requests[0].initialName, safe);
    EXPECT_TRUE(registry.state(kCommandExportMesh).enabled);
}

TEST_F(ActiveModelExportTest, TheUploadRunsADialogForTheActiveModelThatThisBuildCannotShow)
{
    ApplicationContext& context = *host->appContext;
    ASSERT_EQ(context.userSettings()->SetString(u"appUploadWebAddress", u"https://models.example"), S_OK);
    // Kept to compare at the end: running the upload, with or without a dialog, must not change
    // which item is active.
    GUID activeId{};
    ASSERT_EQ(context.getActiveItemId(&activeId), S_OK);
    std::shared_ptr<HostingAccountService> account = context.onlineServices().find<HostingAccountService>(
        kHostingServiceId);
    // The context may already have registered the service. It is added only when missing, so the
    // dialog can be checked against the one instance the context holds.
    if (!account) {
        account = std::make_shared<HostingAccountService>(HostingClients{});
        ASSERT_EQ(context.onlineServices().registerService(account), S_OK);
    }
    // Runs in place of the window and sees the dialog as the command prepared it, before any page
    // is loaded. The checks sit inside, so the count of dialogs below has to confirm that they ran
    // at all.
    host->upload = [&](ModelUploadDialog& dialog) -> HRESULT {
        EXPECT_EQ(dialog.page(), kUploadPageNone);
        EXPECT_NE(dialog.model(), nullptr);
        EXPECT_NE(dialog.uploader(), nullptr) << "the settings name no endpoint, yet the dialog gets its uploader";
        EXPECT_TRUE(dialog.isAllowedNavigation(u"https://models.example/login"));
        // This address begins with the configured one, but its host name goes on, so it is a
        // different host. The host has to be compared as a whole; comparing only the beginning
        // would accept it.
        EXPECT_FALSE(dialog.isAllowedNavigation(u"https://models.example.attacker.net/login"));
        EXPECT_NE(dialog.weak_from_this().lock(), nullptr) << "shared, so that its tasks can hold it";
        EXPECT_EQ(dialog.accountService(), account) << "the context's account service";
        // The form proposes a title and the model's description.
        UploadPageValues values;
        EXPECT_EQ(dialog.uploadFormValues(&values), S_OK);
        EXPECT_FALSE(values[u"modelTitle"].text.empty());
        EXPECT_EQ(values[u"description"].text.rfind(u"Created in Veldmark by Orvanta from ", 0), 0u)
            << utf16ToUtf8(values[u"description"].text.c_str());
        return S_OK;
    };
    EXPECT_EQ(run(kCommandUploadToSketchfab), S_OK);
    EXPECT_EQ(host->uploadDialogs, 1);

    // The build's own runner: it tells the user and changes nothing.
    host->upload = nullptr;
    // Read just before the second run, so that only this run is measured and not what the setup or
    // the first run may have changed.
    const bool modifiedBefore = context.isProjectModified();
    EXPECT_EQ(run(kCommandUploadToSketchfab), S_FALSE);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].title, u"Model Upload");
    EXPECT_EQ(ui.messages()[0].text, kUploadDialogUnavailableText);
    EXPECT_EQ(context.isProjectModified(), modifiedBefore);
    GUID stillActive{};
    ASSERT_EQ(context.getActiveItemId(&stillActive), S_OK);
    EXPECT_EQ(stillActive, activeId);
}

TEST_F(ExportCommandsTest, EnableRulesFollowTheProjectAndTheActiveView)
{
    // An empty project: nothing to export but the orthophoto and surface
    // model once the active view shows an ortho projection.
    const std::uint32_t disabled[] = {
        kCommandExportPointCloud,
        kCommandExportCalibration,
        kCommandExportImageList,
        kCommandExportXmp,
        kCommandExportControlPoints,
        kCommandExportGroundControl,
        kCommandExportMesh,
        kCommandExportVideo,
        kCommandRenderSnapshot,
        kCommandUploadToSketchfab,
        kCommandExportNormalizedImages,
        kCommandExportOrthophoto,
        kCommandExportDem,
    };
    // Each command is asked through its update rule, not run. The id in the failure message tells
    // which one was wrongly enabled.
    for (const std::uint32_t id : disabled)
        EXPECT_FALSE(registry.state(id).enabled) << id;
    // Only the host's answer changes; nothing is registered again. The rule is evaluated on each
    // query, so the two commands follow the active view at once.
    host->ortho = true;
    EXPECT_TRUE(registry.state(kCommandExportOrthophoto).enabled);
    EXPECT_TRUE(registry.state(kCommandExportDem).enabled);
    EXPECT_EQ(registry.state(kCommandExportDem).checked, -1);
    // Unlike run(), invoke() applies the enable rule first and returns this code without calling
    // the handler.
    EXPECT_EQ(registry.invoke(kCommandExportPointCloud), E_ACCESSDENIED);
}

} // namespace
} // namespace vm
