// Render image's task and helpers: the selected camera, the model node's
// transform shown and hidden, the request's fixed and stored fields, and
// the run's render, stage, open and finish sound.
#include "applications/app/jobs/exports/snapshot_task.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/context/scene_setup.h"
#include "applications/app/context/sound_task.h"
#include "applications/app/jobs/exports/flythrough_task.h"
#include "applications/app/jobs/exports/tests/render_export_fakes.h"
#include "applications/core/base/string_object.h"
#include "applications/document/model/model_document.h"
#include "applications/render/scene/scene_interfaces.h"
#include "platform/ui/testing/fake_ui_seams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vm {
namespace {

using namespace render_export_testing;

// Checks the still-image export from its helpers up to the whole task. The helpers choose a
// camera, place a model, fill a request from stored settings and build the file path. The run
// tests then create the task with recording callbacks in place of the renderer and the file
// opener, invoke it directly and compare what the callbacks and the progress sink saw. Callbacks
// write into a record owned by the test, so that record has to outlive the task's run.
TEST(SnapshotNode, AHiddenModelIsPlacedExactlyAsItsShownNodeUnderATurnedReconstruction)
{
    Holder<IRenderScene> scene;
    ASSERT_EQ(S_OK, createRenderScene(scene.put()));
    // This makes the groups that the transform is read through; the bare scene at the end of the
    // test skips it and gets E_FAIL.
    ASSERT_EQ(S_OK, setupRenderScene(scene.get(), nullptr));
    // A ground plane turned a quarter about z and shifted, at scale 2.5.
    const float ground[16] = {0, 2.5f, 0, 0, -2.5f, 0, 0, 0, 0, 0, 2.5f, 0, 1.25f, -3.5f, 0.75f, 1};
    // Elements 12 to 14 hold the shift, and the 2.5 and -2.5 off the diagonal are the quarter turn
    // times the scale. Turn, scale and shift together make a step left out or taken in the wrong
    // order show up.
    ASSERT_EQ(S_OK, setSceneTransform(scene.get(), u"reconstruction", ground));
    Holder<IModelDocument> model(new FakeModel(idOf(5)));
    Matrix4f hidden{};
    // Read before the model has a node in the scene, which is the hidden case. Adding the node
    // first would leave both reads on the same path.
    ASSERT_EQ(S_OK, readModelNodeTransform(scene.get(), model.get(), hidden));
    // Shown, the model's node holds its placement under the models group.
    GUID id{};
    model->getId(&id);
    StringHolder name;
    StringHolder path;
    ASSERT_EQ(S_OK, modelSceneNodeName(id, false, name));
    // The flag chooses between two forms: the first result names the node when it is added under
    // its group, this one addresses it from the scene's root.
    ASSERT_EQ(S_OK, modelSceneNodeName(id, true, path));
    ASSERT_EQ(S_OK, addSceneNode(scene.get(), u"reconstruction\\models", stringText(name), SceneNodeKind::Group));
    const Matrix4f placement = modelPlacementOf(model.get());
    ASSERT_EQ(S_OK, setSceneTransform(scene.get(), stringText(path), placement.m));
    Matrix4f shown{};
    ASSERT_EQ(S_OK, readModelNodeTransform(scene.get(), model.get(), shown));
    // A comparison of bytes allows no rounding difference, and even 0 against -0 would fail, so
    // both ways must arrive at identical floats.
    EXPECT_EQ(0, std::memcmp(hidden.m, shown.m, sizeof hidden.m));
    // The fake has no placement of its own: the ground plane alone.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(hidden.m[k], ground[k]) << k;
    // Nothing to place it under without the scene's groups.
    Holder<IRenderScene> bare;
    ASSERT_EQ(S_OK, createRenderScene(bare.put()));
    EXPECT_EQ(E_FAIL, readModelNodeTransform(bare.get(), model.get(), hidden));
    // A null scene gets the same answer as one without its groups.
    EXPECT_EQ(E_FAIL, readModelNodeTransform(nullptr, model.get(), hidden));
    (void)bare->shutdown();
    (void)scene->shutdown();
}

// The selected input's key is looked up in the component, and the camera found counts only if the
// model has that many cameras. Every other outcome falls back to camera 0, never to an error.
TEST(SnapshotCamera, TheFirstSelectedInputNamesTheCameraWhenTheModelHasIt)
{
    Holder<CameraEntry> current(new CameraEntry(idOf(5), 8));
    // Pairs of input key and camera index: input 10 is camera 2 and input 11 is camera 7.
    current->cameraOfInput = {{10, 2}, {11, 7}};
    const struct Case {
        const char* what;
        bool selection;
        std::uint32_t key;
        std::uint32_t modelCameras;
        std::int32_t camera;
    } cases[] = {
        {"no selection", false, 0, 8, 0},
        {"a camera of the component", true, 10, 8, 2},
        {"past the model's cameras", true, 11, 5, 0},
        {"the last camera of the model", true, 11, 8, 7},
        {"an input the component lacks", true, 12, 8, 0},
    };
    // The model's count is an exclusive limit. Input 11 gives camera 7, which fits a model of 8
    // cameras but not one of 5, where the answer becomes 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Holder<ICameraSet> set;
        // Without a selection the holder stays empty, so the function receives a null set.
        if (c.selection) {
            ASSERT_EQ(S_OK, createSingleIdSet(set.put(), c.key));
        }
        EXPECT_EQ(selectedSnapshotCamera(set.get(), current.get(), c.modelCameras), c.camera);
    }
    EXPECT_EQ(selectedSnapshotCamera(nullptr, nullptr, 8), 0);
}

TEST(SnapshotSettings, TheRequestHasTheSnapshotsFixedFieldsAndTheStoredOnes)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    RenderRequest request;
    // Nothing is stored yet, so these are the fixed values and the defaults of the stored ones.
    readSnapshotRequest(store.get(), request);
    EXPECT_EQ(request.bitRate, 24000u);
    EXPECT_EQ(request.framesPerSecond, 1u);
    EXPECT_EQ(request.framesBetweenViews, 1u);
    EXPECT_EQ(request.maxFrames, 1u);
    EXPECT_EQ(request.renderType, 2u);
    EXPECT_EQ(request.background, 0xFFFFFFFFu);
    EXPECT_EQ(request.colourType, 0u);
    EXPECT_EQ(request.shadingType, 0u);
    EXPECT_FALSE(request.randomPartColour);
    EXPECT_EQ(request.jpegQuality, 90);

    ASSERT_EQ(S_OK, store->SetUInt32(kSnapshotColourKey, 1));
    ASSERT_EQ(S_OK, store->SetUInt32(kSnapshotShadingKey, 2));
    ASSERT_EQ(S_OK, store->SetInt32(kSnapshotTypeKey, 0));
    ASSERT_EQ(S_OK, store->SetBool(kSnapshotRandomColourKey, true));
    ASSERT_EQ(S_OK, store->SetInt32(kCaptureQualityKey, 75));
    // The same request is read into again, so each default must be overwritten by its stored
    // value.
    readSnapshotRequest(store.get(), request);
    EXPECT_EQ(request.jpegQuality, 75);
    EXPECT_EQ(request.colourType, 1u);
    EXPECT_EQ(request.shadingType, 2u);
    EXPECT_EQ(request.renderType, 0u);
    EXPECT_TRUE(request.randomPartColour);

    ASSERT_EQ(S_OK, store->SetUInt32(kSnapshotColourKey, 4));
    ASSERT_EQ(S_OK, store->SetUInt32(kSnapshotShadingKey, 3));
    // Colour 4 and shading 3 are not accepted. The request keeps 1 and 2 from the read before; a
    // reader that fell back to its defaults would leave 0 in both.
    readSnapshotRequest(store.get(), request);
    EXPECT_EQ(request.colourType, 1u);
    EXPECT_EQ(request.shadingType, 2u);
}

// A missing preset and the unknown preset 9 both end at 1280 by 720, while preset 5 is a known one
// and gives 15360 by 8640.
TEST(SnapshotSettings, TheResolutionPresetGivesTheSize)
{
    const struct Case {
        bool stored;
        std::int32_t preset;
        std::uint32_t width, height;
    } cases[] = {{false, 0, 1280, 720}, {true, 5, 15360, 8640}, {true, 9, 1280, 720}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Holder<IPropertySet> store;
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        if (c.stored) {
            ASSERT_EQ(S_OK, store->SetInt32(kSnapshotResolutionKey, c.preset));
        }
        RenderRequest request;
        // A size that no preset in the table gives, so the read must have written both fields even
        // when the key is missing.
        request.width = request.height = 1;
        readSnapshotRequest(store.get(), request);
        EXPECT_EQ(request.width, c.width);
        EXPECT_EQ(request.height, c.height);
    }
}

// The three parts are simply joined, the folder bringing its own trailing separator. A format that
// is no still image gives an empty path, which callers can test for.
TEST(SnapshotFile, FolderAndNameTakeTheFormatsExtension)
{
    EXPECT_EQ(snapshotFilePath(u"C:\\out\\", u"shot", kSnapshotJpeg), u"C:\\out\\shot.jpg");
    EXPECT_EQ(snapshotFilePath(u"/out/", u"shot", kSnapshotPng), u"/out/shot.png");
    EXPECT_EQ(snapshotFilePath(u"/out/", u"shot", kRenderOutputMp4), u"");
}

// What one run handed to its callbacks. The model is a bare pointer kept for comparing identity;
// the fixture's scene holds the model itself.
struct SnapshotRecord {
    std::vector<std::string> events;
    RenderRequest request;
    ViewCameraRecord view{};
    IModelDocument* model = nullptr;
};

// The callbacks capture the record by reference, and the render callback gives back the chosen
// answer, so one helper serves both the successful and the failing runs. Camera images report
// success without leaving an event.
SnapshotRunParts recordingParts(SnapshotRecord& record, HRESULT answer)
{
    SnapshotRunParts parts;
    parts.makeCameraImages = [](ISfmPipeline*, IModelDocument*, IComponent*, RenderRequest&) { return S_OK; };
    parts.render = [&record, answer](const RenderRequest& request, const ViewCameraRecord& view, IModelDocument* model,
                                     IProgressReportCallback*) {
        record.events.push_back("render");
        record.request = request;
        record.view = view;
        record.model = model;
        return answer;
    };
    parts.open = [&record](const std::u16string& path) {
        // Narrowing by character is enough for the ASCII paths used here.
        record.events.push_back("open " + std::string(path.begin(), path.end()));
        return E_FAIL; // ignored
    };
    return parts;
}

// Each test starts from a complete, valid setup and changes one thing in a copy, in the store or
// in the callbacks.
class SnapshotRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, createViewCamera(camera.put()));
        setup.model = scene.model;
        setup.component = scene.entry->component;
        setup.folder = u"/out/";
        setup.name = u"shot";
        setup.format = kSnapshotJpeg;
        // A value of its own in the node's matrix, so the view compared below is worked out from a
        // matrix the test has set.
        setup.node(3, 2) = 5;
        setup.selectedCamera = 3;
        setup.camera = camera;
    }

    ActiveModel scene{4};
    Holder<IViewCamera> camera;
    SnapshotSetup setup;
};

TEST_F(SnapshotRun, ARenderedImageIsOpenedAfterTheStage)
{
    ASSERT_EQ(S_OK, scene.store()->SetUInt32(kSnapshotShadingKey, 2));
    SnapshotRecord record;
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createSnapshotTask(task.put(), scene.services, setup, recordingParts(record, S_OK)));
    Holder<RecordingSink> sink(new RecordingSink);
    // The run succeeds although the open callback answers E_FAIL: the result is the render's.
    EXPECT_EQ(S_OK, task->Invoke(0, sink.get()));
    EXPECT_EQ(record.events, (std::vector<std::string>{"render", "open /out/shot.jpg"}));
    // The stage is begun once and ended once, the end carrying the result as eight hexadecimal
    // digits.
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"begin 15 1.000000", "end 00000000"}));
    EXPECT_EQ(record.model, scene.model.get());
    EXPECT_EQ(record.request.outputType, kSnapshotJpeg);
    EXPECT_EQ(record.request.folder, u"/out/");
    EXPECT_EQ(record.request.name, u"shot");
    EXPECT_EQ(record.request.snapshotCamera, 3);
    EXPECT_EQ(record.request.shadingType, 2u);
    EXPECT_EQ(record.request.component.get(), scene.entry->component.get());
    ViewCameraRecord expected{};
    ASSERT_EQ(S_OK,
              snapshotViewOfCamera(camera.get(), setup.node, record.request.width, record.request.height, &expected));
    // The expected view is built from the width and height the render received, so the check does
    // not depend on the default resolution. Both records start zeroed before the bytes are
    // compared.
    EXPECT_EQ(0, std::memcmp(&record.view, &expected, sizeof expected));
}

// Keeps what is posted to the main queue.
class MainPosts final : public testing::AppQueuesStub<MainPosts> {
public:
    // Holds the task without running it, so the test decides when the main queue would get to it.
    HRESULT postMainTask(ITask* task) override
    {
        posted.push_back(Holder<ITask>(task));
        return S_OK;
    }
    std::vector<Holder<ITask>> posted;
};

TEST_F(SnapshotRun, TheFinishSoundIsPostedToTheMainQueueWhenSoundsAreOnAndAPlayerIsThere)
{
    Holder<MainPosts> queues(new MainPosts);
    // Set before any task is made, because the services are handed over when the task is created.
    scene.services.queues = Holder<IAppQueues>(queues.get());
    testing::RecordingSoundPlayer player;
    const struct Case {
        bool sounds;
        bool withPlayer;
        bool bound;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    // The finish callback is bound only if sounds are on and there is a player. The first case
    // alone has both, so three runs leave a single posted task.
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, scene.store()->SetBool(kCaptureSoundsKey, c.sounds));
        SnapshotRecord record;
        SnapshotRunParts parts = recordingParts(record, S_OK);
        parts.sounds = c.withPlayer ? &player : nullptr;
        Holder<ITask> task;
        ASSERT_EQ(S_OK, createSnapshotTask(task.put(), scene.services, setup, parts));
        Holder<RecordingSink> sink(new RecordingSink);
        ASSERT_EQ(S_OK, task->Invoke(0, sink.get()));
        EXPECT_EQ(static_cast<bool>(record.request.finished), c.bound) << c.sounds << c.withPlayer;
        EXPECT_TRUE(record.request.videoMessage);
        // The render callback only records the request, so the test has to call the finish
        // callback itself. An unbound one must not be called.
        if (record.request.finished)
            record.request.finished();
    }
    // Posted, and played only when the main queue runs it.
    EXPECT_TRUE(player.played().empty());
    ASSERT_EQ(queues->posted.size(), 1u);
    // The sound plays at this point, after the run's record and task have gone; the player is
    // declared outside the loop and is still there.
    EXPECT_EQ(S_OK, queues->posted[0]->Invoke(0, nullptr));
    EXPECT_EQ(player.played(), (std::vector<std::uint32_t>{kSoundRenderFinished}));
}

TEST_F(SnapshotRun, AFailedRenderEndsTheStageWithItAndOpensNothing)
{
    SnapshotRecord record;
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createSnapshotTask(task.put(), scene.services, setup, recordingParts(record, E_ABORT)));
    Holder<RecordingSink> sink(new RecordingSink);
    EXPECT_EQ(E_ABORT, task->Invoke(0, sink.get()));
    EXPECT_EQ(record.events, (std::vector<std::string>{"render"}));
    // The stage is closed on failure too, with the render's own code: E_ABORT is 80004004.
    EXPECT_EQ(sink->calls.back(), "end 80004004");
}

TEST_F(SnapshotRun, TheTaskNeedsAViewCameraAndAnImageFormat)
{
    SnapshotRecord record;
    Holder<ITask> task;
    SnapshotSetup noCamera = setup;
    noCamera.camera = Holder<IViewCamera>();
    // Bad input is refused when the task is created, so no half-valid task can reach a queue.
    EXPECT_EQ(E_INVALIDARG, createSnapshotTask(task.put(), scene.services, noCamera));
    SnapshotSetup video = setup;
    video.format = kRenderOutputMp4;
    EXPECT_EQ(E_INVALIDARG, createSnapshotTask(task.put(), scene.services, video));
    EXPECT_EQ(E_POINTER, createSnapshotTask(nullptr, scene.services, setup));
}

} // namespace
} // namespace vm
