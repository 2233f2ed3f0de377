// The batch process, the colouring start and its GPU check, the export
// point buffers and the repaired model's add on the main queue, over a
// context whose front end counts its alignments.
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_services.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/common/task_sequence.h"
#include "applications/app/jobs/model/batch_model_task.h"
#include "applications/app/jobs/model/model_check_tasks.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "applications/app/jobs/model/vertex_colouring_task.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/members/testing/tracker_progress_service.h"
#include "applications/app/project/component_entry.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing_support::makeEntry;

// Reports every alignment as successful but creates no component, so a batch that aligns with it
// still finds an empty component list afterwards.
class CountingFrontEnd final : public testing::SfmPipelineStub<CountingFrontEnd> {
public:
    HRESULT alignImages(IProgressReportCallback*) override
    {
        ++alignments;
        return S_OK;
    }
    HRESULT setSfmSettingsStore(IPropertySet*) override { return S_OK; }
    HRESULT resetRunComponents(std::uint64_t) override { return S_OK; }
    // Atomic because the batch calls in from a worker thread while the test thread owns the
    // checks.
    std::atomic<int> alignments{0};
};

// One object plays all the service roles the context asks for. Tests reach the front end through
// it to read the alignment count.
class Services final : public testing::TrackerProgressService,
                       public ShellService,
                       public AlignmentService,
                       public DataStoreService {
public:
    HRESULT createNotificationCenter(INotificationCenter** out) override { return vm::createNotificationCenter(out); }
    // Each call hands out the same front end, so the count read by a test covers every pipeline
    // the context created. Detaching passes the reference on to the caller instead of releasing it
    // when the temporary holder dies.
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(frontEnd.get()).detach();
        return S_OK;
    }
    Holder<CountingFrontEnd> frontEnd{new CountingFrontEnd};
};

// Records the stages begun and ended and the progress reports.
class RecordingSink final : public ComObject<RecordingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float weight) override
    {
        // Codes and weights are appended together, so an index means the same stage in both lists.
        stages.push_back(code);
        weights.push_back(weight);
    }
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        reports.push_back({done, total});
        // Set to a failure code by a test to play a receiver that wants the work to stop.
        return progressResult;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    // Outcomes are stored in closing order, so an inner stage comes before the one around it,
    // unlike the list of begun stages.
    void EndStage(HRESULT outcome, std::int32_t*) override { ends.push_back(outcome); }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }
    std::vector<std::uint32_t> stages;
    std::vector<float> weights;
    std::vector<HRESULT> ends;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
    HRESULT progressResult = S_OK;
};

class CountedStep final : public ComObject<CountedStep, ITask> {
public:
    explicit CountedStep(HRESULT result) : result_(result) {}
    // The comma operator counts the run first and then yields the preset result, so failing runs
    // are counted too.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return ++runs, result_; }
    int runs = 0;

private:
    HRESULT result_;
};

class ModelTasksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion inside a helper only leaves that helper. The macro makes SetUp stop as
        // well, so it does not go on with a half-built context.
        ASSERT_NO_FATAL_FAILURE(testing_support::startProjectContext(&ui_, &log_, services_, holder_, context_));
    }
    void TearDown() override
    {
        // The device table is replaced through a free function and not through the context, so it
        // has to be put back here or it would carry over into later tests. This comes first and
        // does not depend on the context.
        cuda::restoreDefaultDeviceTable();
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    bool logHas(const std::u16string& text)
    {
        for (const auto& line : log_.lines())
            if (line.find(text) != std::u16string::npos)
                return true;
        return false;
    }
    // A region box that no model job accepts: a job that runs for a
    // component ends with E_INVALIDARG and says so in the log.
    void addFlatRegion()
    {
        IRenderScene* scene = context_->renderScene();
        ASSERT_NE(nullptr, scene);
        ASSERT_EQ(S_OK, addSceneNode(scene, kReconstructionNode, u"reconstructionBox", SceneNodeKind::Group, nullptr));
        // The third diagonal element is 0, so the box has no extent along its third axis.
        const float flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        ASSERT_EQ(S_OK, setSceneTransform(scene, u"reconstruction\\reconstructionBox", flat));
    }
    // Returns the chain's own result, or the creation failure before any thread exists. E_ABORT
    // stands for a wait that ran out, which keeps it apart from the codes the tests expect.
    HRESULT runBatch(bool componentsPresent)
    {
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(createBatchModelTask(task.put(), context_, context_->userSettings(), componentsPresent));
        // On a worker, as on the processing thread; this thread is the main
        // queue's and pumps until the chain has ended.
        std::atomic<bool> done{false};
        std::atomic<HRESULT> result{E_UNEXPECTED};
        std::thread worker([&] {
            // The result is stored before the flag, so whoever sees the flag set also finds the
            // final result.
            result.store(runBatchModelTask(task.get()));
            done.store(true);
        });
        const bool ended = testing_support::waitUntil([&] {
            (void)context_->pumpApplication();
            return done.load();
        });
        // The worker writes to the two locals by reference, so it must have ended before they go
        // out of scope.
        worker.join();
        for (int i = 0; i < 4; ++i)
            (void)context_->pumpApplication();
        return ended ? result.load() : E_ABORT;
    }

    // The front end, log and services are declared before the holder and so outlive it on
    // destruction; the context is started with them.
    HeadlessUiServices ui_;
    MemoryContextLog log_;
    Services services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

TEST_F(ModelTasksTest, WithComponentsTheBatchModelsTheCurrentOneWithoutAligning)
{
    ASSERT_EQ(S_OK, context_->addComponent(makeEntry(u"a", 3).get(), -1));
    Holder<IComponentEntry> entry;
    ASSERT_EQ(S_OK, context_->getComponent(0, entry.put()));
    ASSERT_EQ(S_OK, context_->setCurrentComponent(entry.get()));
    addFlatRegion();
    IPropertySet* settings = context_->userSettings();
    settings->SetInt32(kBatchDetailSetting, 0);
    // Alignment is switched on deliberately. With components present the batch must skip it all
    // the same, which the zero count below confirms.
    settings->SetBool(kBatchAlignSetting, 1);
    // The model job ran for the current component: its region refusal is
    // the batch's result.
    EXPECT_EQ(E_INVALIDARG, runBatch(true));
    EXPECT_TRUE(logHas(u"reconstruction region is not a valid box"));
    EXPECT_EQ(0, services_.frontEnd->alignments.load());

    // A detail outside 0 to 2 makes no model job.
    log_.clear();
    // The flat region is still in place, so a model job would fail again. S_OK together with a log
    // free of the refusal shows that none ran.
    settings->SetInt32(kBatchDetailSetting, 3);
    EXPECT_EQ(S_OK, runBatch(true));
    EXPECT_FALSE(logHas(u"reconstruction region is not a valid box"));
}

TEST_F(ModelTasksTest, WithoutComponentsTheBatchAlignsOnlyWhenAsked)
{
    IPropertySet* settings = context_->userSettings();
    settings->SetBool(kBatchAlignSetting, 0);
    EXPECT_EQ(S_OK, runBatch(false));
    EXPECT_EQ(0, services_.frontEnd->alignments.load());
    // The default aligns; a run that makes no component ends the chain.
    settings->Remove(kBatchAlignSetting);
    EXPECT_EQ(S_OK, runBatch(false));
    // The count was still 0 after the first run, so this single alignment belongs to the run
    // without the setting.
    EXPECT_EQ(1, services_.frontEnd->alignments.load());
    EXPECT_EQ(0, context_->getComponentCount());
}

TEST_F(ModelTasksTest, TheNewestComponentIsTheFirstNewOneWithTheMostCameras)
{
    struct Case {
        const char* name;
        // The old component has the most cameras in every row, so a search that ignored the list
        // of earlier ids would pick it.
        std::vector<std::uint32_t> cameras; // the first is old
        std::int32_t chosen; // index in the list, -1 none
    };
    const Case cases[] = {
        {"the larger new one", {500, 80, 120}, 2},
        {"equal counts: the first", {500, 120, 120}, 1},
        {"no new one", {500}, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, context_->clearComponents());
        // Ids are the index plus one, which makes id 1, the only one in the earlier list, the
        // first component. For 500, 80, 120 the new ones are 80 and 120, and index 2 wins.
        for (std::size_t i = 0; i < c.cameras.size(); ++i)
            ASSERT_EQ(S_OK, context_->addComponent(
                                makeEntry(u"c", c.cameras[i], static_cast<std::uint32_t>(i + 1)).get(), -1));
        const GUID before[1] = {testing_support::idOf(1)};
        Holder<IComponentEntry> newest;
        // Finding nothing is not an error: the call returns S_OK and leaves the holder empty,
        // which then equals the empty expected holder for the row with index -1.
        ASSERT_EQ(S_OK, findNewestComponent(context_, before, 1, newest.put())) << c.name;
        Holder<IComponentEntry> expected;
        if (c.chosen >= 0) {
            ASSERT_EQ(S_OK, context_->getComponent(c.chosen, expected.put()));
        }
        EXPECT_EQ(expected.get(), newest.get()) << c.name;
    }
}

TEST_F(ModelTasksTest, AFailedGpuCheckIsTheColouringsResultAndPostsNothing)
{
    // An empty table stands for a machine without devices, whatever hardware the test runs on.
    cuda::setDeviceTable({});
    EXPECT_EQ(kGpuNoDevice, checkVertexColouringGpu(context_, 0));
    // The start must return the check's own code unchanged, and must do so before it posts
    // anything to the processing queue.
    EXPECT_EQ(kGpuNoDevice, startVertexColouring(context_, 0, nullptr));
    EXPECT_FALSE(context_->processingQueue()->HasPending());
    // The preview needs no device.
    EXPECT_EQ(S_OK, checkVertexColouringGpu(context_, 1));
    // The cast comes before the shift because 4 shifted by 30 is 4 GiB, or 2 to the power 32,
    // which does not fit a 32-bit int.
    const std::vector<cuda::DeviceDescription> good(1, cuda::DeviceDescription{"good", 7, 5, std::size_t(4) << 30});
    cuda::setDeviceTable(good);
    EXPECT_EQ(S_OK, checkVertexColouringGpu(context_, 0));
}

TEST_F(ModelTasksTest, ColouringWithoutAModelReportsItThroughTheSink)
{
    Holder<ITask> task;
    // Mode 1 is the preview, which passes the GPU check without a device, so the missing model is
    // what fails here. It is noticed on Invoke and not at creation, whereas mode 2 below is
    // refused at creation.
    ASSERT_EQ(S_OK, createVertexColouringTask(task.put(), context_, 1, nullptr));
    EXPECT_TRUE(FAILED(task->Invoke(0, nullptr)));
    for (int i = 0; i < 4; ++i)
        (void)context_->pumpApplication();
    EXPECT_TRUE(logHas(u"Model not selected."));
    EXPECT_EQ(E_INVALIDARG, createVertexColouringTask(task.put(), context_, 2, nullptr));
}

TEST_F(ModelTasksTest, TheRepairedModelsAddIsWaitedForAndItsFailureSeen)
{
    Holder<ComponentEntry> entry;
    ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 3));
    ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
    ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
    ASSERT_EQ(S_OK, context_->setCurrentComponent(entry.get()));
    testing::TestContainer stand;
    stand.id = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    // One default part is enough, as only the number of models in the entry is checked.
    stand.models.push_back(testing::TestPart{});
    Holder<IReconstruction> reconstruction;
    ASSERT_EQ(S_OK, testing::createTestReconstruction(stand, nullptr, reconstruction.put()));
    Holder<IModelDocument> model;
    ASSERT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), model.put(), reconstruction.get()));

    struct Case {
        const char* name;
        IComponentEntry* entry;
        HRESULT result;
        std::uint32_t models;
    };
    const Holder<IComponentEntry> stranger(makeEntry(u"b", 3).get());
    // The rows depend on their order. The first adds the model to the entry; the second is refused
    // and must leave that entry's count at 1.
    const Case cases[] = {
        {"an entry of the list", entry.get(), S_OK, 1},
        {"an entry that cannot take models", stranger.get(), E_INVALIDARG, 1},
    };
    for (const Case& c : cases) {
        std::atomic<bool> done{false};
        std::atomic<HRESULT> result{E_UNEXPECTED};
        std::atomic<std::uint32_t> seen{0};
        // From a worker, as the repair state runs; this thread is the main
        // queue's and pumps until the worker has its answer.
        std::thread worker([&] {
            result.store(addModelOnMainQueue(context_, c.entry, model.get()));
            // Read on the worker directly after the call, before the test thread gets to act on
            // the answer. A call that only posted the add could still show the old count here.
            seen.store(entry->getModelCount());
            done.store(true);
        });
        ASSERT_TRUE(testing_support::waitUntil([&] {
            (void)context_->pumpApplication();
            return done.load();
        })) << c.name;
        worker.join();
        EXPECT_EQ(c.result, result.load()) << c.name;
        // The model is in the entry when the call returns.
        EXPECT_EQ(c.models, seen.load()) << c.name;
    }
}

TEST(ExportPointBuffer, ColourChannelsAreClampedBeforeTruncation)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Converting a float outside the byte range is undefined in C++, so the clamp has to come
    // before the conversion. Fractions are cut, not rounded: 254.99 gives 254. NaN gives 0, and
    // the infinities go to the two ends.
    const struct {
        float value;
        std::uint8_t byte;
    } cases[] = {{0.0f, 0},  {12.9f, 12}, {254.99f, 254}, {255.0f, 255}, {300.0f, 255}, {inf, 255},
                 {-1.0f, 0}, {-inf, 0},   {nan, 0},       {1e30f, 255},  {-0.5f, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.byte, exportColourByte(c.value)) << c.value;

    const float positions[8] = {1, 2, 3, 0, -1, 0.5f, 0, 0};
    const float colours[8] = {300, nan, 7.9f, 0, 10, 20, -5, 0};
    // Neighbouring floats near 1e8 are 8 apart, so the 0.3 is lost when the origin is converted to
    // single precision.
    const double origin[3] = {1e8 + 0.3, 0, -2};
    ExportPoint out[2]{};
    ASSERT_EQ(S_OK, fillExportPoints(positions, colours, origin, 2, nullptr, out));
    // The first three channels go into the word from high to low below a top byte of FF: 300
    // becomes FF, NaN 00 and 7.9 07. The fourth float is 0 and does not reach the top byte.
    EXPECT_EQ(0xFFFF0007u, out[0].colour);
    EXPECT_EQ(0xFF0A1400u, out[1].colour);
    // The origin is converted to single precision before the addition.
    EXPECT_EQ(1.0f + static_cast<float>(origin[0]), out[0].x);
    EXPECT_EQ(1.0f, out[0].z);
}

TEST(ExportPointBuffer, TrianglesAreReversedAndAnEmptyBufferReportsOneChunk)
{
    Holder<RecordingSink> sink(new RecordingSink);
    // Order is swapped inside each triangle, while the triangles keep their places: 5, 4, 3
    // becomes 3, 4, 5 and stays second. Swapping the corners flips the winding.
    const std::uint32_t indices[6] = {0, 1, 2, 5, 4, 3};
    std::uint32_t out[6]{};
    ASSERT_EQ(S_OK, fillExportTriangles(indices, 2, sink.get(), out));
    EXPECT_EQ((std::vector<std::uint32_t>{2, 1, 0, 3, 4, 5}), std::vector<std::uint32_t>(out, out + 6));
    EXPECT_EQ(1u, sink->reports.size());
    // The limit itself is already refused. Both arrays are null, so the count must be checked
    // before either is touched.
    EXPECT_EQ(E_UNEXPECTED, fillExportTriangles(nullptr, kExportTriangleLimit, sink.get(), nullptr));

    sink->reports.clear();
    const double origin[3] = {0, 0, 0};
    // With a count of 0 the null arrays must not be read. The report is still 1 of 1, so a
    // receiver that divides by the total never gets 0.
    ASSERT_EQ(S_OK, fillExportPoints(nullptr, nullptr, origin, 0, sink.get(), nullptr));
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}}), sink->reports);
    // Only the reports were cleared above, so this one entry also shows that the triangle fill
    // began no stage of its own.
    EXPECT_EQ(std::vector<std::uint32_t>{0x4999}, sink->stages);
}

} // namespace
} // namespace vm

namespace vm {
namespace {

TEST(TaskSequence, AFailingStepEndsTheRunInsideItsStages)
{
    // An outer code of 0 means that the steps run without an enclosing stage.
    for (const std::uint32_t outer : {0x5220u, 0u}) {
        Holder<RecordingSink> sink(new RecordingSink);
        Holder<ITaskSequence> sequence;
        ASSERT_EQ(S_OK, createTaskSequence(sequence.put(), outer, sink.get()));
        Holder<CountedStep> steps[3] = {Holder<CountedStep>(new CountedStep(S_OK)),
                                        Holder<CountedStep>(new CountedStep(E_ABORT)),
                                        Holder<CountedStep>(new CountedStep(S_OK))};
        const double weights[3] = {0.25, 0.5, 0.25};
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(S_OK, sequence->addStep(steps[i].get(), weights[i]));
        // No callback is passed here; the stages still arrive at the sink that was given when the
        // sequence was created.
        EXPECT_EQ(E_ABORT, sequence->Invoke(0, nullptr));
        EXPECT_EQ(1, steps[0]->runs);
        EXPECT_EQ(1, steps[1]->runs);
        EXPECT_EQ(0, steps[2]->runs);
        // Two entries for three steps: the step after the failure does not even begin its stage.
        std::vector<std::uint32_t> stages{kSequenceStepStage, kSequenceStepStage};
        std::vector<HRESULT> ends{S_OK, E_ABORT};
        // The enclosing stage begins first and ends last, and it ends with the failing step's
        // code. Every stage begun is thus closed, also on failure.
        if (outer) {
            stages.insert(stages.begin(), outer);
            ends.push_back(E_ABORT);
        }
        EXPECT_EQ(stages, sink->stages) << outer;
        EXPECT_EQ(ends, sink->ends) << outer;
        // The second step's weight is at index 1, or at index 2 when the outer stage has put its
        // own weight in front.
        EXPECT_FLOAT_EQ(0.5f, sink->weights[outer ? 2 : 1]) << outer;
    }
    Holder<ITaskSequence> empty;
    ASSERT_EQ(S_OK, createTaskSequence(empty.put(), 0, nullptr));
    EXPECT_EQ(S_OK, empty->Invoke(0, nullptr));
    // The refused step is not counted, as the step count of 0 below shows.
    EXPECT_EQ(E_INVALIDARG, empty->addStep(nullptr, 1.0));
    EXPECT_EQ(0u, empty->stepCount());
}

TEST(TriangleFilters, MarksAndCompactionFollowTheKeptVertices)
{
    // Three triangles over five vertices: (0, 1, 2), (2, 3, 4) and (4, 0, 1). Keeping vertex 0
    // touches the first and the last, so 0, 1, 2 and 4 are marked and 3 is not.
    std::uint32_t indices[9] = {0, 1, 2, 2, 3, 4, 4, 0, 1};
    TriangleIndexList mesh{indices, 9, 5};
    const std::uint8_t keepOne[5] = {1, 0, 0, 0, 0};
    std::uint8_t marks[5] = {};
    Holder<RecordingSink> sink(new RecordingSink);
    ASSERT_EQ(S_OK, markVerticesOfTouchedTriangles(keepOne, marks, mesh, sink.get()));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 1, 1, 0, 1}), std::vector<std::uint8_t>(marks, marks + 5));

    const std::uint8_t keep[5] = {1, 1, 1, 0, 1};
    // Vertex 3 is dropped, so its new number 99 must not turn up in the output. The middle
    // triangle uses it and goes; (4, 0, 1) becomes (3, 0, 1) and moves up behind the first.
    const std::uint32_t renumbered[5] = {0, 1, 2, 99, 3};
    ASSERT_EQ(S_OK, compactTriangles(mesh, renumbered, keep, sink.get()));
    EXPECT_EQ(6u, mesh.indexCount);
    // Compaction works in the caller's array, so only the first indexCount entries are meaningful
    // afterwards.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2, 3, 0, 1}), std::vector<std::uint32_t>(indices, indices + 6));
    // One report from each of the two filters so far, as these small lists fit in a single chunk.
    EXPECT_EQ(2u, sink->reports.size());

    // An empty list still reports one chunk; a failing report ends the
    // filter with its code.
    sink->reports.clear();
    TriangleIndexList none{nullptr, 0, 0};
    ASSERT_EQ(S_OK, markVerticesOfTouchedTriangles(nullptr, nullptr, none, sink.get()));
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}}), sink->reports);
    sink->progressResult = E_ABORT;
    EXPECT_EQ(E_ABORT, compactTriangles(none, nullptr, nullptr, sink.get()));

    // A vertex past the list or a partial triangle: refused, nothing marked.
    std::uint32_t bad[3] = {0, 1, 5};
    std::uint8_t untouched[5] = {};
    TriangleIndexList past{bad, 3, 5};
    EXPECT_EQ(E_INVALIDARG, markVerticesOfTouchedTriangles(keepOne, untouched, past, nullptr));
    // Four indices are one triangle and a remainder. The refusal must also leave the count at 4.
    TriangleIndexList partial{indices, 4, 5};
    EXPECT_EQ(E_INVALIDARG, compactTriangles(partial, renumbered, keep, nullptr));
    EXPECT_EQ(4u, partial.indexCount);
    EXPECT_EQ(0, untouched[0] + untouched[1]);
}

} // namespace
} // namespace vm
