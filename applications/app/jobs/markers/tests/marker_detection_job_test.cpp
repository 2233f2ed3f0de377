// The marker detection job over a context whose front end is a fake
// holding image files written here.
#include "applications/app/jobs/markers/marker_detection_job.h"
#include "applications/app/jobs/markers/marker_detection_tool.h"
#include "applications/app/jobs/markers/marker_sheet_task.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_log.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/testing/job_image_input.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/members/testing/tracker_progress_service.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/imaging/markers/marker_codes.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::JobImageInput;

// Keeps the images in the order they were added, so an image's index is its place in the list. The
// mutex guards that list because the job's thread and the test's thread may both reach it.
class MarkerFrontEnd final : public testing::SfmPipelineStub<MarkerFrontEnd> {
public:
    HRESULT addInput(const char16_t* path, IWICMetadataQueryReader*, std::uint32_t, ISfmInput** out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        Holder<JobImageInput> input;
        // The list size before the push becomes the new input's index: the first image gets 0, the
        // second 1.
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
    // Both stores are accepted and dropped, since this front end only lists images.
    HRESULT setControlPointStore(IControlPointStore*) override { return S_OK; }
    HRESULT setSfmSettingsStore(IPropertySet*) override { return S_OK; }

    std::mutex mutex;
    std::vector<Holder<JobImageInput>> inputs;
};

// Hands out the same front end on each call, so images that a test adds through `frontEnd` are the
// ones seen by whoever asked for a pipeline.
class MarkerServices final : public testing::TrackerProgressService, public AlignmentService {
public:
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(frontEnd.get()).detach();
        return S_OK;
    }
    Holder<MarkerFrontEnd> frontEnd{new MarkerFrontEnd};
};

// The position is the target's top left pixel. photo() does not check it, so left + 121 must stay
// within 640 and top + 121 within 480; {83, 400, 300} ends at column 520 and row 420.
struct Placed {
    std::uint32_t code;
    std::uint32_t left, top;
};

// A 640 x 480 grey photograph with 121-pixel targets of type 0.
std::vector<std::uint8_t> photo(const std::vector<Placed>& targets)
{
    std::vector<std::uint8_t> pixels(640 * 480, 225);
    std::vector<std::uint8_t> cell(121 * 121);
    Holder<IMarkerRenderer> renderer;
    EXPECT_EQ(createMarkerRenderer(renderer.put()), S_OK);
    for (const Placed& p : targets) {
        EXPECT_EQ(renderer->drawMarker(0, 121, p.code, cell.data()), S_OK);
        // The cell has rows of 121 bytes and the photograph rows of 640, so each pixel is placed
        // by its own row stride. A target at left 40, top 30 starts at byte 30 * 640 + 40 = 19240.
        for (std::uint32_t r = 0; r < 121; ++r)
            for (std::uint32_t c = 0; c < 121; ++c)
                pixels[(p.top + r) * 640 + p.left + c] = cell[r * 121 + c];
    }
    return pixels;
}

// Builds a real application context over headless UI services, a log in memory and the fake front
// end, with a new project and an empty control point store for each test.
class MarkerDetectionJobTest : public testing::TempFolderTest {
protected:
    MarkerDetectionJobTest() : TempFolderTest("vm-marker-job") {}
    void SetUp() override
    {
        testing::TempFolderTest::SetUp();
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.log = &log_;
        options.services = ContextServices::of(services_);
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // A borrowed pointer to the concrete class, for the calls the tests make beyond the
        // interface; holder_ owns the object.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        // The job's points are read back through controlPointStore(), so an empty store is placed
        // at the document root before any test body runs.
        ASSERT_EQ(createControlPointStore(data_.put()), S_OK);
        ASSERT_EQ(context_->setDocument(context_->documentRoot(), static_cast<IControlPointStore*>(data_.get())), S_OK);
    }
    void TearDown() override
    {
        // A failed assertion early in SetUp leaves context_ null, and TearDown still runs then.
        // The context is shut down before the base class tears down.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        testing::TempFolderTest::TearDown();
    }
    // Adds an image to the front end and returns its path. With `write` false only the path is
    // registered, which gives an input whose file does not exist. The order of the calls decides
    // the indices that select() uses.
    std::u16string addImage(const char* name, const std::vector<Placed>& targets, bool write = true)
    {
        const std::u16string path = utf8ToUtf16((dir_ / name).string());
        if (write) {
            ImagingHelper helper;
            const std::vector<std::uint8_t> pixels = photo(targets);
            // The 640 after the height is the row length in bytes, equal to the width because the
            // format has one byte per pixel.
            EXPECT_EQ(helper.writeImageFile(path.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat8bppGray, 640,
                                            480, 640, pixels.data()),
                      S_OK);
        }
        Holder<ISfmInput> input;
        EXPECT_EQ(services_.frontEnd->addInput(path.c_str(), nullptr, 0, input.put()), S_OK);
        return path;
    }
    // Replaces the whole selection with these image indices. It returns void because the ASSERT
    // macros need that.
    void select(std::vector<std::uint32_t> ids)
    {
        Holder<ICameraSet> set;
        ASSERT_EQ(createIdSetFrom(set.put(), std::uint32_t(ids.size()), ids.data()), S_OK);
        Holder<ISelectionHolder> selection;
        ASSERT_EQ(context_->GetSelectionHolder(selection.put()), S_OK);
        ASSERT_EQ(selection->Set(set.get()), S_OK);
    }
    // Runs the task on a thread of its own while this thread serves the
    // main queue, as the processing queue and the main thread do.
    HRESULT runBesideMainQueue(ITask* task, std::uint32_t* pointsWhenDone)
    {
        // Ends the loop below. `result` and the point count are plain variables, written before
        // this flag is set and read by the caller only after the join.
        std::atomic<bool> done{false};
        HRESULT result = E_FAIL;
        std::thread worker([&] {
            result = task->Invoke(0, nullptr);
            // Counted on the worker straight after Invoke and before the loop is told to stop, so
            // points that the job left for a later turn of the main queue are not waited for.
            Holder<IControlPointStore> store = controlPoints();
            *pointsWhenDone = store ? store->getControlPointCount() : 0;
            done = true;
        });
        // The job may wait for work it has put on the main queue; without this loop such a wait
        // would not end.
        while (!done)
            (void)context_->pumpApplication();
        worker.join();
        return result;
    }
    Holder<IControlPointStore> controlPoints() { return Holder<IControlPointStore>(context_->controlPointStore()); }

    Holder<IControlPointStoreData> data_;
    // The context is given the addresses of ui_ and log_. Members are destroyed in reverse order,
    // so standing before holder_ keeps these alive until its reference is gone.
    HeadlessUiServices ui_;
    MemoryContextLog log_;
    MarkerServices services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

TEST(MarkerDetectionPieces, NamesInputsAndTheImageFilter)
{
    StringHolder name;
    // The type chooses the prefix and the code follows in decimal: type 0 gives 1x12, type 3 gives
    // 2x12. Type 4 has no name and is refused.
    ASSERT_EQ(markerPointName(0, 71, name), S_OK);
    EXPECT_EQ(std::u16string(stringText(name.get())), u"1x12 71");
    ASSERT_EQ(markerPointName(3, 2045, name), S_OK);
    EXPECT_EQ(std::u16string(stringText(name.get())), u"2x12 2045");
    EXPECT_EQ(markerPointName(4, 1, name), E_NOTIMPL);

    struct Case {
        std::vector<std::uint32_t> selected, expected;
    };
    // Fewer than two selected images mean all of them: with three images, both {} and {2} give {0,
    // 1, 2}. Two or more are taken as they are, in the order of the selection, so {2, 0} is not
    // sorted.
    for (const Case& c : {Case{{}, {0, 1, 2}}, Case{{2}, {0, 1, 2}}, Case{{2, 0}, {2, 0}}}) {
        std::vector<std::uint32_t> out;
        ASSERT_EQ(markerDetectionInputs(c.selected, 3, out), S_OK);
        EXPECT_EQ(out, c.expected);
    }

    Holder<IMeasurementList> merged;
    ASSERT_EQ(createMeasurementList(merged.put()), S_OK);
    // Each name is measured in the image of its own index: 71 in images 0 and 2, 75 in image 1
    // only, 77 in images 3, 4 and 5.
    const char16_t* names[] = {u"1x12 71", u"1x12 75", u"1x12 71", u"1x12 77", u"1x12 77", u"1x12 77"};
    for (std::uint32_t i = 0; i < 6; ++i) {
        StringHolder text;
        ASSERT_EQ(setString(text, names[i]), S_OK);
        ASSERT_EQ(appendMeasurement(merged.get(), i, -1, 0.1f * i, 0.0f, text.get()), S_OK);
    }
    struct Filter {
        std::uint32_t minimum;
        std::vector<std::uint32_t> images;
    };
    // A name stays when it has at least `minimum` measurements, and the order is kept. A minimum
    // of 2 drops only image 1, 3 leaves the three of 77, and 4 leaves an empty list, which is
    // still a success.
    for (const Filter& f :
         {Filter{1, {0, 1, 2, 3, 4, 5}}, Filter{2, {0, 2, 3, 4, 5}}, Filter{3, {3, 4, 5}}, Filter{4, {}}}) {
        Holder<IMeasurementList> kept;
        ASSERT_EQ(filterMarkerMeasurements(merged.get(), f.minimum, kept.put()), S_OK);
        MeasurementItem* items = nullptr;
        std::uint32_t count = 0;
        ASSERT_EQ(kept->items(&items, &count), S_OK);
        std::vector<std::uint32_t> images;
        for (std::uint32_t i = 0; i < count; ++i)
            images.push_back(items[i].imageId);
        EXPECT_EQ(images, f.images) << f.minimum;
    }
}

TEST_F(MarkerDetectionJobTest, MeasurementsAreNormalisedByTheLongerSide)
{
    const std::u16string path = addImage("a.png", {{71, 40, 30}, {83, 400, 300}});
    Holder<IMeasurementList> list;
    ASSERT_EQ(createMeasurementList(list.put()), S_OK);
    // The image id 7 is simply handed through, so it must come back on each measurement whatever
    // the file is.
    ASSERT_EQ(detectMarkersInImageFile(path.c_str(), 0, 7, list.get()), S_OK);
    MeasurementItem* items = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(list->items(&items, &count), S_OK);
    ASSERT_EQ(count, 2u);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The order of the detections is not assumed, so each one is matched to its target by
        // name.
        const std::u16string name = stringText(items[i].name.get());
        const bool first = name == u"1x12 71";
        EXPECT_TRUE(first || name == u"1x12 83");
        EXPECT_EQ(items[i].imageId, 7u);
        // The measurement belongs to no control point yet.
        EXPECT_EQ(items[i].pointId, -1);
        // The centre of a 121-pixel target lies 60.5 pixels from its edges. For 71 this gives x =
        // 40 + 60.5 = 100.5.
        const double cx = (first ? 40 : 400) + 60.5, cy = (first ? 30 : 300) + 60.5;
        // Both axes are measured from the image centre and divided by 640, the longer side, so y
        // is not divided by 480. For 71, x is (100.5 - 320) / 640, about -0.343, and y is (90.5 -
        // 240) / 640, about -0.234. The tolerance is half a pixel.
        EXPECT_NEAR(items[i].record.x, (cx - 320.0) / 640.0, 0.5 / 640);
        EXPECT_NEAR(items[i].record.y, (cy - 240.0) / 640.0, 0.5 / 640);
    }
}

TEST_F(MarkerDetectionJobTest, TheJobUsesTheSelectionTakenWhenItWasMade)
{
    addImage("a.png", {});
    addImage("missing.png", {}, false); // fails if searched
    addImage("c.png", {});
    // Leaves out index 1, the missing file, so a job that keeps this selection can succeed.
    select({0, 2});
    Holder<ITask> task;
    ASSERT_EQ(startMarkerDetection(context_, task.put()), S_OK);
    // The selection moves on before the job runs on its own thread.
    select({1, 2});
    std::uint32_t points = 0;
    // Success shows that the job did not read the newer selection, which contains the missing
    // file. It also shows that images without targets are no error.
    EXPECT_EQ(runBesideMainQueue(task.get(), &points), S_OK);

    Holder<ITask> now;
    // A job made now takes {1, 2} and fails. This proves that the missing file does make a search
    // fail, without which the first result would mean little.
    ASSERT_EQ(startMarkerDetection(context_, now.put()), S_OK);
    EXPECT_TRUE(FAILED(runBesideMainQueue(now.get(), &points)));
}

TEST_F(MarkerDetectionJobTest, PointsAreInTheStoreWhenTheJobReturns)
{
    IPropertySet* settings = context_->userSettings();
    ASSERT_NE(settings, nullptr);
    // A target must be seen in two images to become a point. The value is set before the job is
    // made.
    ASSERT_EQ(settings->SetUInt32(u"detectMarkersMinMeasurements", 2), S_OK);
    addImage("a.png", {{71, 40, 30}, {75, 400, 300}});
    addImage("b.png", {{71, 300, 60}, {77, 60, 300}});
    addImage("c.png", {{71, 200, 200}, {75, 20, 20}});
    // No selection is set in this test, so the job works from an empty one.
    Holder<ITask> task;
    ASSERT_EQ(startMarkerDetection(context_, task.put()), S_OK);
    std::uint32_t points = 0;
    // The count comes from the moment Invoke returned, so the points must have reached the store
    // before the job reported success.
    ASSERT_EQ(runBesideMainQueue(task.get(), &points), S_OK);
    // 71 in three images, 75 in two; 77 in one only is dropped.
    EXPECT_EQ(points, 2u);
    Holder<IControlPointStore> store = controlPoints();
    ASSERT_TRUE(store);
    std::vector<std::u16string> names;
    for (std::uint32_t i = 0; i < store->getControlPointCount(); ++i)
        names.push_back(stringText(store->controlPointAt(i)->name));
    // Sorted because the order of points in the store is not part of what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"1x12 71", u"1x12 75"}));
}

TEST_F(MarkerDetectionJobTest, SheetTaskWritesPagesAndGenerationSettingsCount)
{
    const std::u16string path = utf8ToUtf16((dir_ / "m.png").string());
    Holder<ITask> task;
    // Five markers do not fit on one page here: the first page takes the given path and the second
    // the same path with .1.png added.
    ASSERT_EQ(createMarkerSheetTask(task.put(), context_, path.c_str(), 0, 5), S_OK);
    EXPECT_EQ(task->Invoke(0, nullptr), S_OK);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "m.png"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "m.png.1.png"));
    Holder<ITask> none;
    // A count of zero passes creation and is refused only when the sheets are to be written.
    ASSERT_EQ(createMarkerSheetTask(none.put(), context_, path.c_str(), 0, 0), S_OK);
    EXPECT_EQ(none->Invoke(0, nullptr), E_INVALIDARG);
    Holder<ITask> orphan;
    // Missing queues are likewise found only by Invoke.
    ASSERT_EQ(createMarkerSheetTask(orphan.put(), nullptr, path.c_str(), 0, 4), S_OK);
    EXPECT_EQ(orphan->Invoke(0, nullptr), E_UNEXPECTED);

    // Compared with the count at the start, so other live objects would not disturb the test.
    const std::uint32_t before = MarkerGenerationSettings::instanceCount();
    {
        MarkerGenerationSettings settings;
        // The failed bind already counts the object and the second bind does not count it again,
        // hence one more than before and not two.
        EXPECT_EQ(settings.bindSettings(nullptr), E_UNEXPECTED);
        EXPECT_EQ(settings.bindSettings(context_), S_OK);
        EXPECT_EQ(MarkerGenerationSettings::instanceCount(), before + 1);
        // The default, as the store holds no count yet. The 9 written next is seen through the
        // same object, which reads the store afresh.
        EXPECT_EQ(settings.count(), 4u);
        ASSERT_EQ(context_->userSettings()->SetUInt32(u"generateMarkersCount", 9), S_OK);
        EXPECT_EQ(settings.count(), 9u);
        EXPECT_EQ(settings.markerType(), 0);
    }
    // The scope has ended, so the count is back, read this time through the pointer to the
    // counter.
    EXPECT_EQ(*MarkerGenerationSettings::instanceCounter(), before);
}

TEST(DetectMarkersTool, DescriptorCommandsAndAReplacedStore)
{
    const ToolPanelDescriptor& panel = detectMarkersPanelDescriptor();
    ASSERT_EQ(panel.rowCount, 4u);
    EXPECT_EQ(panel.rows[0].id, kMarkerRowType);
    EXPECT_EQ(panel.rows[0].choiceCount, 3u);
    EXPECT_EQ(std::u16string(panel.rows[1].key), u"detectMarkersMinMeasurements");
    ASSERT_NE(panel.rows[3].group, nullptr);
    EXPECT_EQ(panel.rows[3].group->rows[1].id, kMarkerRowGenerate);

    Holder<IPropertySet> store, replacement;
    ASSERT_EQ(createPropertySet(store.put()), S_OK);
    ASSERT_EQ(createPropertySet(replacement.put()), S_OK);
    ASSERT_EQ(store->SetUInt32(u"generateMarkersCount", 7), S_OK);
    int detects = 0;
    std::vector<std::pair<std::int32_t, std::uint32_t>> generated;
    const std::uint32_t before = DetectMarkersTool::liveCount();
    {
        DetectMarkersTool tool;
        // Refused without a store; the same tool can then be initialised properly, and the two
        // calls together raise the live count by one.
        EXPECT_EQ(tool.init(nullptr, {}), E_UNEXPECTED);
        ASSERT_EQ(tool.init(store.get(), {[&] { return ++detects, S_OK; },
                                          [&](std::int32_t t, std::uint32_t n) {
                                              generated.push_back({t, n});
                                              return S_OK;
                                          }}),
                  S_OK);
        EXPECT_EQ(DetectMarkersTool::liveCount(), before + 1);
        // Without `notify` the command is accepted but does nothing.
        EXPECT_EQ(tool.onPanelCommand(false, kMarkerRowDetect, 0), S_OK);
        EXPECT_EQ(detects, 0);
        EXPECT_EQ(tool.onPanelCommand(true, kMarkerRowDetect, 0), S_OK);
        EXPECT_EQ(tool.onPanelCommand(true, kMarkerRowGenerate, 0), S_OK);
        EXPECT_EQ(detects, 1);
        ASSERT_EQ(generated.size(), 1u);
        // The count 7 comes from the store, and the type is 0 because the store has no marker
        // type.
        EXPECT_EQ(generated[0], (std::pair<std::int32_t, std::uint32_t>{0, 7}));
        // A replacement of another store is not followed; of the kept one it is.
        SettingsReplacement other{replacement.get(), store.get()};
        // Starts as true so that the check below proves the event sets it to false.
        bool handled = true;
        // The first member is the previous store and the second its successor. Here the previous
        // one is not the store the tool keeps, so the tool holds on to its own.
        EXPECT_EQ(tool.onPanelEvent(kAppEventUserSettingsReplaced, &other, &handled), S_OK);
        EXPECT_FALSE(handled);
        Holder<IPropertySet> kept;
        ASSERT_EQ(tool.getSettingsStore(kept.put()), S_OK);
        EXPECT_EQ(kept.get(), store.get());
        // Now the previous store is the kept one, so the tool moves to the successor.
        SettingsReplacement ours{store.get(), replacement.get()};
        EXPECT_EQ(tool.onPanelEvent(kAppEventUserSettingsReplaced, &ours, &handled), S_OK);
        ASSERT_EQ(tool.getSettingsStore(kept.put()), S_OK);
        EXPECT_EQ(kept.get(), replacement.get());
        EXPECT_FALSE(tool.isPanelBusy());
    }
    // The destructor takes the tool out of the count.
    EXPECT_EQ(DetectMarkersTool::liveCount(), before);
}

} // namespace
} // namespace vm
