// Selecting the active model's vertices by the reconstruction box: the
// vertices inside it (faces included) or outside it, combined with the
// current selection; the command's checks; and the task of the batch
// keywords, which reads the box when it runs.
#include "applications/app/jobs/model/box_vertex_filter.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/testing/model_context_fixture.h"
#include "applications/core/base/string_object.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <vector>

namespace vm {
namespace {

constexpr float kUnitBox[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The unit cube moved by (2, 0, 0).
constexpr float kMovedBox[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1};

// One part: the centre, a vertex on the face x = 1, one just past it, one
// on the corner (-1, -1, -1) and one far off at x = 3.
class BoxVertexFilterTest : public testing::ModelContextTest {
protected:
    void SetUp() override
    {
        ModelContextTest::SetUp();
        testing::SelectionTestPart p;
        p.positions = {{0, 0, 0, 1}, {1, 0.5f, 0, 1}, {1.001f, 0, 0, 1}, {-1, -1, -1, 1}, {3, 0, 0, 1}};
        p.ids = {0, 1, 2, 3, 4};
        p.owned = 5;
        p.triangles = {0, 1, 2, 0, 3, 4};
        makeModel({p});
    }
};

TEST_F(BoxVertexFilterTest, TheBoxSelectsItsInsideWithTheFacesAndTheOutsideIsTheRest)
{
    struct Case {
        const char* what;
        const float* box;
        bool outside;
        Bytes expected;
    };
    const Case cases[] = {
        {"inside the unit box", kUnitBox, false, {1, 1, 0, 1, 0}},
        {"outside the unit box", kUnitBox, true, {0, 0, 1, 0, 1}},
        {"inside the moved box", kMovedBox, false, {0, 1, 1, 0, 1}},
        {"outside the moved box", kMovedBox, true, {1, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        Holder<ISelectionSet> selection;
        ASSERT_EQ(S_OK, selectVerticesInBox(model_.get(), c.box, c.outside, selection.put())) << c.what;
        EXPECT_EQ(c.expected, row(selection.get(), 0)) << c.what;
        EXPECT_EQ(model_->getReconstructionId(), selection->scope()) << c.what;
    }
    const float flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Holder<ISelectionSet> none;
    EXPECT_EQ(E_INVALIDARG, selectVerticesInBox(model_.get(), flat, false, none.put()));
    EXPECT_EQ(E_INVALIDARG, selectVerticesInBox(nullptr, kUnitBox, false, none.put()));
    EXPECT_FALSE(none);
}

// Holds the thread that runs it until released (or destroyed).
class GateTask final : public ComObject<GateTask, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        std::unique_lock lock(mutex_);
        started_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return S_OK;
    }
    void waitStarted()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
};

// The fixture's model as the active item of the current component, its
// group node in the scene at the identity and a box node when asked for.
class BoxVertexFilterContextTest : public BoxVertexFilterTest {
protected:
    void SetUp() override
    {
        BoxVertexFilterTest::SetUp();
        startContext();
        if (HasFatalFailure())
            return;
        scene_ = context_->renderScene();
        ASSERT_NE(nullptr, scene_);
        ASSERT_TRUE(hasSceneNode(scene_, u"reconstruction"));
        if (!hasSceneNode(scene_, u"reconstruction\\models")) {
            ASSERT_EQ(S_OK, addSceneNode(scene_, u"reconstruction", u"models", SceneNodeKind::Group));
        }
    }
    void addComponentWithModel()
    {
        addModelEntry(true);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(S_OK, context_->setActiveItem(item_.get()));
    }
    void addModelNode()
    {
        StringHolder name;
        ASSERT_EQ(S_OK, modelSceneNodeName(model_->getReconstructionId(), false, name));
        StringHolder path;
        ASSERT_EQ(S_OK, modelSceneNodeName(model_->getReconstructionId(), true, path));
        if (!hasSceneNode(scene_, stringText(path))) {
            ASSERT_EQ(S_OK, addSceneNode(scene_, u"reconstruction\\models", stringText(name), SceneNodeKind::Group));
        }
        ASSERT_EQ(S_OK, setSceneTransform(scene_, stringText(path), kUnitBox));
    }
    void setBox(const float box[16])
    {
        if (!hasSceneNode(scene_, u"reconstruction\\reconstructionBox")) {
            ASSERT_EQ(S_OK, addSceneNode(scene_, u"reconstruction", u"reconstructionBox", SceneNodeKind::Group));
        }
        ASSERT_EQ(S_OK, setSceneTransform(scene_, u"reconstruction\\reconstructionBox", box));
    }
    void runMainQueue()
    {
        // The filter posts its selection command behind itself.
        ASSERT_EQ(S_OK, main_->RunPending());
        ASSERT_EQ(S_OK, main_->RunPending());
    }

    IRenderScene* scene_ = nullptr;
};

TEST_F(BoxVertexFilterContextTest, TheButtonsCombineTheBoxWithTheCurrentSelection)
{
    addComponentWithModel();
    addModelNode();
    setBox(kUnitBox);
    struct Case {
        const char* what;
        Bytes before; // empty: no current selection
        std::uint32_t outside;
        std::int32_t mode;
        Bytes after;
    };
    const Case cases[] = {
        {"select inside adds to the selection", {0, 0, 0, 0, 1}, 0, 1, {1, 1, 0, 1, 1}},
        {"select outside adds to the selection", {1, 0, 0, 0, 0}, 1, 1, {1, 0, 1, 0, 1}},
        {"deselect inside", {1, 1, 1, 1, 1}, 0, 3, {0, 0, 1, 0, 1}},
        {"deselect outside", {1, 1, 1, 1, 1}, 1, 3, {1, 1, 0, 1, 0}},
        {"select inside without a selection", {}, 0, 1, {1, 1, 0, 1, 0}},
        {"deselect outside without a selection", {}, 1, 3, {}},
    };
    for (const Case& c : cases) {
        select(c.before.empty() ? nullptr : vertices(c.before).get());
        ASSERT_EQ(S_OK, filterModelByBox(AppServices(context_), c.outside, c.mode)) << c.what;
        runMainQueue();
        EXPECT_EQ(c.after, current()) << c.what;
    }
}

TEST_F(BoxVertexFilterContextTest, TheBoxIsTakenInTheModelsFrame)
{
    addComponentWithModel();
    addModelNode();
    // The model drawn moved by (-2, 0, 0): the unit box at the world's
    // origin holds the model's vertices around x = 2.
    StringHolder path;
    ASSERT_EQ(S_OK, modelSceneNodeName(model_->getReconstructionId(), true, path));
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2, 0, 0, 1};
    ASSERT_EQ(S_OK, setSceneTransform(scene_, stringText(path), moved));
    setBox(kUnitBox);
    ASSERT_EQ(S_OK, filterModelByBox(AppServices(context_), 0, 1));
    runMainQueue();
    EXPECT_EQ((Bytes{0, 1, 1, 0, 1}), current());
}

TEST_F(BoxVertexFilterContextTest, WithoutABoxNothingIsSelectedAndTheRegionIsComputedInstead)
{
    addComponentWithModel();
    addModelNode();
    select(vertices({1, 0, 0, 0, 0}).get());
    ASSERT_FALSE(hasSceneNode(scene_, u"reconstruction\\reconstructionBox"));
    ITaskExecutor* processing = context_->processingQueue();
    ASSERT_NE(nullptr, processing);
    {
        // The processing thread held, so the region task stays queued.
        Holder<GateTask> gate(new GateTask);
        ASSERT_EQ(S_OK, processing->Submit(gate.get()));
        gate->waitStarted();
        EXPECT_EQ(S_OK, filterModelByBox(AppServices(context_), 0, 1));
        EXPECT_TRUE(processing->HasPending()) << "the region task waits its turn";
        gate->release();
    }
    runMainQueue();
    EXPECT_EQ((Bytes{1, 0, 0, 0, 0}), current());
}

TEST_F(BoxVertexFilterContextTest, TheCommandNeedsAComponentAndTheModelsNode)
{
    setBox(kUnitBox);
    EXPECT_TRUE(FAILED(filterModelByBox(AppServices(context_), 0, 1)));
    std::vector<HeadlessUiServices::Message> shown = ui_.messages();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(u"Reconstruction Missing", shown.back().title);
    addComponentWithModel();
    // The model is active but has no node in the scene.
    EXPECT_EQ(E_FAIL, filterModelByBox(AppServices(context_), 0, 1));
    shown = ui_.messages();
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ(u"Model Not Selected", shown.back().title);
    EXPECT_EQ(u"Please select the model you want to filter.", shown.back().text);
    runMainQueue();
    EXPECT_EQ(Bytes{}, current());
}

TEST_F(BoxVertexFilterContextTest, TheKeywordsTaskReadsTheBoxAndTheModelWhenItRuns)
{
    addComponentWithModel();
    addModelNode();
    setBox(kUnitBox);
    ASSERT_EQ(S_OK, postBoxVertexFilter(AppServices(context_), 0, 1));
    // The box moves before the task runs: the task takes the moved one.
    setBox(kMovedBox);
    runMainQueue();
    EXPECT_EQ((Bytes{0, 1, 1, 0, 1}), current());
    // Removed before the run: the task fails and changes nothing.
    ASSERT_EQ(S_OK, postBoxVertexFilter(AppServices(context_), 1, 1));
    ASSERT_EQ(S_OK, removeSceneChild(scene_, u"reconstruction", u"reconstructionBox"));
    runMainQueue();
    EXPECT_EQ((Bytes{0, 1, 1, 0, 1}), current());
    Holder<ITask> task;
    EXPECT_EQ(E_INVALIDARG, createBoxVertexFilterTask(task.put(), AppServices(), 1, 0, nullptr, nullptr));
}

} // namespace
} // namespace vm
