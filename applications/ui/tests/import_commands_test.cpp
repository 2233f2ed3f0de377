// The import commands over a running context with a stand-in front end and
// scripted file dialogs: the filters they offer, the folders they
// remember, the check box of Add Folder kept in the settings, the image
// list's extension rule, cancelled dialogs and the update rules.
#include "applications/ui/import_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/ui/presenters.h"
#include "applications/ui/tests/command_test_support.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing_support::waitUntil;

using Inputs = testing::FrontEndInputs;
using FrontEndService = testing::FrontEndStandIn;

// Answers each dialog with the next queued answer (cancelled when none is
// left) and keeps every request.
class ScriptedDialogs final : public FullAnswerFilePresenter {
public:
    // Returns true only for an answer with paths. An answer that carries just an error returns
    // false like a cancel, but the error stays in the answer, so the command can still tell the
    // two apart.
    bool chooseAnswer(const FileDialogRequest& request, FileDialogAnswer& answer) override
    {
        requests.push_back(request);
        answer = FileDialogAnswer{};
        // With no answer queued the check box comes back as it was offered, so a cancel by itself
        // can't look like a change of the setting.
        answer.checked = request.checked;
        if (answers.empty())
            return false;
        answer = answers.front();
        answers.erase(answers.begin());
        return !answer.paths.empty();
    }
    // Covers the plain case of paths and a check box. Tests that need an error or a file type push
    // a FileDialogAnswer onto answers themselves.
    void queue(std::vector<std::u16string> paths, bool checked = false)
    {
        FileDialogAnswer answer;
        answer.paths = std::move(paths);
        answer.checked = checked;
        answers.push_back(std::move(answer));
    }
    std::vector<FileDialogAnswer> answers;
    std::vector<FileDialogRequest> requests;
};

// Runs each help task at once and keeps the pages it navigates to.
class RecordingHelp final : public testing::ImmediateHelpPages {
public:
    std::vector<std::u16string> pages;

protected:
    void pageOpened(const char16_t* page) override { pages.emplace_back(page); }
};

// Connects the commands to the test. The dialogs, the decoder list and its result are public, so a
// test can script them between two invocations. The context is held by reference and must outlive
// the host.
class Host final : public ImportCommandHost {
public:
    explicit Host(ApplicationContext& context) : context_(context) {}
    ApplicationContext& context() override { return context_; }
    IFileDialogPresenter& fileDialogs() override { return dialogs; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help; }
    std::shared_ptr<RecordingHelp> help = std::make_shared<RecordingHelp>();
    HRESULT listImageDecoders(std::vector<ImageDecoderInfo>& out) override
    {
        out = decoders;
        return listResult;
    }
    ScriptedDialogs dialogs;
    // Two decoders put two pairs in front of the program's own types. The filter index, the filter
    // texts and the folder patterns expected in the tests all follow from this list.
    std::vector<ImageDecoderInfo> decoders = {{u"JPEG Decoder", u".jpg,.jpeg"}, {u"PNG Decoder", u".png"}};
    HRESULT listResult = S_OK;

private:
    ApplicationContext& context_;
};

// Brings up a context with a new project and registers the import commands on it. Four of the
// entries are replaced by recorders, so a test can compare the text in calls with what the dialogs
// answered instead of importing anything.
class ImportCommandsTest : public testing::TemporaryRegistry {
protected:
    void SetUp() override
    {
        TemporaryRegistry::SetUp();
        ApplicationContext::Options options;
        // The context gets a pointer to ui_. Both ui_ and frontEnd_ are declared before holder_,
        // so they are destroyed after it.
        options.ui = &ui_;
        options.services = ContextServices::of(frontEnd_);
        ASSERT_EQ(createApplicationContext(holder_.put(), options), S_OK);
        // A plain pointer to the concrete class for the calls that the interface does not offer;
        // holder_ owns the object.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(context_->startNewProject(), S_OK);
        host_ = std::make_unique<Host>(*context_);
        // Starting from the defaults leaves the entries that are not replaced below as they are,
        // and the image selection test runs through its default one.
        ImportEntries entries = defaultImportEntries();
        // The recorded text keeps the nulls inside the name list, so a test can check the
        // separators and the end mark as well as the names.
        entries.addImages = [this](const AppServices&, const ChosenFiles& files) {
            calls.push_back(u"images " + files.folder + u" " + std::u16string(files.nameList()));
            return S_OK;
        };
        entries.addFolder = [this](const AppServices&, const std::u16string& folder, const std::u16string& patterns,
                                   bool subfolders) {
            calls.push_back(u"folder " + folder + u" " + patterns + (subfolders ? u" sub" : u" flat"));
            return S_OK;
        };
        entries.groundControl = [this](const AppServices&, const std::u16string& path) {
            calls.push_back(u"gcp " + path);
            return S_OK;
        };
        entries.components = [this](const AppServices&, const ChosenFiles& files) {
            calls.push_back(u"components " + files.folder + u" " + std::u16string(files.nameList()));
            return S_OK;
        };
        ASSERT_EQ(registerImportCommands(registry_, *host_, std::move(entries)), S_OK);
    }
    void TearDown() override
    {
        // The context is shut down while the temporary registry is still there; the base class
        // takes that down afterwards.
        context_->shutdownApplicationContext();
        TemporaryRegistry::TearDown();
    }
    // Needs at least one dialog shown before, since back() on an empty list is undefined.
    const FileDialogRequest& lastRequest() const { return host_->dialogs.requests.back(); }
    // Writes a one-line file and returns its path. The text is widened one char at a time, which
    // holds for ASCII paths.
    std::u16string file(const char* name)
    {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path) << "in.jpg\n";
        const std::string text = path.string();
        return std::u16string(text.begin(), text.end());
    }
    // Runs four rounds of the context's pump, so that the results of an invoked import can arrive
    // before the test looks at messages or the selection.
    void pump()
    {
        for (int i = 0; i < 4; ++i)
            (void)context_->pumpApplication();
    }

    FrontEndService frontEnd_;
    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    std::unique_ptr<Host> host_;
    CommandRegistry registry_;
    std::vector<std::u16string> calls;
};

using namespace std::string_literals;

TEST(AddImagesFilter, ListsTheDecodersThenTheProgramsOwnTypesAndAllPictures)
{
    std::u16string filter;
    ASSERT_EQ(buildAddImagesFilter({{u"JPEG Decoder", u".jpg,.jpeg"}, {u"PNG Decoder", u".png"}}, filter), S_OK);
    // The filter is a run of name and pattern pairs, each ended by a null, with one more null at
    // the end. The s suffix matters: without it the literal would be cut at its first null.
    EXPECT_EQ(filter, u"JPEG Decoder\0*.jpg;*.jpeg\0PNG Decoder\0*.png\0"
                      u"Veldmark point cloud\0*.lsp\0Image list\0*.imagelist\0"
                      u"All Pictures\0*.lsp;*.imagelist;*.jpg;*.jpeg;*.png\0All Files\0*.*\0\0"s);
    EXPECT_EQ(presenterFilterOf(filter), u"JPEG Decoder (*.jpg;*.jpeg);;PNG Decoder (*.png);;"
                                         u"Veldmark point cloud (*.lsp);;Image list (*.imagelist);;"
                                         u"All Pictures (*.lsp;*.imagelist;*.jpg;*.jpeg;*.png);;All Files (*.*)");
    // Without a decoder the list still offers the program's own types.
    ASSERT_EQ(buildAddImagesFilter({}, filter), S_OK);
    // With no decoder patterns to add, All Pictures ends in a semicolon. presenterFilterOf drops
    // it, as the next check shows.
    EXPECT_EQ(filter, u"Veldmark point cloud\0*.lsp\0Image list\0*.imagelist\0"
                      u"All Pictures\0*.lsp;*.imagelist;\0All Files\0*.*\0\0"s);
    EXPECT_EQ(presenterFilterOf(filter),
              u"Veldmark point cloud (*.lsp);;Image list (*.imagelist);;All Pictures (*.lsp;*.imagelist);;"
              u"All Files (*.*)");
}

TEST_F(ImportCommandsTest, AddImagesPreselectsAllPicturesAndHandsOnTheChosenNames)
{
    host_->dialogs.queue({u"/photos/a.jpg", u"/photos/b.png"});
    ASSERT_EQ(registry_.invoke(kCommandAddImages), S_OK);
    const FileDialogRequest& request = lastRequest();
    EXPECT_EQ(request.kind, FileDialogKind::Open);
    EXPECT_EQ(request.title, u"Add One or More Images");
    EXPECT_EQ(request.folderValue, u"imagePath");
    EXPECT_TRUE(request.multiple);
    // Two decoder pairs, the point clouds, the lists: "All Pictures" fifth.
    EXPECT_EQ(request.fileType, 4u);
    EXPECT_NE(request.filter.find(u";;All Pictures (*.lsp;*.imagelist;*.jpg;*.jpeg;*.png);;"), std::u16string::npos);
    ASSERT_EQ(calls.size(), 1u);
    // The folder is split off with its trailing slash. The names follow without it, each ended by
    // a null, with a second null closing the list.
    EXPECT_EQ(calls[0], u"images /photos/ a.jpg\0b.png\0\0"s);
}

TEST_F(ImportCommandsTest, AddImagesAsksNothingWhenTheDecodersCannotBeListedAndTellsOnlyOfAFullAnswer)
{
    // A cancel adds nothing and shows nothing.
    ASSERT_EQ(registry_.invoke(kCommandAddImages), S_FALSE);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(ui_.messages().empty());

    // More names than the answer takes: the advice to add fewer.
    FileDialogAnswer full;
    // The answer has an error but no paths, so the dialog returns false as for a cancel, and only
    // the error makes the command show its message.
    full.error = kFileDialogBufferTooSmall;
    host_->dialogs.answers.push_back(full);
    ASSERT_EQ(registry_.invoke(kCommandAddImages), S_FALSE);
    ASSERT_EQ(ui_.messages().size(), 1u);
    EXPECT_EQ(ui_.messages()[0].title, u"Adding Too Many Images at Once");
    FileDialogAnswer other;
    // Another error is passed over in silence: the command returns S_FALSE and the message count
    // stays at 1.
    other.error = 0x3002;
    host_->dialogs.answers.push_back(other);
    ASSERT_EQ(registry_.invoke(kCommandAddImages), S_FALSE);
    EXPECT_EQ(ui_.messages().size(), 1u);
    EXPECT_TRUE(calls.empty());

    // The count is taken before the decoder list is made to fail. An answer is queued all the
    // same, so the unchanged count proves that the command gave up before showing a dialog, and
    // its E_FAIL is the failure of the listing.
    const std::size_t shown = host_->dialogs.requests.size();
    host_->listResult = E_FAIL;
    host_->dialogs.queue({u"/photos/a.jpg"});
    EXPECT_EQ(registry_.invoke(kCommandAddImages), E_FAIL);
    EXPECT_EQ(host_->dialogs.requests.size(), shown);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ImportCommandsTest, AddFolderKeepsTheCheckBoxInTheSettingsForTheNextDialog)
{
    IPropertySet* settings = context_->userSettings();
    ASSERT_NE(settings, nullptr);
    // Subfolders are included until the box is cleared.
    host_->dialogs.queue({u"/photos"}, false);
    ASSERT_EQ(registry_.invoke(kCommandAddFolder), S_OK);
    // A copy, not a reference: the later dialogs append to the same vector, which may move its
    // elements.
    const FileDialogRequest first = lastRequest();
    EXPECT_EQ(first.kind, FileDialogKind::Folder);
    EXPECT_EQ(first.title, u"Add All Images in the Folder");
    EXPECT_EQ(first.checkLabel, u"Include Subfolders");
    EXPECT_TRUE(first.checked);
    EXPECT_EQ(first.folderValue, u"imagePath");
    // Read with a default of true, so a false result can only come from a stored value. The check
    // after the second folder uses the opposite default for the same reason.
    EXPECT_FALSE(settings->GetBool(kIncludeSubfoldersSetting, true));

    // A cancel leaves the setting as it was.
    ASSERT_EQ(registry_.invoke(kCommandAddFolder), S_FALSE);
    EXPECT_FALSE(lastRequest().checked);
    EXPECT_FALSE(settings->GetBool(kIncludeSubfoldersSetting, true));

    host_->dialogs.queue({u"/more/"}, true);
    ASSERT_EQ(registry_.invoke(kCommandAddFolder), S_OK);
    // The request carries the setting as it was before the dialog, which is still false. The true
    // of the answer reaches the settings afterwards.
    EXPECT_FALSE(lastRequest().checked);
    EXPECT_TRUE(settings->GetBool(kIncludeSubfoldersSetting, false));

    ASSERT_EQ(calls.size(), 2u);
    // The folder /photos gains a slash, while /more/ already had one and gets no second. The
    // decoder patterns come first, then the program's own types, and the last word shows the check
    // box of that answer.
    EXPECT_EQ(calls[0], u"folder /photos/ *.jpg;*.jpeg;*.png;*.lsp;*.imagelist; flat");
    EXPECT_EQ(calls[1], u"folder /more/ *.jpg;*.jpeg;*.png;*.lsp;*.imagelist; sub");
}

TEST_F(ImportCommandsTest, FileImportsAskWithTheirTitlesFiltersAndFolders)
{
    host_->dialogs.queue({u"/gcp/points.txt"});
    ASSERT_EQ(registry_.invoke(kCommandLoadGroundControl), S_OK);
    EXPECT_EQ(lastRequest().title, u"Import Ground Control Points");
    EXPECT_EQ(lastRequest().filter, u"All Formats  (*.*)");
    EXPECT_EQ(lastRequest().folderValue, u"gpsLogFolder");
    EXPECT_FALSE(lastRequest().multiple);

    host_->dialogs.queue({u"/c/a.vmalign", u"/c/b.vmalign"});
    ASSERT_EQ(registry_.invoke(kCommandLoadComponent), S_OK);
    EXPECT_EQ(lastRequest().title, u"Import Aligned Component");
    EXPECT_EQ(lastRequest().filter, u"Veldmark Alignment Component (*.vmalign);;All Files (*.*)");
    EXPECT_EQ(lastRequest().folderValue, u"vmalignPath");
    EXPECT_TRUE(lastRequest().multiple);

    // Cancelled: nothing imported.
    ASSERT_EQ(registry_.invoke(kCommandLoadGroundControl), S_FALSE);
    ASSERT_EQ(registry_.invoke(kCommandLoadComponent), S_FALSE);
    // The whole list is compared, so a call recorded by either of the two cancelled imports would
    // show here as an extra entry.
    EXPECT_EQ(calls,
              (std::vector<std::u16string>{u"gcp /gcp/points.txt", u"components /c/ a.vmalign\0b.vmalign\0\0"s}));
}

TEST_F(ImportCommandsTest, InAnEmptyProjectOnlyTheImportsThatNeedNoInputsAreEnabled)
{
    // One row for each command, checked twice: first with no input in the project, then with one.
    struct Rule {
        std::uint32_t id;
        bool empty; // enabled without inputs
        bool withInputs;
    };
    // No current component: the model import stays disabled either way.
    const Rule rules[] = {
        {kCommandAddImages, true, true},          {kCommandAddFolder, true, true},
        {kCommandLoadFlightLog, false, true},     {kCommandLoadGroundControl, true, true},
        {kCommandLoadControlPoints, false, true}, {kCommandLoadLaserScan, true, true},
        {kCommandLoadComponent, true, true},      {kCommandLoadImageSelectionList, false, true},
        {kCommandImport360Images, true, true},    {kCommandRigFromFolder, true, true},
        {kCommandImportModel, false, false},
    };
    for (const Rule& rule : rules)
        EXPECT_EQ(registry_.state(rule.id).enabled, rule.empty) << rule.id;
    // Adds an input to the front end. No command is invoked in between, so the state is worked out
    // anew when it is asked for.
    frontEnd_.front->add();
    for (const Rule& rule : rules)
        EXPECT_EQ(registry_.state(rule.id).enabled, rule.withInputs) << rule.id;
    // A refused command shows no dialog.
    frontEnd_.front->inputs.clear();
    // With the inputs gone the flight log import is disabled again, and invoking it returns
    // E_ACCESSDENIED instead of the S_FALSE of a cancelled dialog.
    EXPECT_EQ(registry_.invoke(kCommandLoadFlightLog), E_ACCESSDENIED);
    EXPECT_TRUE(host_->dialogs.requests.empty());
}

TEST_F(ImportCommandsTest, EachCommandOpensItsHelpPageBeforeItsDialog)
{
    // Without an input the flight log, control point and image selection imports are disabled, and
    // invoking them would be refused before any help page could open.
    frontEnd_.front->add();
    struct Page {
        std::uint32_t id;
        const char16_t* page; // null: none
    };
    const Page pages[] = {
        {kCommandAddImages, nullptr},
        {kCommandAddFolder, nullptr},
        {kCommandLoadFlightLog, u"./tools/flightlogimport.htm"},
        {kCommandLoadGroundControl, u"./tools/gcpimport.htm"},
        {kCommandLoadControlPoints, u"./tools/cpmeasurementsimport.htm"},
        {kCommandLoadLaserScan, u"./tutorials/importlaser.htm"},
        {kCommandLoadComponent, u"./appbasics/components.htm#ImportComponent"},
        {kCommandLoadImageSelectionList, u"./appbasics/multiselect.htm#ExportImport"},
        {kCommandImport360Images, u"./tools/import360images.htm"},
        {kCommandRigFromFolder, nullptr},
    };
    for (const Page& page : pages) {
        // The list is emptied for each command, so the comparison below also catches a page opened
        // twice or left from the command before.
        host_->help->pages.clear();
        // Every dialog cancelled.
        EXPECT_EQ(registry_.invoke(page.id), S_FALSE) << page.id;
        EXPECT_EQ(host_->help->pages,
                  page.page ? std::vector<std::u16string>{page.page} : std::vector<std::u16string>{})
            << page.id;
    }
    EXPECT_TRUE(calls.empty());
}

// This command asks through the dialogs of ui_, not through the host's scripted ones, so its
// answers are set with scriptOpenFile.
TEST_F(ImportCommandsTest, ImageSelectionTakesOnlyImageListsInAnyCase)
{
    frontEnd_.front->add();
    Holder<ISelectionHolder> selection;
    ASSERT_EQ(context_->GetSelectionHolder(selection.put()), S_OK);
    const auto current = [&] {
        Holder<IUnknown> value;
        EXPECT_EQ(selection->Get(value.put()), S_OK);
        return value;
    };
    // The selection is compared by object identity. Holding a reference to the old object keeps
    // its address from being used again for a new one.
    const Holder<IUnknown> before = current();
    // The second name is the word imagelist without a dot, so it has no extension and is refused
    // just as .txt is.
    for (const char* name : {"sel.txt", "imagelist"}) {
        SCOPED_TRACE(name);
        const std::size_t shown = ui_.messages().size();
        ui_.scriptOpenFile(file(name));
        // The command succeeds because a file was chosen. The refusal of its format comes only as
        // a message once the context has been pumped.
        ASSERT_EQ(registry_.invoke(kCommandLoadImageSelectionList), S_OK);
        pump();
        ASSERT_EQ(ui_.messages().size(), shown + 1);
        EXPECT_EQ(ui_.messages().back().title, u"Load image selection failed");
        EXPECT_EQ(ui_.messages().back().text, u"Unsupported format.");
        EXPECT_EQ(current().get(), before.get());
    }
    EXPECT_EQ(ui_.openDialogs().back().folderValue, u"importImageSelectionPath");
    EXPECT_EQ(ui_.openDialogs().back().filterPattern, u"*.imagelist");

    // A cancel is no failure.
    EXPECT_EQ(registry_.invoke(kCommandLoadImageSelectionList), S_FALSE);

    const std::size_t shown = ui_.messages().size();
    // The upper-case extension is accepted: no message is added and the selection is a new object.
    ui_.scriptOpenFile(file("sel.IMAGELIST"));
    ASSERT_EQ(registry_.invoke(kCommandLoadImageSelectionList), S_OK);
    pump();
    EXPECT_EQ(ui_.messages().size(), shown);
    EXPECT_NE(current().get(), before.get());
}

TEST_F(ImportCommandsTest, ModelImportOffersTheLastTypeChosen)
{
    // Only the model entry is set, and it goes into a registry of its own, so the one set up for
    // the other tests is left alone.
    ImportEntries entries;
    std::vector<std::u16string> imported;
    entries.model = [&](const AppServices&, const std::u16string& path) {
        imported.push_back(path);
        return S_OK;
    };
    CommandRegistry registry;
    ASSERT_EQ(registerImportCommands(registry, *host_, entries), S_OK);
    const Command* command = registry.find(kCommandImportModel);
    ASSERT_NE(command, nullptr);
    FileDialogAnswer answer;
    answer.paths = {u"/m/a.fbx"};
    // The file type counts from zero, so 1 is the FBX entry of the filter.
    answer.fileType = 1;
    host_->dialogs.answers.push_back(answer);
    // Run as a command arriving by another route does: its rule is not
    // asked again.
    ASSERT_EQ(command->handler(), S_OK);
    EXPECT_EQ(lastRequest().fileType, 0u);
    EXPECT_EQ(lastRequest().folderValue, u"importObjPath");
    EXPECT_EQ(lastRequest().filter, u"Wavefront OBJ (*.obj);;Autodesk FBX (*.fbx)");
    // No answer is left, so this run is cancelled. Its request still shows that the type of the
    // first run was remembered, and imported keeps its single path.
    EXPECT_EQ(command->handler(), S_FALSE);
    EXPECT_EQ(lastRequest().fileType, 1u);
    EXPECT_EQ(imported, std::vector<std::u16string>{u"/m/a.fbx"});
}

} // namespace
} // namespace vm
