// The XMP export tasks over a context: which cameras of a component get
// sidecars (selection, disabled cameras), the image list in both of its
// encodings, the components of the latest run and the fixed settings of an
// image set.
#include "applications/app/jobs/exports/xmp_export_tasks.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace vm {
namespace {

// Runs the XMP export tasks inside a real application context whose alignment service hands out a
// fake pipeline. Tests add image inputs to that pipeline, build components whose cameras refer to
// the inputs by index, and then look at which sidecars appear beside the images. Some tasks are
// invoked directly; the batch export and the command put theirs on the main executor, and their
// files appear once the test runs its pending work. Each sidecar takes its folder and base name
// from the image path.
class Input final : public testing::FakeImageInputBase<Input> {};

class FrontEnd final : public testing::SfmPipelineStub<FrontEnd> {
public:
    // The index is the position in the vector, and an index past the end gives the E_INVALIDARG
    // that the missing-input check expects to see passed on. The caller receives a reference of
    // its own through detach.
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    HRESULT setSfmSettingsStore(IPropertySet*) override { return S_OK; }
    HRESULT setControlPointStore(IControlPointStore*) override { return S_OK; }
    std::vector<Holder<Input>> inputs;
};

// Hands out one and the same pipeline each time, so inputs that a test adds after the project has
// started are still seen by the context.
class Services final : public AlignmentService {
public:
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(frontEnd.get()).detach();
        return S_OK;
    }
    Holder<FrontEnd> frontEnd{new FrontEnd};
};

class XmpExportTasksTest : public testing::TempFolderTest {
protected:
    XmpExportTasksTest() : TempFolderTest("vm-xmp-export") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.services = ContextServices::of(services_);
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // A plain pointer to what holder_ owns, for calls that the interface type does not offer.
        // It stays null if creation failed.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
        ASSERT_EQ(S_OK, context_->getApplicationSettings(settings_.put()));
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, when there may be no
        // context to shut down. The context goes before the base class does its own clean-up.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        TempFolderTest::TearDown();
    }
    // An image input named `name` in the folder, at the next index.
    std::uint32_t addInput(const std::string& name)
    {
        // The input has a path but no image file is made for it, so these exports must work
        // without reading pixels.
        Holder<Input> input(new Input);
        input->path = utf8ToUtf16((dir_ / name).string());
        services_.frontEnd->inputs.push_back(input);
        return static_cast<std::uint32_t>(services_.frontEnd->inputs.size() - 1);
    }
    // Makes one camera for each input, in the given order, so camera k belongs to inputs[k]. Run 0
    // leaves the run id unset, which stands for a component without an alignment run.
    Holder<testing_support::FakeComponent> componentOf(const std::vector<std::uint32_t>& inputs, std::uint32_t run)
    {
        // Counting up gives each component its own id. Run ids start above 0x100, clear of the few
        // component ids a test uses.
        Holder<testing_support::FakeComponent> c(new testing_support::FakeComponent(
            testing_support::idOf(++components_), static_cast<std::uint32_t>(inputs.size())));
        if (run)
            c->runId = testing_support::idOf(0x100 + run);
        for (std::uint32_t input : inputs) {
            CameraRecord r{};
            r.rotation = Matrix3::identity();
            r.intrinsics.focal = 1;
            r.intrinsics.aspect = 1;
            r.inputIndex = input;
            c->records.push_back(r);
        }
        return c;
    }
    void addToProject(testing_support::FakeComponent* c, bool current = false)
    {
        Holder<ComponentEntry> entry;
        ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
        ASSERT_EQ(S_OK, entry->initComponentEntry(c, components_, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        if (current) {
            ASSERT_EQ(S_OK, context_->setCurrentComponent(entry.get()));
        }
    }
    // Invokes the task on the spot, without the executor. A failure to create it and a failure of
    // its run come back through the same result.
    HRESULT runExport(IComponent* c, const char16_t* list, const std::vector<std::uint32_t>* selection)
    {
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(createXmpExportTask(context_, c, list, selection, task.put()));
        return task->Invoke(0, nullptr);
    }
    // Directory order is unspecified, so the names go into a set that can be compared whole.
    std::set<std::string> sidecars()
    {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().extension() == ".xmp")
                out.insert(e.path().filename().string());
        return out;
    }
    std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The context is given pointers to both services. Members are destroyed in reverse order, so
    // declaring these first keeps them alive until the context's holder has gone.
    Services services_;
    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ITaskExecutor> main_;
    Holder<IPropertySet> settings_;
    std::uint32_t components_ = 0;
};

TEST_F(XmpExportTasksTest, SelectionDisabledCamerasAndTheImageList)
{
    const std::uint32_t a = addInput("a.jpg");
    const std::uint32_t b = addInput("b.jpg");
    const std::uint32_t c = addInput("c.jpg");
    const std::uint32_t d = addInput("d.jpg");
    const Holder<testing_support::FakeComponent> component = componentOf({a, b, c}, 1);
    // Camera 1 is the one of b.jpg, so the first full export leaves out that image, from the
    // sidecars and from the list alike.
    component->records[1].cameraFlags = kCameraFlagExcluded;

    // A selection with none of the component's inputs: nothing, success.
    const std::vector<std::uint32_t> other = {d};
    // The selection is matched by input index; d is a valid input but no camera of this component
    // uses it.
    EXPECT_EQ(S_OK, runExport(component.get(), nullptr, &other));
    EXPECT_TRUE(sidecars().empty());

    const std::u16string list = utf8ToUtf16((dir_ / "images.imagelist").string());
    EXPECT_EQ(S_OK, runExport(component.get(), list.c_str(), nullptr));
    EXPECT_EQ((std::set<std::string>{"a.xmp", "c.xmp"}), sidecars());
    // One path per line, the last line ended as well, and no mark in front while the paths are
    // pure ASCII.
    const std::string ascii = (dir_ / "a.jpg").string() + "\r\n" + (dir_ / "c.jpg").string() + "\r\n";
    EXPECT_EQ(ascii, read(dir_ / "images.imagelist"));

    // Disabled cameras too once "xmpEnabledOnly" is off; a selection of two.
    ASSERT_EQ(S_OK, settings_->SetBool(u"xmpEnabledOnly", 0));
    const std::vector<std::uint32_t> two = {b, c};
    // Removed so that its return proves the second export wrote it. The a.xmp expected below is
    // left from the first export, as a is not in the selection.
    std::filesystem::remove(dir_ / "c.xmp");
    EXPECT_EQ(S_OK, runExport(component.get(), nullptr, &two));
    EXPECT_EQ((std::set<std::string>{"a.xmp", "b.xmp", "c.xmp"}), sidecars());

    // A path beyond ASCII makes the list UTF-16 with its mark, whole.
    const std::uint32_t e = addInput("\xC3\xA9t\xC3\xA9.jpg");
    // The list goes to the same file as before. The decoded text below is this one path alone, so
    // the file was replaced, not added to.
    const Holder<testing_support::FakeComponent> accented = componentOf({e}, 1);
    EXPECT_EQ(S_OK, runExport(accented.get(), list.c_str(), nullptr));
    const std::string bytes = read(dir_ / "images.imagelist");
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ("\xFF\xFE", bytes.substr(0, 2));
    std::u16string decoded;
    // Starts past the two bytes of the mark and joins each pair low byte first: E9 00 becomes
    // U+00E9. Without the unsigned casts a byte such as E9 could be negative and spill ones into
    // the high half.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        decoded += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
    EXPECT_EQ(services_.frontEnd->inputs[e]->path + u"\r\n", decoded);

    // A missing input stops the task with the look-up's failure.
    const Holder<testing_support::FakeComponent> missing = componentOf({99}, 1);
    // Five inputs exist, so index 99 is out of range.
    EXPECT_EQ(E_INVALIDARG, runExport(missing.get(), nullptr, nullptr));
    Holder<ITask> task;
    EXPECT_EQ(E_INVALIDARG, createXmpExportTask(context_, nullptr, nullptr, nullptr, task.put()));
}

TEST_F(XmpExportTasksTest, TheBatchExportTakesTheLatestRunOnly)
{
    // Oldest first: run 2, run 1, run 1 too small, unaligned, run 1.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> layout = {{2, 3}, {1, 3}, {1, 1}, {0, 3}, {1, 2}};
    // One name per component, that of its first camera, to tell later which components were
    // exported.
    std::vector<std::string> first;
    // Each pair is a run and a number of cameras. Components join the project in this order, and
    // their position decides which run is the latest, not the run's number.
    for (std::size_t k = 0; k < layout.size(); ++k) {
        std::vector<std::uint32_t> inputs;
        for (std::uint32_t i = 0; i < layout[k].second; ++i) {
            const std::string name = "c" + std::to_string(k) + "_" + std::to_string(i) + ".jpg";
            inputs.push_back(addInput(name));
        }
        first.push_back("c" + std::to_string(k) + "_0.xmp");
        addToProject(componentOf(inputs, layout[k].first).get());
    }
    // Bigger than every component: nothing, success.
    ASSERT_EQ(S_OK, startXmpExportOfComponents(context_, 10, nullptr));
    // Starting the export only queues it; nothing is on disk until the executor runs.
    ASSERT_EQ(S_OK, main_->RunPending());
    EXPECT_TRUE(sidecars().empty());

    // With a minimum of 2, the last component decides on run 1. Components 1 and 4 qualify,
    // component 2 has a single camera, component 0 is from run 2 and component 3 has no run.
    ASSERT_EQ(S_OK, startXmpExportOfComponents(context_, 2, nullptr));
    ASSERT_EQ(S_OK, main_->RunPending());
    std::set<std::string> heads;
    for (const std::string& name : sidecars())
        if (name.find("_0.xmp") != std::string::npos)
            heads.insert(name);
    EXPECT_EQ((std::set<std::string>{first[1], first[4]}), heads);
    // Three cameras from component 1 and two from component 4.
    EXPECT_EQ(5u, sidecars().size());
}

TEST_F(XmpExportTasksTest, AnImageSetWritesNoPoseWithItsPrecision)
{
    Holder<IPropertySet> set;
    ASSERT_EQ(S_OK, makeImageSetXmpSettings(2, set.put()));
    // Every fallback differs from the expected value, so a key that was never set fails.
    EXPECT_EQ(0, set->GetInt32(u"xmpPose", 9));
    EXPECT_EQ(2u, set->GetUInt32(u"xmpPrecision", 9));
    EXPECT_TRUE(set->GetBool(u"xmpRig", false));
    EXPECT_FALSE(set->GetBool(u"xmpCalibGroups", true));
    EXPECT_FALSE(set->GetBool(u"xmpEnabledOnly", true));

    const std::uint32_t a = addInput("view0.png");
    // A plain pointer to the object, not to the vector's element; the pipeline's holder keeps the
    // input alive.
    Input* view = services_.frontEnd->inputs[a].get();
    view->hasRig = true;
    view->rigPoseIndex = 2;
    std::vector<Holder<IImageInput>> images = {Holder<IImageInput>(view)};
    CameraRecord record{};
    record.intrinsics.focal = 0.5;
    record.intrinsics.aspect = 1;
    record.cameraFlags = kCameraFlagExcluded; // not looked at: enabled-only is off
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createXmpImageSetTask(context_, images, {record}, 2, task.put()));
    ASSERT_EQ(S_OK, task->Invoke(0, nullptr));
    const std::string text = read(dir_ / "view0.xmp");
    EXPECT_EQ(std::string::npos, text.find("xov:Position"));
    EXPECT_EQ(std::string::npos, text.find("xov:PosePrior"));
    // The focal length is written as its 35 mm equivalent: 0.5 times 35 is 17.5.
    EXPECT_NE(std::string::npos, text.find("xov:FocalLength35mm=\"17.5\""));
    // The precision 2 passed in appears as "exact".
    EXPECT_NE(std::string::npos, text.find("xov:CalibrationPrior=\"exact\""));
    EXPECT_NE(std::string::npos, text.find("xov:RigPoseIndex=\"2\""));
    EXPECT_EQ(std::string::npos, text.find("xov:CalibrationGroup"));
    // One image without a camera record: the two lists must have the same length.
    EXPECT_EQ(E_INVALIDARG, createXmpImageSetTask(context_, images, {}, 2, task.put()));
}

TEST_F(XmpExportTasksTest, TheCommandAppliesTheModeAndAsksFirst)
{
    // This has to come before a component is made current, or the command would go on to its
    // question.
    EXPECT_TRUE(FAILED(exportXmpMetadata(context_))); // no current component
    const std::uint32_t a = addInput("a.jpg");
    const std::uint32_t b = addInput("b.jpg");
    addToProject(componentOf({a, b}, 1).get(), true);
    ASSERT_EQ(S_OK, settings_->SetInt32(u"xmpCamera", 2));

    // No answers Yes: nothing is written, the derived settings are set.
    EXPECT_EQ(S_FALSE, exportXmpMetadata(context_));
    ASSERT_EQ(S_OK, main_->RunPending());
    EXPECT_TRUE(sidecars().empty());
    // The mode's settings are stored before the question is asked, so they stay changed even when
    // the command is declined.
    EXPECT_EQ(1, settings_->GetInt32(u"xmpComponentMode", -1));
    EXPECT_EQ(2, settings_->GetInt32(u"xmpPrecision", -1));

    // With this answer scripted the command goes on, where the unscripted question ended it with
    // S_FALSE.
    ui_.scriptAnswer(6);
    EXPECT_EQ(S_OK, exportXmpMetadata(context_));
    ASSERT_EQ(S_OK, main_->RunPending());
    EXPECT_EQ((std::set<std::string>{"a.xmp", "b.xmp"}), sidecars());
    // Relative coordinates are what mode 2 writes.
    EXPECT_NE(std::string::npos, read(dir_ / "a.xmp").find("xov:Coordinates=\"relative\""));

    // The image list's Save dialog cancelled ends the command.
    ASSERT_EQ(S_OK, settings_->SetBool(u"xmpImageList", 1));
    // The question is answered again so that S_FALSE can come from the Save dialog and not from
    // the question.
    ui_.scriptAnswer(6);
    EXPECT_EQ(S_FALSE, exportXmpMetadata(context_));
}

TEST_F(XmpExportTasksTest, TheSixViewsOfAPanoramaShareTheirRigInstance)
{
    std::vector<std::u16string> paths;
    for (int i = 0; i < 6; ++i) {
        const std::u16string path = utf8ToUtf16((dir_ / ("pano_" + std::to_string(i) + ".png")).string());
        // Real PNG files this time, 16 by 16 at one byte per pixel, so a row is 16 bytes. The
        // greys run from 0 to 200 and fit in a byte.
        std::vector<std::uint8_t> pixels(16 * 16, static_cast<std::uint8_t>(40 * i));
        ImagingHelper helper;
        ASSERT_EQ(S_OK, helper.writeImageFile(path.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat8bppGray, 16,
                                              16, 16, pixels.data()));
        paths.push_back(path);
    }
    std::vector<CameraRecord> cameras(6);
    for (int i = 0; i < 6; ++i) {
        cameras[i].rotation = Matrix3::identity();
        // Each view has a different centre, yet no position may turn up in the sidecars.
        cameras[i].translation = Vector3{double(i), 0, 0};
        cameras[i].intrinsics.focal = 0.5;
        cameras[i].intrinsics.aspect = 1;
        cameras[i].inputIndex = 77; // not carried over
    }
    const GUID rig = makeGuid("A1A2A3A4-B1B2-C1C2-D1D2-E1E2E3E4E5E6");
    const GUID instance = makeGuid("0F0E0D0C-0B0A-0908-0706-050403020100");
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createXmpViewSetTask(context_, rig, instance, paths, &cameras, task.put()));
    ASSERT_EQ(S_OK, task->Invoke(0, nullptr));
    // The position in the path list becomes the pose index within the rig, so the order in which
    // callers pass the views matters.
    for (int i = 0; i < 6; ++i) {
        const std::string text = read(dir_ / ("pano_" + std::to_string(i) + ".xmp"));
        EXPECT_NE(std::string::npos, text.find("xov:RigInstance=\"{0F0E0D0C-0B0A-0908-0706-050403020100}\"")) << i;
        EXPECT_NE(std::string::npos, text.find("xov:RigPoseIndex=\"" + std::to_string(i) + "\"")) << i;
        EXPECT_NE(std::string::npos, text.find("xov:FocalLength35mm=\"17.5\"")) << i;
        EXPECT_EQ(std::string::npos, text.find("xov:Position")) << i;
    }
    cameras.pop_back();
    // Five cameras against six paths are refused when the task is made.
    EXPECT_EQ(E_INVALIDARG, createXmpViewSetTask(context_, rig, instance, paths, &cameras, task.put()));
    paths.pop_back();
    // Five paths without any cameras are refused as well.
    EXPECT_EQ(E_INVALIDARG, createXmpViewSetTask(context_, rig, instance, paths, nullptr, task.put()));
}

} // namespace
} // namespace vm
