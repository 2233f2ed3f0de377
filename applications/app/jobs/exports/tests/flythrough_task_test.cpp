// The fly-through export's task over fakes of the component list, the
// settings and the renderer: the settings read into the request, the
// cameras the selection picks, and the run's stage, errors and results.
#include "applications/app/jobs/exports/flythrough_task.h"

#include "applications/app/jobs/exports/tests/render_export_fakes.h"

#include <gtest/gtest.h>

#include <set>

namespace vm {
namespace {

using namespace render_export_testing;

// Checks the fly-through export at three depths: stored settings read into a RenderRequest, a
// selection turned into camera indices, and the task run from Invoke to the renderer call. The
// settings tests need only a property set, and the camera test only an entry and an id set. The
// run tests build an ActiveModel, change its selection, settings or active item, then invoke the
// task with a RecordingSink or with no sink. recordingParts replaces the camera image and render
// steps, so a run leaves its outcome in the calls vector, the sink's lines and the returned
// HRESULT.
TEST(FlythroughSettings, TheStoredValuesFillTheRequestWithTheirDefaults)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    RenderRequest request;
    // 9 is neither a default nor a value stored below, so the zeros expected after the first read
    // prove that the read wrote both fields.
    request.colourType = 9;
    request.shadingType = 9;
    readFlythroughRequest(store.get(), request);
    EXPECT_EQ(request.bitRate, 8000000u);
    EXPECT_EQ(request.framesPerSecond, 25u);
    EXPECT_EQ(request.framesBetweenViews, 20u);
    EXPECT_EQ(request.maxFrames, 1000000u);
    EXPECT_EQ(request.renderType, 1u);
    EXPECT_EQ(request.background, 0xFFFFFFFFu);
    EXPECT_FALSE(request.randomPartColour);
    EXPECT_EQ(request.colourType, 0u);
    EXPECT_EQ(request.shadingType, 0u);
    EXPECT_EQ(request.jpegQuality, 90);

    // The second read goes into the same request, and each value stored here differs from the
    // default checked above. A key that was not read would leave its old value and fail its check.
    ASSERT_EQ(S_OK, store->SetInt32(kCaptureQualityKey, 75));
    ASSERT_EQ(S_OK, store->SetInt32(kFlyoverTypeKey, 2));
    ASSERT_EQ(S_OK, store->SetInt32(kFlyoverBitRateKey, 400000));
    ASSERT_EQ(S_OK, store->SetInt32(kFlyoverFpsKey, 5));
    ASSERT_EQ(S_OK, store->SetInt32(kFlyoverFramesBetweenKey, 2));
    ASSERT_EQ(S_OK, store->SetInt32(kFlyoverMaxFramesKey, 25));
    ASSERT_EQ(S_OK, store->SetUInt32(kFlyoverBackgroundKey, 0xFF102030u));
    ASSERT_EQ(S_OK, store->SetBool(kFlyoverRandomColourKey, true));
    ASSERT_EQ(S_OK, store->SetUInt32(kFlyoverColourKey, 1));
    ASSERT_EQ(S_OK, store->SetUInt32(kFlyoverShadingKey, 2));
    readFlythroughRequest(store.get(), request);
    EXPECT_EQ(request.renderType, 2u);
    EXPECT_EQ(request.bitRate, 400000u);
    EXPECT_EQ(request.framesPerSecond, 5u);
    EXPECT_EQ(request.framesBetweenViews, 2u);
    EXPECT_EQ(request.maxFrames, 25u);
    EXPECT_EQ(request.background, 0xFF102030u);
    EXPECT_TRUE(request.randomPartColour);
    EXPECT_EQ(request.colourType, 1u);
    EXPECT_EQ(request.shadingType, 2u);
    EXPECT_EQ(request.jpegQuality, 75);
}

// Two treatments are told apart. A colour of 2 or a shading of 3 is ignored and the request keeps
// its value, while the two frame counts are raised to 1. The bounds differ: shading accepts 2 in
// the test above, where colour stores only 1.
TEST(FlythroughSettings, ValuesTheRowsDoNotOfferLeaveTheRequestAsItWasOrAreClamped)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    ASSERT_EQ(S_OK, store->SetUInt32(kFlyoverColourKey, 2));
    ASSERT_EQ(S_OK, store->SetUInt32(kFlyoverShadingKey, 3));
    // A clock of zero frames per second, or zero frames between views,
    // would divide by zero.
    ASSERT_EQ(S_OK, store->SetInt32(kFlyoverFpsKey, 0));
    // Stored as signed, so the clamp has to come before any conversion to unsigned: -4 taken as
    // unsigned would be 4294967292 and pass a lower bound of 1.
    ASSERT_EQ(S_OK, store->SetInt32(kFlyoverFramesBetweenKey, -4));
    RenderRequest request;
    // Starting from 1 shows that a refused value keeps what the request held; a fall back to the
    // default would give 0.
    request.colourType = 1;
    request.shadingType = 1;
    readFlythroughRequest(store.get(), request);
    EXPECT_EQ(request.colourType, 1u);
    EXPECT_EQ(request.shadingType, 1u);
    EXPECT_EQ(request.framesPerSecond, 1u);
    EXPECT_EQ(request.framesBetweenViews, 1u);
}

TEST(FlythroughSettings, TheResolutionPresetGivesTheSize)
{
    // A missing key is not the same as a stored 0: the first gives 1920 by 1080, the second 800 by
    // 600. The indices 9 and -1 cover both sides of the range and give 1280 by 720.
    const struct Case {
        bool stored;
        std::int32_t preset;
        std::uint32_t width, height;
    } cases[] = {
        {false, 0, 1920, 1080}, {true, 0, 800, 600},   {true, 5, 15360, 8640},
        {true, 9, 1280, 720},   {true, -1, 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Holder<IPropertySet> store;
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        if (c.stored) {
            ASSERT_EQ(S_OK, store->SetInt32(kFlyoverResolutionKey, c.preset));
        }
        RenderRequest request;
        readFlythroughRequest(store.get(), request);
        EXPECT_EQ(request.width, c.width);
        EXPECT_EQ(request.height, c.height);
    }
}

TEST(FlythroughSettings, AnUnbuiltPresetTableKeeps720p)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    ASSERT_EQ(S_OK, store->SetInt32(kFlyoverResolutionKey, 9));
    RenderRequest request;
    // A size of 1 by 1 rules out a pass by leftover values: 1280 by 720 can only come from the
    // read.
    request.width = request.height = 1;
    readFlythroughRequest(store.get(), request);
    EXPECT_EQ(request.width, 1280u);
    EXPECT_EQ(request.height, 720u);
}

// The ids of a set in its own order.
std::vector<std::uint32_t> idsOf(ICameraSet* set)
{
    std::vector<std::uint32_t> out;
    IdSetIterator it;
    // The node is tested before the table is used, so a walk that starts without a node ends at
    // once and returns an empty list.
    for (set->begin(it); it.node; it.table->next(it))
        out.push_back(it.node->key);
    return out;
}

TEST(FlythroughCameras, TheSelectionPicksTheCamerasUnlessItNamesOneOrNone)
{
    // Inputs 10..13 are cameras 0..3; input 14 is camera 7, past the count.
    Holder<CameraEntry> entry(new CameraEntry(idOf(5), 4));
    // Two ways of being unusable: input 14 maps to 7, which is not below the count of 4, and
    // inputs 98 and 99 are absent from the map, so the entry answers 0xFFFFFFFF.
    entry->cameraOfInput = {{10, 0}, {11, 1}, {12, 2}, {13, 3}, {14, 7}};
    const std::vector<std::uint32_t> all{0, 1, 2, 3};
    // What counts is the number of usable cameras, not of keys: {12, 99} has two keys but leaves
    // only camera 2, so all four are taken. A set that leaves no camera gives an empty list and
    // does not fall back to all.
    const struct Case {
        const char* what;
        bool selection;
        std::vector<std::uint32_t> keys;
        bool allCameras;
        std::vector<std::uint32_t> cameras; // when not all, in the set's order
    } cases[] = {
        {"no selection", false, {}, true, {}},
        {"one camera", true, {12}, true, {}},
        {"one camera and one outside", true, {12, 99}, true, {}},
        {"two cameras", true, {13, 11}, false, {3, 1}},
        {"three cameras and one past the count", true, {10, 12, 13, 14}, false, {0, 2, 3}},
        {"all outside", true, {98, 99}, false, {}},
        {"empty selection", true, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stays null in the first case, which is how no selection differs from an empty one: null
        // gives all cameras, an empty set gives none.
        Holder<ICameraSet> set;
        if (c.selection) {
            ASSERT_EQ(S_OK, createIdSetFrom(set.put(), static_cast<std::uint32_t>(c.keys.size()), c.keys.data()));
        }
        // The leftover 42 would show up in the result if the function appended to the vector
        // without clearing it.
        std::vector<std::uint32_t> out{42};
        ASSERT_EQ(S_OK, collectFlythroughCameras(set.get(), entry.get(), 4, out));
        if (c.allCameras) {
            EXPECT_EQ(out, all);
            continue;
        }
        // The order comes from walking the set itself, since the keys need not come back in the
        // order they were given.
        std::vector<std::uint32_t> expected;
        for (std::uint32_t key : idsOf(set.get())) {
            const std::uint32_t camera = entry->getCameraIndexByInput(key);
            if (camera < 4)
                expected.push_back(camera);
        }
        EXPECT_EQ(out, expected);
        // Compares with the table's literal cameras, so the check does not rest only on a list
        // derived by the same lookup: {13, 11} must give cameras 3 and 1, in either order.
        EXPECT_EQ(std::set<std::uint32_t>(out.begin(), out.end()),
                  std::set<std::uint32_t>(c.cameras.begin(), c.cameras.end()));
    }
}

// The cameras and the request are copies and outlast the call. The model and the sink are plain
// pointers that hold no reference, meant for identity checks while the scene and the sink still
// live.
struct RenderCall {
    std::vector<std::uint32_t> cameras;
    RenderRequest request;
    IModelDocument* model = nullptr;
    IProgressReportCallback* progress = nullptr;
};

// The render step keeps a reference to calls, so the vector must outlive the task; the tests
// declare it first. The answer is captured by value.
FlythroughRunParts recordingParts(std::vector<RenderCall>& calls, HRESULT answer = S_OK)
{
    FlythroughRunParts parts;
    parts.makeCameraImages = [](ISfmPipeline*, IModelDocument*, IComponent*, RenderRequest&) { return S_OK; };
    parts.render = [&calls, answer](const std::vector<std::uint32_t>& cameras, IModelDocument* model,
                                    IProgressReportCallback* progress, const RenderRequest& request) {
        // The call is recorded before the answer is returned, so a failing renderer still counts
        // as called.
        calls.push_back({cameras, request, model, progress});
        return answer;
    };
    return parts;
}

TEST(FlythroughRun, TheSelectedCamerasAndTheSettingsReachTheRenderer)
{
    ActiveModel scene(6);
    scene.entry->cameraOfInput = {{20, 4}, {21, 2}};
    scene.components->select({20, 21});
    // Both stored values differ from the defaults, 20 and 0, so the checks below fail if the run
    // skips the settings.
    ASSERT_EQ(S_OK, scene.store()->SetInt32(kFlyoverFramesBetweenKey, 2));
    ASSERT_EQ(S_OK, scene.store()->SetUInt32(kFlyoverColourKey, 1));
    std::vector<RenderCall> calls;
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createFlyThroughTask(task.put(), scene.services, u"/out/", u"fly", kRenderOutputPng,
                                         recordingParts(calls)));
    Holder<RecordingSink> sink(new RecordingSink);
    EXPECT_EQ(S_OK, task->Invoke(0, sink.get()));
    ASSERT_EQ(calls.size(), 1u);
    const RenderCall& call = calls[0];
    // Compared as sets, because the camera order follows the id set and not the order of the keys.
    EXPECT_EQ(std::set<std::uint32_t>(call.cameras.begin(), call.cameras.end()), (std::set<std::uint32_t>{2, 4}));
    EXPECT_EQ(call.model, scene.model.get());
    EXPECT_EQ(call.progress, sink.get());
    EXPECT_EQ(call.request.folder, u"/out/");
    EXPECT_EQ(call.request.name, u"fly");
    EXPECT_EQ(call.request.outputType, kRenderOutputPng);
    EXPECT_EQ(call.request.framesBetweenViews, 2u);
    EXPECT_EQ(call.request.colourType, 1u);
    EXPECT_EQ(call.request.component.get(), scene.entry->component.get());
    // std::to_string writes a float with six decimals, so a weight of 1 is recorded as 1.000000.
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"begin 5 1.000000", "end 00000000"}));
}

TEST(FlythroughRun, OneSelectedCameraFliesThroughAllAndAnEmptyListRendersNothing)
{
    ActiveModel scene(3);
    // Only input 20 is known and it gives camera 1. One usable camera widens to all three, hence
    // 0, 1, 2 below.
    scene.entry->cameraOfInput = {{20, 1}};
    scene.components->select({20});
    std::vector<RenderCall> calls;
    Holder<ITask> task;
    ASSERT_EQ(S_OK,
              createFlyThroughTask(task.put(), scene.services, u"", u"fly", kRenderOutputMp4, recordingParts(calls)));
    // A run without a sink is allowed and still reaches the renderer.
    EXPECT_EQ(S_OK, task->Invoke(0, nullptr));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cameras, (std::vector<std::uint32_t>{0, 1, 2}));

    // Every selected input outside the component: nothing to render, and
    // that is no failure.
    scene.components->select({30, 31});
    // The same task runs again and follows the new selection, so the selection is read at each run
    // and not when the task is created.
    Holder<RecordingSink> sink(new RecordingSink);
    EXPECT_EQ(S_OK, task->Invoke(0, sink.get()));
    // The one call is left from the first run; the second added none.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"begin 5 1.000000", "end 00000000"}));
}

TEST(FlythroughRun, WithoutAnActiveModelTheRunReportsItAndFails)
{
    ActiveModel scene(3);
    // With no active item the fake list answers E_FAIL, which reads 80004005 in the lines below.
    scene.components->active = Holder<IComponentItem>();
    std::vector<RenderCall> calls;
    Holder<ITask> task;
    ASSERT_EQ(S_OK,
              createFlyThroughTask(task.put(), scene.services, u"", u"fly", kRenderOutputMp4, recordingParts(calls)));
    Holder<RecordingSink> sink(new RecordingSink);
    EXPECT_EQ(E_FAIL, task->Invoke(0, sink.get()));
    EXPECT_TRUE(calls.empty());
    // The stage is closed even on this early failure, after the error is reported and with the
    // same code that Invoke returns.
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"begin 5 1.000000", "error 80004005 7100", "end 80004005"}));
}

TEST(FlythroughRun, FailuresOfTheCameraImagesAndTheRendererEndTheStage)
{
    ActiveModel scene(3);
    std::vector<RenderCall> calls;
    {
        FlythroughRunParts parts = recordingParts(calls);
        // Overrides only the first step; the recording renderer stays in place to prove that it is
        // not reached.
        parts.makeCameraImages = [](ISfmPipeline*, IModelDocument*, IComponent*, RenderRequest&) {
            return E_OUTOFMEMORY;
        };
        Holder<ITask> task;
        ASSERT_EQ(S_OK,
                  createFlyThroughTask(task.put(), scene.services, u"", u"fly", kRenderOutputMp4, std::move(parts)));
        Holder<RecordingSink> sink(new RecordingSink);
        EXPECT_EQ(E_OUTOFMEMORY, task->Invoke(0, sink.get()));
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(sink->calls.back(), "end 8007000E");
    }
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createFlyThroughTask(task.put(), scene.services, u"", u"fly", kRenderOutputWmv,
                                         recordingParts(calls, E_NOTIMPL)));
    Holder<RecordingSink> sink(new RecordingSink);
    EXPECT_EQ(E_NOTIMPL, task->Invoke(0, sink.get()));
    // The first block added no call, so this one belongs to the second task, whose renderer ran
    // and then failed.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(sink->calls.back(), "end 80004001");
}

TEST(FlythroughRun, TheTaskNeedsItsTextsAndTheComponentList)
{
    ActiveModel scene(1);
    Holder<ITask> task;
    // Only a null text is refused; the runs above create tasks with an empty folder text.
    EXPECT_EQ(E_INVALIDARG, createFlyThroughTask(task.put(), scene.services, nullptr, u"fly", 1));
    EXPECT_EQ(E_INVALIDARG, createFlyThroughTask(task.put(), AppServices{}, u"", u"fly", 1));
    EXPECT_EQ(E_POINTER, createFlyThroughTask(nullptr, scene.services, u"", u"fly", 1));
}

} // namespace
} // namespace vm
