// Component import, the drop classification and dispatch and the image
// list export, over a context whose front end is a fake.
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_log.h"
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/exports/image_list_export.h"
#include "applications/app/jobs/imports/component_import_task.h"
#include "applications/app/jobs/imports/file_drop.h"
#include "applications/app/jobs/testing/job_image_input.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/members/testing/tracker_progress_service.h"
#include "applications/app/project/camera_file_import.h"
#include "applications/core/text/text_list.h"
#include "applications/document/component/alignment_component.h"
#include "applications/document/component/bundler_file.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "platform/file_system.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::JobImageInput;

// An in-memory front end that makes an input for any path without opening the file, so the tests
// can use files that hold no real image. The mutex is needed because imports call it from a worker
// thread or the processing queue while the test thread pumps.
class ImportFrontEnd final : public testing::SfmPipelineStub<ImportFrontEnd> {
public:
    // A path already present, compared exactly, returns the existing input with S_FALSE and adds
    // nothing. This is what lets two imports of the same file share their inputs. A new input is
    // numbered by its position in the list. Either way the caller receives its own reference.
    HRESULT addInput(const char16_t* path, IWICMetadataQueryReader*, std::uint32_t, ISfmInput** out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& input : inputs)
            if (input->path == path) {
                *out = Holder<ISfmInput>(input.get()).detach();
                return S_FALSE;
            }
        Holder<JobImageInput> input;
        VM_RETURN_IF_FAILED((createObject<JobImageInput, JobImageInput>(input.put(), path, 640u, 480u,
                                                                        static_cast<std::int32_t>(inputs.size()))));
        inputs.push_back(input);
        *out = Holder<ISfmInput>(input.get()).detach();
        return S_OK;
    }
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<std::uint32_t>(inputs.size());
    }
    // Both stores are accepted and ignored, so setting up a context over this front end does not
    // fail here.
    HRESULT setControlPointStore(IControlPointStore*) override { return S_OK; }
    HRESULT setSfmSettingsStore(IPropertySet*) override { return S_OK; }

    std::mutex mutex;
    std::vector<Holder<JobImageInput>> inputs;
};

// Gives each pipeline request the same front end, so a test can look at services_.frontEnd and see
// what the context added.
class ImportServices final : public testing::TrackerProgressService, public AlignmentService {
public:
    // None of the stores passed in is used. The caller gets an extra reference, and the member
    // keeps the front end alive for the test's own checks.
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(frontEnd.get()).detach();
        return S_OK;
    }
    Holder<ImportFrontEnd> frontEnd{new ImportFrontEnd};
};

// The data file each component had when its addition was announced.
class AdditionRecorder final : public ComObject<AdditionRecorder, IAppEventListener> {
public:
    // The event data points to the index of the new component. The file name is read inside the
    // callback because a later change of the data file would hide what listeners saw at the time
    // of the event. A component without a name is recorded as an empty text, so it still counts as
    // an addition.
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code != kAppEventComponentAdded || !data || !context)
            return S_OK;
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        Holder<IUpdatableDataFile> file;
        if (SUCCEEDED(
                context->getComponent(static_cast<std::int32_t>(*static_cast<std::uint32_t*>(data)), entry.put())) &&
            SUCCEEDED(entry->getComponent(component.put())) && SUCCEEDED(component.queryTo(file)))
            files.emplace_back(file->GetFileName() ? file->GetFileName() : u"");
        return S_OK;
    }
    // Not owned, and to be set before the recorder is registered: events that arrive while it is
    // null are ignored.
    ApplicationContext* context = nullptr;
    std::vector<std::u16string> files;
};

// Runs a real application context over fake services in a temporary folder. The test thread plays
// the main thread: work posted to the main queue runs only when the test pumps.
class CameraImportTest : public testing::TempFolderTest {
protected:
    CameraImportTest() : TempFolderTest("vm-camera-import") {}
    void SetUp() override
    {
        testing::TempFolderTest::SetUp();
        // The context is given pointers to ui_ and log_, which are members of the fixture and so
        // must outlive it.
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.log = &log_;
        options.services = ContextServices::of(services_);
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // A borrowed pointer to the concrete class, for calls that the interface lacks. holder_
        // owns the object.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
    }
    void TearDown() override
    {
        // The pointer is null when creation failed in SetUp. The context is shut down before the
        // base class cleans up the folder that its project may still use.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        testing::TempFolderTest::TearDown();
    }
    std::u16string wide(const std::filesystem::path& p) { return utf8ToUtf16(p.string()); }
    // Finds the text anywhere in a line, so a caller need not know what else the log puts around
    // it.
    bool logHas(const std::u16string& text)
    {
        for (const auto& line : log_.lines())
            if (line.find(text) != std::u16string::npos)
                return true;
        return false;
    }
    // A component file of two cameras over two image files of the folder.
    std::u16string writeComponentFile()
    {
        // The image files hold a single letter. They only have to exist, since the fake front end
        // does not read them.
        std::vector<std::u16string> paths;
        for (const char* name : {"a.jpg", "b.jpg"}) {
            std::ofstream(dir_ / name) << "x";
            paths.push_back(wide(dir_ / name));
        }
        BundlerCameras cameras;
        // Camera i belongs to image i and path i. The focal lengths 1.0 and 2.0 keep the two
        // cameras apart. The input indices 7 and 8 lie outside the two inputs that the import
        // creates, so an index taken over unchanged would be noticed.
        for (std::uint32_t i = 0; i < 2; ++i) {
            CameraRecord record{};
            record.rotation = Matrix3::identity();
            record.intrinsics.focal = 1.0 + i;
            record.intrinsics.aspect = 1.0;
            record.inputIndex = 7 + i; // indices of another project
            cameras.records.push_back(record);
            cameras.images.push_back(i);
            cameras.map.push_back(static_cast<std::int32_t>(i));
        }
        // Left empty: the component consists of cameras only.
        BundlerPoints points;
        Holder<IInputRecordTable> table;
        EXPECT_EQ(S_OK, createBundlerInputRecordTable(table.put()));
        Holder<IComponent> component;
        EXPECT_EQ(S_OK, buildBundlerComponent(GUID{}, cameras, points, paths, table.get(), component.put()));
        const std::u16string file = wide(dir_ / "part.vmalign");
        EXPECT_EQ(S_OK, saveComponentFile(component.get(), file.c_str()));
        return file;
    }
    // Runs the whole import and returns the result of the task. If the task cannot even be
    // created, that failure is returned and no thread is started.
    HRESULT importFile(const std::u16string& file)
    {
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(createComponentImportTaskForFile(context_, file.c_str(), task.put()));
        std::atomic<bool> done{false};
        HRESULT result = E_FAIL;
        // The task waits for the main queue, so it runs on another thread
        // while this one pumps.
        std::thread worker([&] {
            // The result is stored before the flag is set. The loop below ends on the flag, and
            // the join then makes sure that the thread has finished before the result is returned.
            result = task->Invoke(0, nullptr);
            done = true;
        });
        while (!done)
            (void)context_->pumpApplication();
        worker.join();
        // A few more turns for work that the task has posted to the main queue and not waited for.
        for (int i = 0; i < 4; ++i)
            (void)context_->pumpApplication();
        return result;
    }
    // Gives an empty holder when the index has no component, so callers check it before use.
    Holder<IComponent> componentAt(std::int32_t index)
    {
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        if (SUCCEEDED(context_->getComponent(index, entry.put())) && entry)
            (void)entry->getComponent(component.put());
        return component;
    }
    // Null for a null component or one without a data file interface. The text belongs to the
    // component and is not copied, so the caller has to keep the component while it uses the
    // pointer.
    const char16_t* fileOf(IComponent* component)
    {
        Holder<IUpdatableDataFile> file;
        return component && SUCCEEDED(component->QueryInterface(iidOf<IUpdatableDataFile>(),
                                                                reinterpret_cast<void**>(file.put())))
                   ? file->GetFileName()
                   : nullptr;
    }

    // The services, the log and the UI are declared before the context holder. Members are
    // destroyed in reverse order, so the context is released while they still exist.
    HeadlessUiServices ui_;
    MemoryContextLog log_;
    ImportServices services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

TEST_F(CameraImportTest, ImportingAFileTwiceGivesTwoComponentsOverTheSameInputs)
{
    const std::u16string file = writeComponentFile();
    ASSERT_EQ(S_OK, importFile(file));
    ASSERT_EQ(S_OK, importFile(file));
    ASSERT_EQ(2, context_->getComponentCount());
    // Two imports of two cameras give two inputs, not four, because the front end recognises the
    // paths the second time.
    EXPECT_EQ(2u, services_.frontEnd->getInputCount());
    GUID first{}, second{};
    Holder<IComponent> a = componentAt(0), b = componentAt(1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(S_OK, a->getId(&first));
    ASSERT_EQ(S_OK, b->getId(&second));
    // The two components come from the same file and still need different ids, or they could not
    // be told apart in the project.
    EXPECT_NE(0, std::memcmp(&first, &second, sizeof first));
    for (IComponent* c : {a.get(), b.get()}) {
        CameraRecord camera{};
        // Camera 1 was written with input index 8. Its image is the second input of this project,
        // so the import has to turn 8 into 1.
        ASSERT_EQ(S_OK, c->getCamera(1, &camera));
        EXPECT_EQ(1u, camera.inputIndex); // the project's own input, not the file's 8
        EXPECT_EQ(file, std::u16string(fileOf(c)));
    }
    // Of the two flag bits in the mask, 0x20 is set and 0x10 is not.
    EXPECT_EQ(0x20u, services_.frontEnd->inputs[0]->getInputFlags() & 0x30u);
}

TEST_F(CameraImportTest, ACopiedComponentReadsTheCopyFromTheMomentItIsListed)
{
    const std::u16string file = writeComponentFile();
    // The project path decides where the copy goes: a project at "site" keeps its data in the
    // folder "site", and the first component becomes sfm0.dat there.
    ASSERT_EQ(S_OK, context_->setProjectPath(wide(dir_ / "site").c_str()));
    ASSERT_EQ(S_OK, context_->userSettings()->SetBool(u"AppCopyImportedComponents", 1));
    Holder<AdditionRecorder> recorder(new AdditionRecorder);
    recorder->context = context_;
    ASSERT_EQ(S_OK, context_->addAppEventListener(recorder.get()));
    // The result is kept and checked only after the listener has been removed, because a failed
    // ASSERT leaves the test at once and would skip the removal.
    const HRESULT hr = importFile(file);
    (void)context_->removeAppEventListener(recorder.get());
    ASSERT_EQ(S_OK, hr);
    Holder<IComponent> component = componentAt(0);
    ASSERT_TRUE(component);
    const std::u16string copy = fileOf(component.get());
    EXPECT_EQ(wide(dir_ / "site" / "sfm0.dat"), copy);
    // The component must not only name the copy, the file has to be on disk as well.
    EXPECT_EQ(S_OK, fileExists(copy.c_str()));
    // Already the copy when the list announced it.
    EXPECT_EQ(std::vector<std::u16string>{copy}, recorder->files);
}

TEST_F(CameraImportTest, AFailedCopyKeepsTheLinkToTheImportedFileAndIsReported)
{
    const std::u16string file = writeComponentFile();
    // The data folder would lie below a plain file: it cannot be made.
    std::ofstream(dir_ / "plain") << "x";
    ASSERT_EQ(S_OK, context_->setProjectPath(wide(dir_ / "plain" / "site").c_str()));
    ASSERT_EQ(S_OK, context_->userSettings()->SetBool(u"AppCopyImportedComponents", 1));
    const HRESULT hr = importFile(file);
    // The import reports the failed copy although the component has been added. A caller must not
    // take a failure to mean that the project is unchanged.
    EXPECT_TRUE(FAILED(hr));
    ASSERT_EQ(1, context_->getComponentCount());
    Holder<IComponent> component = componentAt(0);
    ASSERT_TRUE(component);
    EXPECT_EQ(file, std::u16string(fileOf(component.get())));
    EXPECT_EQ(S_OK, fileExists(fileOf(component.get())));
}

TEST_F(CameraImportTest, AnUnreadableFileStopsTheImport)
{
    // One file stops right after its first characters and the other does not exist. In both cases
    // the import has to fail before it lists a component.
    std::ofstream(dir_ / "bad.vmalign") << "TBSM and nothing more";
    EXPECT_TRUE(FAILED(importFile(wide(dir_ / "bad.vmalign"))));
    EXPECT_TRUE(FAILED(importFile(wide(dir_ / "absent.vmalign"))));
    EXPECT_EQ(0, context_->getComponentCount());
}

TEST_F(CameraImportTest, DropsAreTakenWhenAllClassifiedFilesShareACategory)
{
    std::u16string patterns;
    ASSERT_EQ(S_OK, dropImagePatterns(patterns));
    // Sidecars do not decide the category: images with .xmp and .txt files are an image drop,
    // while .xmp files alone are nothing to import. Two categories together, or a file without an
    // extension among images, refuse the whole drop. Upper and lower case do not matter, and in
    // "/p.d/noext" the dot belongs to the folder, so the file has no extension.
    const struct {
        std::vector<std::u16string> paths;
        std::int32_t category;
    } cases[] = {
        {{u"/p/a.jpg", u"/p/b.jpg", u"/p/c.jpg", u"/p/a.xmp", u"/p/b.xmp", u"/p/c.xmp", u"/p/n.txt"}, kDropImages},
        {{u"/p/a.xmp", u"/p/b.xmp"}, kDropNotImportable},
        {{u"/p/a.jpg", u"/p/s.e57"}, kDropNotImportable},
        {{u"/p/a.jpg", u"/p/README", u"/p/b.jpg"}, kDropNotImportable},
        {{u"/p/A.JPG", u"/p/s.E57"}, kDropNotImportable},
        {{u"/p/s.E57", u"/p/t.ptx"}, kDropLaserScans},
        {{u"/p/P.VMPROJ"}, kDropProject},
        {{u"/p/a.vmproj", u"/p/b.vmproj", u"/p/c.out"}, kDropProject},
        {{u"/p/scan.lsp"}, kDropImages},
        {{u"/p/list.ImageList"}, kDropImages},
        {{u"/p/x.vmalign"}, kDropComponents},
        {{u"/p/job.vmcmd"}, kDropCommandFiles},
        {{u"/p.d/noext"}, kDropNotImportable},
        {{}, kDropNotImportable},
    };
    for (const auto& c : cases) {
        // The empty drop is one of the cases, and front() may not be called on an empty vector.
        SCOPED_TRACE(utf16ToUtf8(c.paths.empty() ? u"(none)" : c.paths.front()));
        EXPECT_EQ(c.category, checkDroppedFiles(c.paths, patterns));
    }
    EXPECT_EQ(kDropSidecar, classifyDropPath(u"/p/a.XMP", patterns));
    // The extension has to match as a whole: "jpgx" begins like an image type but is not one.
    EXPECT_EQ(kDropNotImportable, classifyDropPath(u"/p/a.jpgx", patterns));
    EXPECT_EQ(kDropNotImportable, classifyDroppedFile(u".", patterns));
}

TEST_F(CameraImportTest, ADispatchThatCannotStartIsLoggedAndFails)
{
    // With no targets given, the drops below are classified normally and then fail where they
    // should be handed on.
    const DropTargets none{};
    // No project service to open a project with; no laser-scan import.
    EXPECT_EQ(E_UNEXPECTED, importDroppedFiles(context_, none, {u"/p/a.vmproj"}));
    EXPECT_EQ(E_NOTIMPL, importDroppedFiles(context_, none, {u"/p/a.e57"}));
    EXPECT_EQ(E_UNEXPECTED, importDroppedFiles(context_, none, {u"/p/job.vmcmd"}));
    // The log is checked only after the main queue has been pumped, so lines that arrive through
    // it are there. The codes in the texts are the returned ones: 0x8000FFFF is E_UNEXPECTED and
    // 0x80004001 is E_NOTIMPL.
    for (int i = 0; i < 4; ++i)
        (void)context_->pumpApplication();
    EXPECT_TRUE(logHas(u"The dropped project could not be imported (0x8000FFFF)."));
    EXPECT_TRUE(logHas(u"The dropped laser scans could not be imported (0x80004001)."));
    EXPECT_TRUE(logHas(u"The dropped command files could not be imported"));
    // A refused drop and one of sidecars only import nothing.
    EXPECT_EQ(E_INVALIDARG, importDroppedFiles(context_, none, {u"/p/a.jpg", u"/p/b.vmalign"}));
    // The refused mix of an image and a component gives the same answer as the lone sidecar, so a
    // caller cannot tell the two apart by the code.
    EXPECT_EQ(E_INVALIDARG, importDroppedFiles(context_, none, {u"/p/a.xmp"}));
}

TEST_F(CameraImportTest, ADroppedImageSetAddsTheImagesWithoutTheirSidecars)
{
    std::vector<std::u16string> drop;
    // The three images come first in the drop, so the expected result is simply its first three
    // entries.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "a.xmp", "b.xmp", "c.xmp", "notes.txt"}) {
        std::ofstream(dir_ / name) << "x";
        drop.push_back(wide(dir_ / name));
    }
    ASSERT_EQ(S_OK, importDroppedFiles(context_, DropTargets{}, drop));
    // The add and the detection run on the processing queue.
    ITaskExecutor* queue = context_->processingQueue();
    // Waits until nothing is queued and nothing is running. The main queue is pumped meanwhile,
    // because work on the processing queue may need it to go on. The limit on the turns makes a
    // stuck queue end in a failed check instead of a test that hangs.
    for (int i = 0; i < 1000000 && (queue->HasPending() || queue->IsBusy(false)); ++i) {
        (void)context_->pumpApplication();
        std::this_thread::yield();
    }
    for (int i = 0; i < 4; ++i)
        (void)context_->pumpApplication();
    std::vector<std::u16string> added;
    // Read without the mutex, which is fine only because the queue has been waited for above.
    for (const auto& input : services_.frontEnd->inputs)
        added.push_back(input->path);
    // The order of the drop is kept, so the inputs are numbered as the user's list was sorted.
    EXPECT_EQ((std::vector<std::u16string>{drop[0], drop[1], drop[2]}), added);
}

TEST(ComponentNames, NamesAreTheFileNameCutTo63Characters)
{
    // Only the last extension is removed, so "a.b.out" becomes "a.b". Dots in folder names such as
    // "v1.2" do not count, and both kinds of slash end the folder part.
    EXPECT_EQ(u"scene", componentNameOfFile(u"/data/v1.2/scene.vmalign"));
    EXPECT_EQ(u"a.b", componentNameOfFile(u"C:\\x\\a.b.out"));
    EXPECT_EQ(u"noext", componentNameOfFile(u"/p/noext"));
    const std::u16string eighty(80, u'n');
    // The limit counts UTF-16 units: 80 letters are cut to 63.
    EXPECT_EQ(eighty.substr(0, 63), componentNameOfFile((u"/p/" + eighty + u".txt").c_str()));
    // A pair of surrogates across the cut is left out whole.
    const std::u16string split = std::u16string(62, u'n') + u"\U0001F600" + u"tail";
    // 62 letters are followed by a character of two units, which take places 63 and 64. A plain
    // cut after 63 units would keep half of it, so the name ends after the 62 letters.
    EXPECT_EQ(std::u16string(62, u'n'), componentNameOfFile((u"/p/" + split + u".vmalign").c_str()));
}

TEST_F(CameraImportTest, ImageListsKeepEveryPath)
{
    const std::vector<std::u16string> ascii = {u"/img/a.jpg", u"/img/b c.jpg"};
    // Plain ASCII paths are written one byte per character without a mark in front, and every
    // path, the last included, ends with CR LF. An empty list gives no bytes at all.
    const std::vector<std::uint8_t> plain = encodeImageList(ascii);
    EXPECT_EQ(std::string("/img/a.jpg\r\n/img/b c.jpg\r\n"), std::string(plain.begin(), plain.end()));
    EXPECT_TRUE(encodeImageList({}).empty());

    // Beyond Latin-1 the list is UTF-16 and reads back unchanged.
    const std::vector<std::u16string> paths = {u"/img/\u00e9\u2202/a.jpg", u"/img/\u65e5\u672c.jpg", u"/img/x.jpg"};
    const std::vector<std::uint8_t> bytes = encodeImageList(paths);
    ASSERT_GE(bytes.size(), 2u);
    // FF FE is the byte order mark of little-endian UTF-16. One path with characters beyond
    // Latin-1 switches the whole list, so "/img/x.jpg" is written in UTF-16 too.
    EXPECT_EQ(0xFF, bytes[0]);
    EXPECT_EQ(0xFE, bytes[1]);
    const std::u16string list = wide(dir_ / "l.imagelist");
    ASSERT_EQ(S_OK, writeWholeFile(list.c_str(), bytes.data(), bytes.size()));
    WideTextBuffer text;
    ASSERT_EQ(S_OK, readTextFile(text, list.c_str()));
    // The reader hands the lines out as texts ended by a zero.
    std::u16string joined;
    for (const std::u16string& p : paths)
        joined += p + u'\0';
    // The final zero is dropped here and trailing zeros are dropped from the text read, so the
    // comparison does not depend on how many of them the reader leaves at the end.
    joined.pop_back();
    // Built from a range of pointers, since the text has zeros between its lines. Built from the
    // start pointer alone it would end after the first path.
    std::u16string read(text.wideTextBufferData(), text.wideTextBufferData() + text.count());
    while (!read.empty() && read.back() == 0)
        read.pop_back();
    EXPECT_EQ(joined, read);
}

TEST_F(CameraImportTest, TheExportListsASelectionInAscendingOrder)
{
    ImportFrontEnd* frontEnd = services_.frontEnd.get();
    for (const char16_t* p : {u"/i/0.jpg", u"/i/1.jpg", u"/i/2.jpg", u"/i/3.jpg", u"/i/4.jpg"}) {
        Holder<ISfmInput> input;
        ASSERT_EQ(S_OK, frontEnd->addInput(p, nullptr, 0, input.put()));
    }
    // Input 2 is disabled but not selected, so it matters only for the export without a selection:
    // four of the five paths remain.
    frontEnd->inputs[2]->flags = kInputDisabled;
    std::vector<std::u16string> out;
    // Given out of order on purpose: 4, 1, 3 has to come out as 1, 3, 4.
    const std::vector<std::uint32_t> selection = {4, 1, 3};
    ASSERT_EQ(S_OK, collectImageListPaths(frontEnd, nullptr, &selection, out));
    EXPECT_EQ((std::vector<std::u16string>{u"/i/1.jpg", u"/i/3.jpg", u"/i/4.jpg"}), out);
    ASSERT_EQ(S_OK, collectImageListPaths(frontEnd, nullptr, nullptr, out));
    EXPECT_EQ(4u, out.size()); // the disabled input is left out
    // Index 9 lies past the five inputs. The call fails there but has already replaced the old
    // contents with the path of input 1, so after a failure the output is partial and not to be
    // used.
    const std::vector<std::uint32_t> beyond = {1, 9};
    EXPECT_TRUE(FAILED(collectImageListPaths(frontEnd, nullptr, &beyond, out)));
    EXPECT_EQ((std::vector<std::u16string>{u"/i/1.jpg"}), out);
}

// The command-file tasks the drop asks for, each run recorded.
class RecordingCommandFiles final : public CommandFileTasks {
public:
    // Creation and run are recorded separately, so a test can tell a task that was made and never
    // run from one that was not made. The task keeps a pointer to this object, which therefore has
    // to live until the queue has run it.
    HRESULT createCommandFileTask(ITask** out, const std::vector<std::u16string>& paths, UiServices*) override
    {
        created.push_back(paths);
        Holder<context_testing::LambdaTask> task = context_testing::makeTask([this, paths] { ran.push_back(paths); });
        *out = task.detach();
        return S_OK;
    }
    std::vector<std::vector<std::u16string>> created;
    std::vector<std::vector<std::u16string>> ran;
};

TEST_F(CameraImportTest, ADroppedCommandFileRunsOnlyAfterTheUserSaysYesToItsName)
{
    // Declared in the test body and pumped before the end, so the tasks do not outlive the
    // recorder they write to.
    RecordingCommandFiles commands;
    DropTargets targets;
    targets.commandFiles = &commands;
    const std::u16string first = wide(dir_ / "c1.vmcmd");
    const std::u16string second = wide(dir_ / "C2.VMCMD");

    // No: nothing is created, nothing runs.
    ui_.scriptAnswer(7);
    // S_FALSE tells a drop that the user declined from one that failed.
    EXPECT_EQ(S_FALSE, importDroppedFiles(context_, targets, {first}));
    // Two files in one drop: each is asked about, only the Yes one runs.
    ui_.scriptAnswer(7);
    // The answers are used in the order given: 7 is No for the first file and 6 is Yes for the
    // second.
    ui_.scriptAnswer(6);
    EXPECT_EQ(S_OK, importDroppedFiles(context_, targets, {first, second}));
    for (int i = 0; i < 8; ++i)
        (void)context_->pumpApplication();

    // Only the accepted file got a task, with the spelling of its name unchanged, and that task
    // ran once.
    EXPECT_EQ((std::vector<std::vector<std::u16string>>{{second}}), commands.created);
    EXPECT_EQ(commands.created, commands.ran);
    const auto messages = ui_.messages();
    ASSERT_EQ(3u, messages.size());
    // The first file is asked about in both drops, as the No of the first drop is not remembered.
    // With the second file that makes three questions.
    const std::u16string names[] = {first, first, second};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(u"Run Command File?", messages[i].title);
        EXPECT_NE(std::u16string::npos, messages[i].text.find(names[i])) << i;
        EXPECT_EQ(kQuestionBoxFlags, messages[i].flags);
    }
}

TEST_F(CameraImportTest, DroppedLaserScansGoToTheLaserScanImportWithoutTheirSidecars)
{
    std::vector<std::vector<std::u16string>> imported;
    DropTargets targets;
    // The size is tested after the paths have been added, so the first call succeeds and the
    // second answers E_ABORT.
    targets.laserScans = [&](const std::vector<std::u16string>& paths) {
        imported.push_back(paths);
        return imported.size() == 1 ? S_OK : E_ABORT;
    };
    EXPECT_EQ(S_OK, importDroppedFiles(context_, targets, {u"/s/room.PTX", u"/s/room.txt", u"/s/hall.e57"}));
    // What the import answers is the drop's answer, a failure logged.
    EXPECT_EQ(E_ABORT, importDroppedFiles(context_, targets, {u"/s/room.ptx"}));
    for (int i = 0; i < 4; ++i)
        (void)context_->pumpApplication();
    // Each drop arrives as one call. "room.txt" is left out, while the scans keep their order and
    // the case of their names.
    EXPECT_EQ((std::vector<std::vector<std::u16string>>{{u"/s/room.PTX", u"/s/hall.e57"}, {u"/s/room.ptx"}}), imported);
    // 0x80004004 is E_ABORT, the code that the callback returned.
    EXPECT_TRUE(logHas(u"The dropped laser scans could not be imported (0x80004004)."));
    // Unlike command files, laser scans are imported without asking the user, and a failure goes
    // to the log and not into a message box.
    EXPECT_TRUE(ui_.messages().empty());
}

} // namespace
} // namespace vm
