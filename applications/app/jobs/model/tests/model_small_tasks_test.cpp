// The prune of part nodes, the reconstruction box removal and its undo,
// the close-holes action without a model and the minimal texel size.
#include "applications/app/jobs/testing/one_part_model.h"
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/model/model_small_tasks.h"
#include "applications/app/jobs/model/model_tool_job.h"

#include "applications/app/jobs/common/task_sequence.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/mesh/selection/model_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Each test gets its own application context over headless front-end services, with a new project
// already started so that the render scene exists. Tests pass the raw context pointer to the code
// under test; the holder is what keeps the object alive.
class ModelSmallTasksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        scene_ = context_->renderScene();
        ASSERT_NE(nullptr, scene_);
    }
    void TearDown() override
    {
        // An assertion that fails early in SetUp leaves the pointer null, and gtest still calls
        // TearDown, so the shutdown must be conditional.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    void pump()
    {
        // A fixed number of rounds lets work that was posted by an earlier round run in a later
        // one. Results are dropped, so callers have to check the effects.
        for (int i = 0; i < 4; ++i)
            (void)context_->pumpApplication();
    }

    // Declared before the holder and therefore destroyed after it, because the context was given
    // this object's address in its options.
    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    IRenderScene* scene_ = nullptr;
};

TEST(PartNodeNames, ReadAsTwoNumbersOrNot)
{
    const struct {
        const char16_t* name;
        bool parsed;
        // Compared only for names that parse; what a refused name leaves in the two outputs is not
        // fixed here. The table shows that text after the second number is ignored (p5_6x gives
        // 6), while a first number too large for 32 bits refuses the whole name.
        std::int32_t second;
    } cases[] = {{u"p3_1", true, 1},           {u"p4_2", true, 2},  {u"p-1_-7", true, -7},
                 {u"p5_6x", true, 6},          {u"mesh", false, 0}, {u"p7", false, 0},
                 {u"p_1", false, 0},           {u"p1_", false, 0},  {u"", false, 0},
                 {u"p99999999999_1", false, 0}};
    for (const auto& c : cases) {
        std::int32_t first = 0, second = 0;
        EXPECT_EQ(c.parsed, parsePartNodeName(c.name, &first, &second));
        if (c.parsed) {
            EXPECT_EQ(c.second, second);
        }
    }
}

TEST_F(ModelSmallTasksTest, PruningRemovesOnlyThePartNodesOfOtherValues)
{
    ASSERT_EQ(S_OK, addSceneNode(scene_, kReconstructionNode, u"parts", SceneNodeKind::Group, nullptr));
    const char16_t* children[] = {u"p3_1", u"p4_2", u"mesh", u"p7", u"p5_3"};
    for (const char16_t* name : children)
        ASSERT_EQ(S_OK, addSceneNode(scene_, u"reconstruction\\parts", name, SceneNodeKind::Group, nullptr));
    ASSERT_EQ(S_OK, addSceneNode(scene_, u"reconstruction\\parts\\mesh", u"p9_9", SceneNodeKind::Group, nullptr));
    Holder<ITask> prune;
    // The last argument is the second number to keep. With 1, p3_1 stays while p4_2 and p5_3 go;
    // mesh and p7 do not parse as two numbers, so they are left alone whatever the value.
    ASSERT_EQ(S_OK, createPruneModelPartNodesTask(prune.put(), scene_, u"reconstruction\\parts", 1));
    ASSERT_EQ(S_OK, prune->Invoke(0, nullptr));
    EXPECT_TRUE(hasSceneNode(scene_, u"reconstruction\\parts\\p3_1"));
    EXPECT_FALSE(hasSceneNode(scene_, u"reconstruction\\parts\\p4_2"));
    EXPECT_FALSE(hasSceneNode(scene_, u"reconstruction\\parts\\p5_3"));
    EXPECT_TRUE(hasSceneNode(scene_, u"reconstruction\\parts\\mesh"));
    EXPECT_TRUE(hasSceneNode(scene_, u"reconstruction\\parts\\p7"));
    // A grandchild is not the node's child.
    EXPECT_TRUE(hasSceneNode(scene_, u"reconstruction\\parts\\mesh\\p9_9"));
}

TEST_F(ModelSmallTasksTest, TheBoxRemovalUndoesToTheBoxAndItsTransform)
{
    // Scales 2, 3 and 4 on the diagonal and an offset of 1, 2, 3 in the last row. No default
    // transform looks like this, so an undo that only adds the node again would fail the
    // comparison.
    const float matrix[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    ASSERT_EQ(S_OK, addSceneNode(scene_, kReconstructionNode, u"reconstructionBox", SceneNodeKind::Group, nullptr));
    ASSERT_EQ(S_OK, setSceneTransform(scene_, u"reconstruction\\reconstructionBox", matrix));
    ASSERT_EQ(S_OK, removeReconstructionBox(context_));
    pump();
    EXPECT_FALSE(hasSceneNode(scene_, u"reconstruction\\reconstructionBox"));
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context_->getTaskExecutor(main.put()));
    // The removal has to be recorded on the main executor as an undoable step, since this is the
    // only undo called. One step must bring back both the node and its matrix.
    ASSERT_EQ(S_OK, main->Undo());
    ASSERT_TRUE(hasSceneNode(scene_, u"reconstruction\\reconstructionBox"));
    float back[16] = {};
    ASSERT_EQ(S_OK, getSceneTransform(scene_, u"reconstruction\\reconstructionBox", back));
    EXPECT_EQ(std::vector<float>(matrix, matrix + 16), std::vector<float>(back, back + 16));
}

TEST_F(ModelSmallTasksTest, CloseHolesWithoutAModelSaysSoAndStartsNothing)
{
    // S_FALSE counts as success for the SUCCEEDED macro, so a caller that looks only for failure
    // codes will not notice that no job was started.
    EXPECT_EQ(S_FALSE, runCloseHolesAction(context_, context_->userSettings()));
    const auto messages = ui_.messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(u"A model must be selected.", messages[0].text);
    EXPECT_EQ(u"Model Not Selected", messages[0].title);
    EXPECT_FALSE(context_->processingQueue()->HasPending());
}

TEST_F(ModelSmallTasksTest, CorruptedPartsAreToldInOneBoxByTheirCount)
{
    struct Case {
        std::uint32_t parts;
        const char16_t* text; // null: no box
    };
    const Case cases[] = {
        {0, nullptr},
        {1, u"One part of the model is corrupted."},
        {2, u"Model contains 2 corrupted parts."},
    };
    for (const Case& c : cases) {
        // Messages pile up in the one front end over all cases, so each case is measured against
        // the count just before its call. Zero parts must return S_OK and leave that count
        // unchanged.
        const std::size_t before = ui_.messages().size();
        EXPECT_EQ(S_OK, showCorruptedPartsBox(context_, c.parts));
        const auto messages = ui_.messages();
        if (!c.text) {
            EXPECT_EQ(before, messages.size());
            continue;
        }
        ASSERT_EQ(before + 1, messages.size()) << c.parts;
        EXPECT_EQ(u"Model Integrity Check", messages.back().title);
        // Position 0 means the box text begins with the expected sentence; more text may follow
        // it.
        EXPECT_EQ(0u, messages.back().text.find(c.text)) << c.parts;
        EXPECT_EQ(160u, messages.back().height) << c.parts;
    }
}

TEST_F(ModelSmallTasksTest, UnwrapStatisticsReuseWhatIsStoredForTheSameThreshold)
{
    Holder<IModelDocument> model;
    ASSERT_EQ(S_OK, testing::addOnePartModel(context_, makeGuid("1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), model));
    ASSERT_EQ(S_OK, model->setAverageEdgeLength(0.5));
    ASSERT_EQ(S_OK, model->setUnwrapLargeTriangleRemovalThr(2.0f));
    // An invented area that no measurement produced. Finding 7.0 again after the task shows that
    // the stored value was reused. The stored threshold 2.0f and the requested 2.0 are the same
    // number, as 2 is exact in both precisions.
    ASSERT_EQ(S_OK, model->setUnwrappedArea(7.0));
    ASSERT_EQ(S_OK, model->setMinimalTexelSize(0.25));

    Holder<ITask> task;
    ASSERT_EQ(S_OK, createUnwrapStatisticsTask(task.put(), context_, model.get(), 2.0));
    ASSERT_EQ(S_OK, task->Invoke(0, nullptr));
    EXPECT_EQ(0.5, model->getAverageEdgeLength());
    EXPECT_EQ(7.0, model->getUnwrappedArea());
    EXPECT_EQ(0.25, model->getMinimalTexelSize());

    // Another threshold measures the area again; the edge length and the
    // texel size stay, and a failed measure changes nothing.
    ASSERT_EQ(S_OK, createUnwrapStatisticsTask(task.put(), context_, model.get(), 3.0));
    // Both outcomes are accepted, so the code is kept instead of asserted. The threshold must
    // follow it: 3 after a successful measure, still 2 after a failed one, so that the stored area
    // and its threshold continue to belong together.
    const HRESULT hr = task->Invoke(0, nullptr);
    EXPECT_EQ(0.5, model->getAverageEdgeLength());
    EXPECT_EQ(0.25, model->getMinimalTexelSize());
    EXPECT_EQ(SUCCEEDED(hr) ? 3.0f : 2.0f, model->getUnwrapLargeTriangleRemovalThr());
    EXPECT_EQ(E_INVALIDARG, createUnwrapStatisticsTask(task.put(), context_, nullptr, 1.0));
}

TEST_F(ModelSmallTasksTest, TheImportedModelIsShownAndTheSelectionCleared)
{
    Holder<IModelDocument> model;
    Holder<ComponentEntry> entry;
    ASSERT_EQ(S_OK,
              testing::addOnePartModel(context_, makeGuid("2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), model, &entry));
    Holder<ISelectionHolder> selection;
    ASSERT_EQ(S_OK, context_->getSelectionHolder(selection.put()));
    // Something has to be selected first, otherwise the empty selection at the end would prove
    // nothing.
    ASSERT_EQ(S_OK, selection->Set(model.get()));

    ASSERT_EQ(S_OK, postShowModelAndSelection(context_, model.get()));
    pump();
    EXPECT_EQ(0, entry->getSelectedModel());
    GUID active{};
    GUID id{};
    (void)context_->getActiveItemId(&active);
    model->getId(&id);
    EXPECT_EQ(id, active);
    Holder<IUnknown> held;
    (void)selection->Get(held.put());
    // The code returned by Get is ignored on purpose; an empty holder is the condition that
    // matters.
    EXPECT_EQ(nullptr, held.get());
}

TEST_F(ModelSmallTasksTest, AFunctionTaskRunsOnTheMainQueue)
{
    // Static storage lets the lambda use the counter without a capture. It is set to zero again
    // below because the value outlives one run of the test body.
    static int runs = 0;
    runs = 0;
    ASSERT_EQ(S_OK, postFunctionTask([](ITask*, std::uint32_t, IProgressReportCallback*) -> HRESULT {
                  ++runs;
                  return S_OK;
              }));
    // Posting must not run the function inline; it waits for the pump.
    EXPECT_EQ(0, runs);
    pump();
    EXPECT_EQ(1, runs);
}

TEST_F(ModelSmallTasksTest, ExpandingWithoutAModelSelectionFailsAndPostsNothing)
{
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context_->getTaskExecutor(main.put()));
    // No current model selection.
    ASSERT_EQ(S_OK, postSetVertexSelectionCommand(context_, nullptr));
    ASSERT_EQ(S_OK, main->RunPending());
    Holder<ITask> expand;
    // Creating the task succeeds without a selection, as the selection is looked up when the task
    // is invoked. The same task object can therefore be invoked again below under a different
    // selection.
    ASSERT_EQ(S_OK, createExpandTriangleSelectionTask(expand.put(), context_));
    EXPECT_EQ(E_FAIL, expand->Invoke(0, nullptr));
    EXPECT_FALSE(main->HasPending());
    // A selection of a model no component holds fails the same.
    ModelPartInfo record{};
    record.vertexCount = 3;
    Holder<IPartLayout> layout;
    // The layout describes one part of three vertices and carries an id that no component was
    // given, so the selection itself is well formed and only the search for its model can fail.
    ASSERT_EQ(S_OK, createPartLayout(layout.put(), 1, &record, makeGuid("0BADF00D-0000-4000-8000-000000000001")));
    Holder<ISelectionSet> stranger;
    ASSERT_EQ(S_OK, createVertexSelection(stranger.put(), layout.get()));
    ASSERT_EQ(S_OK, postSetVertexSelectionCommand(context_, stranger.get()));
    ASSERT_EQ(S_OK, main->RunPending());
    EXPECT_EQ(E_FAIL, expand->Invoke(0, nullptr));
    EXPECT_FALSE(main->HasPending());
    ASSERT_EQ(S_OK, postSetVertexSelectionCommand(context_, nullptr));
    ASSERT_EQ(S_OK, main->RunPending());
}

TEST(MinimalTexelSize, TheNearestPointInsideTheBoxOverTheFocal)
{
    CameraRecord cameras[2]{};
    for (CameraRecord& c : cameras) {
        c.rotation(0, 0) = c.rotation(1, 1) = c.rotation(2, 2) = 1.0;
        c.translation = Vector3{0, 0, 0};
    }
    cameras[0].intrinsics.focal = 2.0;
    cameras[1].intrinsics.focal = 10.0;
    cameras[1].translation = Vector3{0, 0, 10}; // everything 10 further away
    // The first number of an observation is the camera index. The stray one names camera 7 where
    // only two exist.
    PointObservation both[2] = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    PointObservation second[1] = {{1, 0, 0, 0}};
    PointObservation stray[1] = {{7, 0, 0, 0}};
    TrackPoint points[4]{};
    // Positions are homogeneous, so point 1 lies at z = 1 / 0.5 = 2. Without the division it would
    // give (1 + 10) / 10 = 1.1 and win. Point 2 would give 0.5 / 2 = 0.25 if its bad camera index
    // fell back to camera 0.
    const double positions[4][4] = {{0, 0, 8, 1}, {0, 0, 1, 0.5}, {0, 0, 0.5, 1}, {0, 0, 50, 1}};
    PointObservation* lists[4] = {both, second, stray, both};
    const std::uint32_t counts[4] = {2, 1, 1, 2};
    for (int i = 0; i < 4; ++i) {
        std::copy(positions[i], positions[i] + 4, points[i].position);
        points[i].observations = lists[i];
        points[i].observationCount = counts[i];
    }
    const ModelBox box{{-1, -1, 0, 0}, {1, 1, 10, 0}};
    // Point 0: 8 / 2 in camera 0, 18 / 10 in camera 1; point 1 (at z 2):
    // 12 / 10; point 2 names no camera; point 3 lies outside the box.
    EXPECT_DOUBLE_EQ(1.2, minimalTexelSize(cameras, 2, points, 4, box));
    // Starting at point 2 leaves only the stray observation and the point outside the box. The
    // latter would give 60 / 10 = 6 if the box were ignored; with nothing usable the result is 0,
    // not a huge start value.
    EXPECT_EQ(0.0, minimalTexelSize(cameras, 2, points + 2, 2, box));
    EXPECT_EQ(0.0, minimalTexelSize(cameras, 2, nullptr, 0, box));
}

} // namespace
} // namespace vm
