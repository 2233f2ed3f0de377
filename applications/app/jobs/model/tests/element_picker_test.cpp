/*
 * Steps an ElementPicker through its highlight cycle without threads: the queues only store tasks,
 * and a test invokes them when it wants them to run. A request queues the tool's pass as a
 * background task, the pass calls back into the picker, and its commit posts a main task that sets
 * the highlight. The reload that follows in the scene is imitated by reporting node changes to the
 * picker by hand. Picker and pass refer to each other, so the fixture links them after creation
 * and unlinks them at the end.
 */
#include "applications/app/jobs/model/element_picker.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/jobs/model/model_highlight_tasks.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/testing/inert_set_face.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Keeps what is posted, in order, so that a test can count the tasks and choose the moment each
// one runs. It claims to be on the main thread at all times.
class QueuedTasks final : public testing::AppQueuesStub<QueuedTasks> {
public:
    HRESULT postMainTask(ITask* task) override { return keep(main, task); }
    HRESULT postBackgroundTask(ITask* task) override
    {
        // Refused before it is stored, so a failed submission leaves no task behind to be counted
        // later.
        if (failBackground)
            return E_FAIL;
        return keep(background, task);
    }
    bool isMainThread() override { return true; }

    std::vector<Holder<ITask>> main;
    std::vector<Holder<ITask>> background;
    bool failBackground = false;

private:
    static HRESULT keep(std::vector<Holder<ITask>>& queue, ITask* task)
    {
        queue.emplace_back(task);
        return S_OK;
    }
};

// Offers a real highlight holder, so the tests can read back what the picker set, but no selection
// holder.
class HighlightProvider final : public ComObject<HighlightProvider, ISelectionProvider> {
public:
    HRESULT init() { return createHighlightHolder(holder.put()); }
    HRESULT GetSelectionHolder(ISelectionHolder**) override { return E_FAIL; }
    HRESULT GetHighlightHolder(IHighlightHolder** out) override
    {
        // The caller receives a reference of its own, hence the AddRef before the pointer is
        // handed out.
        holder->AddRef();
        *out = holder.get();
        return S_OK;
    }
    Holder<IHighlightHolder> holder;
};

// Stands for the picked elements. The tests compare it by address, so it needs an owning model but
// no contents.
class PickedSet final : public testing::InertSetFace<ComObject<PickedSet, ISelectionSet>> {
public:
    const GUID& kind() override { return kind_; }
    const GUID& scope() override { return model; }
    const GUID& stamp() override { return kind_; }
    void setStamp(const GUID&) override {}
    GUID model{};

private:
    GUID kind_{};
};

// The tool's pass as the real tools run it: begin, compute, commit.
class PassTask final : public ComObject<PassTask, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Counted before the picker is asked, so a pass that is turned down counts as well.
        ++runs;
        // Being turned down is no error: the pass ends with success and commits nothing.
        if (!picker->beginHotPass())
            return S_OK;
        return picker->commitHot();
    }
    // Not owned. The fixture sets it once the picker exists and clears it in TearDown.
    ElementPicker* picker = nullptr;
    int runs = 0;
};

// Records how often tracking starts and stops. It is no counted object: the fixture owns it as a
// plain member and the picker gets its address.
class FakeTool final : public IPickerTool {
public:
    HRESULT startTracking() override
    {
        ++starts;
        return S_OK;
    }
    void stopTracking() override { ++stops; }
    bool isToolActive() override { return active; }
    HRESULT getPickedSelection(ISelectionSet** out) override
    {
        *out = picked.get();
        // An empty pick is a success with a null set.
        if (*out)
            (*out)->AddRef();
        return S_OK;
    }
    // Lends the task without adding a reference; the tool keeps it alive.
    ITask* hotPassTask() override { return pass.get(); }

    Holder<PassTask> pass;
    Holder<ISelectionSet> picked;
    int starts = 0;
    int stops = 0;
    bool active = true;
};

constexpr GUID kModel = makeGuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

class ElementPickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createRenderScene(scene_.put()), S_OK);
        ASSERT_EQ(addSceneNode(scene_.get(), u"", u"reconstruction", SceneNodeKind::Group), S_OK);
        ASSERT_EQ(addSceneNode(scene_.get(), u"reconstruction", u"models", SceneNodeKind::Group), S_OK);
        // Built from the same helper as the node's name, so the path matches the group added next.
        const std::u16string model = std::u16string(kModelsGroupPath) + u"\\" + modelGroupName(kModel);
        ASSERT_EQ(addSceneNode(scene_.get(), kModelsGroupPath, modelGroupName(kModel).c_str(), SceneNodeKind::Group),
                  S_OK);
        // Two geometry parts, the smallest number with which a reload can be half finished.
        for (const char16_t* name : {u"p0_1", u"p1_1"}) {
            Holder<IScenePointSet> points;
            ASSERT_EQ(createPartPointSetNode(points.put(), name), S_OK);
            ASSERT_EQ(addSceneChild(scene_.get(), model.c_str(), queryNode<ISceneNode>(points.get()).get()), S_OK);
        }
        // Not geometry: it gets no highlight node.
        ASSERT_EQ(addSceneNode(scene_.get(), model.c_str(), u"notes", SceneNodeKind::Group), S_OK);

        ASSERT_EQ((createObject<QueuedTasks, QueuedTasks>(queues_.put())), S_OK);
        ASSERT_EQ((createObject<HighlightProvider, HighlightProvider>(provider_.put())), S_OK);
        ASSERT_EQ((createObject<PassTask, PassTask>(tool_.pass.put())), S_OK);
        Holder<PickedSet> picked;
        ASSERT_EQ((createObject<PickedSet, PickedSet>(picked.put())), S_OK);
        picked->model = kModel;
        tool_.picked.retain(picked.get());
        ElementPickerSetup setup;
        setup.queues.retain(queues_.get());
        setup.scene.retain(scene_.get());
        setup.selection.retain(provider_.get());
        ASSERT_EQ(createElementPicker(picker_.put(), setup, &tool_), S_OK);
        // Closes the loop between the two: the tool had to exist before the picker, so its pass
        // learns of the picker only now.
        tool_.pass->picker = picker_.get();
    }
    void TearDown() override
    {
        tool_.pass->picker = nullptr;
        (void)scene_->removeObserver(picker_.get());
        scene_->shutdown();
    }

    // Tells the picker about a highlight node change.
    void report(const char16_t* name, std::uint32_t flags)
    {
        // A fresh group that is never added to the scene: the picker can go only by its name and
        // the flags.
        Holder<ISceneGroup> group;
        ASSERT_EQ(createGroupNode(group.put(), name), S_OK);
        ASSERT_EQ(picker_->onChange(queryNode<ISceneNode>(group.get()).get(), flags), S_OK);
    }
    void runBackground()
    {
        std::vector<Holder<ITask>> tasks;
        // The list is swapped out first, because a task that queues another while running would
        // change the vector being walked. The new task waits for the next call.
        tasks.swap(queues_->background);
        for (Holder<ITask>& task : tasks)
            ASSERT_EQ(task->Invoke(0, nullptr), S_OK);
    }
    Holder<IUnknown> hovered()
    {
        Holder<IUnknown> now;
        EXPECT_EQ(provider_->holder->Get(now.put()), S_OK);
        return now;
    }

    Holder<IRenderScene> scene_;
    Holder<QueuedTasks> queues_;
    Holder<HighlightProvider> provider_;
    // Declared before picker_ and so destroyed after it, as the picker holds a plain pointer to
    // the tool.
    FakeTool tool_;
    Holder<ElementPicker> picker_;
};

TEST_F(ElementPickerTest, AttachNeedsAModelAndItsGroup)
{
    EXPECT_EQ(picker_->attach(GUID{}), E_UNEXPECTED);
    EXPECT_EQ(picker_->attachToActiveModel(nullptr), E_UNEXPECTED);
    // A valid id without a group in the scene fails too, and in none of the three cases is the
    // tool started.
    EXPECT_TRUE(FAILED(picker_->attach(makeGuid("11111111-2222-3333-4444-555555555555"))));
    EXPECT_EQ(tool_.starts, 0);
    EXPECT_FALSE(picker_->isAttached());
    // Without an attached model the request is ignored with S_FALSE and queues nothing.
    EXPECT_EQ(picker_->requestHotPass(), S_FALSE);
    EXPECT_TRUE(queues_->background.empty());

    ASSERT_EQ(picker_->attach(kModel), S_OK);
    EXPECT_EQ(tool_.starts, 1);
    // One for each of p0_1 and p1_1; the "notes" group is not counted.
    EXPECT_EQ(picker_->hotNodeCount(), 2u);
    // Registered as the scene's observer.
    EXPECT_EQ(scene_->removeObserver(picker_.get()), S_OK);
}

// A drag faster than the highlight: input during a pass and during the
// highlight's reload queues exactly one more pass, and only once every
// "-hot" node of the model is back.
TEST_F(ElementPickerTest, NextPassWaitsForEveryHotNodeToReload)
{
    ASSERT_EQ(picker_->attach(kModel), S_OK);
    ASSERT_EQ(picker_->requestHotPass(), S_OK);
    // The second request arrives while the first is still queued and is absorbed by it.
    ASSERT_EQ(picker_->requestHotPass(), S_OK);
    EXPECT_EQ(queues_->background.size(), 1u);
    runBackground();
    // The pass committed the hot set to the main queue.
    ASSERT_EQ(queues_->main.size(), 1u);
    ASSERT_EQ(queues_->main[0]->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(hovered().get(), tool_.picked.get());

    // The commit is done but the highlight nodes have not come back, so the request is remembered
    // instead of queued.
    ASSERT_EQ(picker_->requestHotPass(), S_OK);
    EXPECT_TRUE(queues_->background.empty());
    EXPECT_TRUE(picker_->isPending());
    report(u"p0_1-hot", NodeChangeFlags::ChangeAdded);
    // A name that belongs to no geometry part must not count as one of the two awaited nodes.
    report(u"notes-hot", NodeChangeFlags::ChangeAdded);
    // Removed again before its sibling came: not yet loaded.
    report(u"p0_1-hot", NodeChangeFlags::ChangeRemoved);
    report(u"p1_1-hot", NodeChangeFlags::ChangeAdded);
    // Two parts have been reported, but p0_1 was taken away in between, so only one of two is
    // loaded. Counting reports instead of tracking names would start the pass too early.
    EXPECT_TRUE(queues_->background.empty());
    EXPECT_TRUE(picker_->isPending());
    // A geometry change counts as loaded just as an addition does, and it completes the pair.
    report(u"p0_1-hot", NodeChangeFlags::ChangeGeometry);
    // Dirty: one pass queued, still pending.
    ASSERT_EQ(queues_->background.size(), 1u);
    EXPECT_TRUE(picker_->isPending());

    runBackground();
    // The second commit starts a new wait, so both nodes have to be reported again.
    report(u"p0_1-hot", NodeChangeFlags::ChangeAdded);
    report(u"p1_1-hot", NodeChangeFlags::ChangeAdded);
    // Nothing asked meanwhile: idle.
    EXPECT_TRUE(queues_->background.empty());
    EXPECT_FALSE(picker_->isPending());
    // Three requests, two passes: the first two shared one.
    EXPECT_EQ(tool_.pass->runs, 2);
}

TEST_F(ElementPickerTest, ReloadBeforeAnyCommitStartsNoPass)
{
    // The scene first reports the nodes already in the tree.
    ASSERT_EQ(picker_->attach(kModel), S_OK);
    // Both parts are reported, but no commit is waiting for them, so the picker must stay idle.
    report(u"p0_1-hot", NodeChangeFlags::ChangeAdded);
    report(u"p1_1-hot", NodeChangeFlags::ChangeAdded);
    EXPECT_TRUE(queues_->background.empty());
    EXPECT_FALSE(picker_->isPending());
}

TEST_F(ElementPickerTest, ReloadAfterTheToolStoppedEndsTracking)
{
    ASSERT_EQ(picker_->attach(kModel), S_OK);
    ASSERT_EQ(picker_->requestHotPass(), S_OK);
    runBackground();
    ASSERT_EQ(picker_->requestHotPass(), S_OK);
    // A request is already remembered at this point. When the reload completes, the inactive tool
    // is stopped and that request is dropped.
    tool_.active = false;
    report(u"p0_1-hot", NodeChangeFlags::ChangeAdded);
    report(u"p1_1-hot", NodeChangeFlags::ChangeAdded);
    EXPECT_EQ(tool_.stops, 1);
    EXPECT_TRUE(queues_->background.empty());
    EXPECT_FALSE(picker_->isPending());
}

TEST_F(ElementPickerTest, FailedSubmitLeavesNothingPending)
{
    ASSERT_EQ(picker_->attach(kModel), S_OK);
    queues_->failBackground = true;
    EXPECT_EQ(picker_->requestHotPass(), E_FAIL);
    // Had the pending mark survived the failure, the request below would be absorbed and no pass
    // would ever be queued.
    EXPECT_FALSE(picker_->isPending());
    queues_->failBackground = false;
    EXPECT_EQ(picker_->requestHotPass(), S_OK);
    EXPECT_EQ(queues_->background.size(), 1u);
}

TEST_F(ElementPickerTest, ApplyClearsTheHotSetAppliesAndStopsObserving)
{
    ASSERT_EQ(picker_->attach(kModel), S_OK);
    ASSERT_EQ(picker_->requestHotPass(), S_OK);
    runBackground();
    ASSERT_EQ(queues_->main.size(), 1u);
    ASSERT_EQ(queues_->main[0]->Invoke(0, nullptr), S_OK);
    // Drops the finished commit, so the tasks counted below come from apply alone.
    queues_->main.clear();

    ASSERT_EQ(picker_->apply(0), S_OK);
    EXPECT_EQ(tool_.stops, 1);
    // The hot set cleared, then the selection command.
    ASSERT_EQ(queues_->main.size(), 2u);
    // Only the first task is run: it takes the highlight away. The selection command is just
    // counted, as the provider here has no selection holder.
    ASSERT_EQ(queues_->main[0]->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(hovered().get(), nullptr);
    EXPECT_FALSE(picker_->isAttached());
    // S_FALSE shows that apply had already taken the picker off the scene.
    EXPECT_EQ(scene_->removeObserver(picker_.get()), S_FALSE);
}

// A tool whose attach failed must not apply: the zero-owner selection
// would replace or clear the current one.
TEST_F(ElementPickerTest, ApplyWithoutAttachChangesNothing)
{
    EXPECT_EQ(picker_->attach(GUID{}), E_UNEXPECTED);
    // The tool still offers a picked set here, so it is the missing attachment that stops apply:
    // nothing is posted and a tool never started is not stopped.
    EXPECT_EQ(picker_->apply(2), S_FALSE);
    EXPECT_TRUE(queues_->main.empty());
    EXPECT_EQ(tool_.stops, 0);
}

} // namespace
} // namespace vm
