// The display tasks through a real context and its main queue: what each
// stores, which builders it calls with which flags, what it answers
// without a current component, and the tie-point switch undone and redone
// through the queue's history.
#include "applications/app/jobs/common/scene_display_tasks.h"

#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task_executor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using testing_support::ProjectContextFixture;

// Records each builder call as "name(flags)" with the minimum track length
// and the relation opacity the context held at that moment.
class RecordingHost final : public SceneDisplayHost {
public:
    // The views pointer is kept without a reference, so the context has to outlive the calls made
    // on this host.
    explicit RecordingHost(ISceneViews* views) : views_(views) {}

    HRESULT showCameras(IComponentEntry* entry, bool cameras, bool residuals, IRenderScene* scene) override
    {
        // The bools become "0" or "1", so a call reads for example "showCameras(1,0)".
        return record("showCameras", entry, scene, std::to_string(cameras) + "," + std::to_string(residuals));
    }
    HRESULT showCameraResiduals(IComponentEntry* e, bool show, IRenderScene* s) override
    {
        return record("showCameraResiduals", e, s, std::to_string(show));
    }
    HRESULT showSparsePoints(IComponentEntry* e, bool show, IRenderScene* s) override
    {
        return record("showSparsePoints", e, s, std::to_string(show));
    }
    HRESULT showControlPoints(IComponentEntry* e, bool show, IRenderScene* s) override
    {
        return record("showControlPoints", e, s, std::to_string(show));
    }
    HRESULT showDistanceConstraints(IComponentEntry* e, bool show, IRenderScene* s) override
    {
        return record("showDistanceConstraints", e, s, std::to_string(show));
    }
    HRESULT showControlPointRelations(IComponentEntry* e, bool show, IRenderScene* s) override
    {
        return record("showControlPointRelations", e, s, std::to_string(show));
    }
    HRESULT showSuggestedRelations(IComponentEntry* e, bool show, IRenderScene* s) override
    {
        return record("showSuggestedRelations", e, s, std::to_string(show));
    }
    bool currentComponentHasPositionPriors() override { return priors; }

    bool priors = false;
    // The builder that fails, and with what.
    std::string failing;
    HRESULT failure = E_FAIL;
    std::vector<std::string> calls;
    std::vector<std::uint32_t> trackLengths;
    std::vector<std::uint32_t> opacities;
    IComponentEntry* lastEntry = nullptr;
    IRenderScene* lastScene = nullptr;

private:
    // The call is noted before the result is chosen, so a builder set to fail still appears in
    // calls.
    HRESULT record(const std::string& name, IComponentEntry* entry, IRenderScene* scene, const std::string& flags)
    {
        calls.push_back(name + "(" + flags + ")");
        // Reading the values during the call, not after the task, shows that a task stores its
        // value before it rebuilds.
        trackLengths.push_back(views_->getSceneDisplayValue(SceneDisplayValue::MinimumTrackLength));
        opacities.push_back(views_->getSceneDisplayValue(SceneDisplayValue::RelationLineOpacity));
        lastEntry = entry;
        lastScene = scene;
        return name == failing ? failure : S_OK;
    }
    ISceneViews* views_;
};

class SceneDisplayTasksTest : public ProjectContextFixture {
protected:
    // A fatal failure inside start() would only leave that function; the macro ends SetUp too,
    // before the context is used.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start());
        services_ = AppServices(context);
        host_ = std::make_shared<RecordingHost>(context);
    }
    // The entry is added to the context first and then made current.
    void makeCurrent(IComponentEntry* entry)
    {
        ASSERT_EQ(S_OK, context->addComponent(entry, -1));
        ASSERT_EQ(S_OK, context->setCurrentComponent(entry));
    }
    // Runs the task at once (not through the queue) and answers its result.
    HRESULT run(SceneDisplayTaskKind kind, std::uint32_t value)
    {
        Holder<ITask> task;
        const HRESULT made = createSceneDisplayTask(task.put(), services_, host_, kind, value);
        // A refusal at creation is returned in place of a run, so callers see one result whichever
        // step failed.
        return FAILED(made) ? made : task->Invoke(0, nullptr);
    }

    AppServices services_;
    std::shared_ptr<RecordingHost> host_;
};

TEST_F(SceneDisplayTasksTest, EachTaskStoresItsValueAndRebuildsItsContent)
{
    using Kind = SceneDisplayTaskKind;
    struct Case {
        const char* name;
        Kind kind;
        std::uint32_t value;
        bool residualSwitch;
        bool priors;
        std::vector<std::string> calls;
    };
    // The second camera flag is set only when both the residual switch and the position priors are
    // there, and it does not depend on the cameras being shown. The names and relation cases pass
    // 1 to their builders even with the value 0: the content is rebuilt, and the stored setting
    // decides how it looks. The names case follows the one that turned the control points off and
    // still shows them.
    const Case cases[] = {
        {"cameras on, residuals with priors", Kind::Cameras, 1, true, true, {"showCameras(1,1)"}},
        {"cameras on, residual switch off", Kind::Cameras, 1, false, true, {"showCameras(1,0)"}},
        {"cameras on, no priors", Kind::Cameras, 1, true, false, {"showCameras(1,0)"}},
        {"cameras off", Kind::Cameras, 0, true, true, {"showCameras(0,1)"}},
        {"residual lines on", Kind::CameraResiduals, 1, true, false, {"showCameraResiduals(1)"}},
        {"residual lines off", Kind::CameraResiduals, 0, true, false, {"showCameraResiduals(0)"}},
        {"control points off", Kind::ControlPoints, 0, true, false, {"showControlPoints(0)"}},
        {"names off still shows both",
         Kind::ControlPointNames,
         0,
         true,
         false,
         {"showControlPoints(1)", "showDistanceConstraints(1)"}},
        {"track length", Kind::TrackLength, 7, true, false, {"showSparsePoints(1)"}},
        {"relation lines hidden",
         Kind::RelationLines,
         0,
         true,
         false,
         {"showControlPointRelations(1)", "showSuggestedRelations(1)"}},
    };
    Holder<testing_support::FakeEntry> entry = testing_support::makeEntry(u"one", 3);
    makeCurrent(entry.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_->calls.clear();
        host_->priors = c.priors;
        // The cases share one context, and the residual cases are about this very switch, so it is
        // set anew for each.
        context->setSceneSwitch(SceneSwitch::CameraResiduals, c.residualSwitch);
        ASSERT_EQ(S_OK, run(c.kind, c.value));
        EXPECT_EQ(c.calls, host_->calls);
        EXPECT_EQ(entry.get(), host_->lastEntry);
        EXPECT_EQ(context->renderScene(), host_->lastScene);
    }
    // These are the values left by the last case of each kind, which shows that storing went along
    // with the rebuilding.
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::Cameras));
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::ControlPoints));
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::ControlPointNames));
    EXPECT_EQ(7u, context->getSceneDisplayValue(SceneDisplayValue::MinimumTrackLength));
    EXPECT_EQ(0u, context->getSceneDisplayValue(SceneDisplayValue::RelationLineOpacity));
}

TEST_F(SceneDisplayTasksTest, TheValuesStartAsTheRibbonShowsThem)
{
    EXPECT_EQ(50u, context->getSceneDisplayValue(SceneDisplayValue::RelationLineOpacity));
    EXPECT_EQ(1u, context->getSceneDisplayValue(SceneDisplayValue::MinimumTrackLength));
    // A new project has to offer the same opacity as a fresh context.
    ASSERT_EQ(S_OK, context->startNewProject());
    EXPECT_EQ(50u, context->getSceneDisplayValue(SceneDisplayValue::RelationLineOpacity));
}

TEST_F(SceneDisplayTasksTest, WithoutACurrentComponentTheValueIsStoredAndTheLookupAnswered)
{
    for (SceneDisplayTaskKind kind : {SceneDisplayTaskKind::Cameras, SceneDisplayTaskKind::ControlPointNames,
                                      SceneDisplayTaskKind::RelationLines}) {
        // The value given differs from the starting one where it matters: cameras are switched
        // off, and an opacity of 1 cannot be mistaken for the initial 50. The task answers the
        // failed lookup of the component, but only after storing.
        EXPECT_TRUE(FAILED(run(kind, kind == SceneDisplayTaskKind::Cameras ? 0 : 1)));
    }
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::Cameras));
    EXPECT_TRUE(context->getSceneSwitch(SceneSwitch::ControlPointNames));
    EXPECT_EQ(1u, context->getSceneDisplayValue(SceneDisplayValue::RelationLineOpacity));
    // Without an entry there is nothing to build for, so the host is not called at all.
    EXPECT_TRUE(host_->calls.empty());
}

TEST_F(SceneDisplayTasksTest, TheFirstFailingBuilderEndsTheTask)
{
    Holder<testing_support::FakeEntry> entry = testing_support::makeEntry(u"one", 3);
    makeCurrent(entry.get());
    // The names task calls two builders and this is the first. Its error becomes the task's result
    // and showDistanceConstraints is not reached.
    host_->failing = "showControlPoints";
    host_->failure = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, run(SceneDisplayTaskKind::ControlPointNames, 1));
    EXPECT_EQ(std::vector<std::string>{"showControlPoints(1)"}, host_->calls);
}

TEST_F(SceneDisplayTasksTest, RelationOpacityAboveAHundredIsRefusedAtCreation)
{
    Holder<ITask> task;
    // The opacity is a percentage with 100 still allowed, so 101 is the smallest value refused.
    // The check comes at creation, and no task is handed out.
    EXPECT_EQ(E_INVALIDARG,
              createSceneDisplayTask(task.put(), services_, host_, SceneDisplayTaskKind::RelationLines, 101));
    EXPECT_FALSE(task);
    // Posting passes the refusal straight back, so the caller learns of it without waiting for the
    // queue. The value is the largest a 32-bit number can hold, as a negative number would become.
    EXPECT_EQ(E_INVALIDARG, postRelationLineOpacity(services_, host_, 0xFFFFFFFFu));
    EXPECT_EQ(S_OK, postRelationLineOpacity(services_, host_, 100));
    // The posted task takes effect only when the main queue is run. There is no current component
    // here, but the value is stored all the same.
    pump();
    EXPECT_EQ(100u, context->getSceneDisplayValue(SceneDisplayValue::RelationLineOpacity));
}

TEST_F(SceneDisplayTasksTest, MissingServicesAreRefused)
{
    Holder<ITask> task;
    AppServices none;
    EXPECT_EQ(E_INVALIDARG, createSceneDisplayTask(task.put(), none, host_, SceneDisplayTaskKind::Cameras, 1));
    EXPECT_EQ(E_INVALIDARG, createSceneDisplayTask(task.put(), services_, nullptr, SceneDisplayTaskKind::Cameras, 1));
    EXPECT_EQ(E_POINTER, createSceneDisplayTask(nullptr, services_, host_, SceneDisplayTaskKind::Cameras, 1));
    // Taking the queues from a copy leaves the fixture's services whole. Posting needs a queue,
    // which the creation calls above do not get to.
    AppServices noQueues = services_;
    noQueues.queues.reset();
    EXPECT_EQ(E_INVALIDARG, postDisplayCameras(noQueues, host_, true));
    EXPECT_EQ(E_INVALIDARG, postShowHidePointCloud(noQueues, host_, true));
}

// The track length moved while the tie points are hidden is kept, and the
// tie points shown later are built with it.
TEST_F(SceneDisplayTasksTest, TrackLengthWhileTiePointsAreHiddenWaitsForThemToBeShown)
{
    // A real entry is used in place of the fake one, as the tie-point switch also changes the
    // entry's own visibility mark.
    Holder<ComponentEntry> entry;
    ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 3));
    ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
    makeCurrent(entry.get());

    ASSERT_EQ(S_OK, postShowHidePointCloud(services_, host_, false));
    pump();
    ASSERT_FALSE(context->getSceneSwitch(SceneSwitch::TiePoints));
    // The records of the hiding are dropped, so what follows holds only calls caused by the track
    // length and the undo.
    host_->calls.clear();
    host_->trackLengths.clear();

    ASSERT_EQ(S_OK, postTrackLength(services_, host_, 9));
    pump();
    EXPECT_TRUE(host_->calls.empty()) << "hidden tie points are not rebuilt";
    EXPECT_EQ(9u, context->getSceneDisplayValue(SceneDisplayValue::MinimumTrackLength));

    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context->getTaskExecutor(main.put()));
    // The undo takes back the hiding and not the track length, so the length change left no
    // history entry of its own. Showing the points again then builds them with the 9 stored
    // meanwhile.
    ASSERT_EQ(S_OK, main->Undo());
    EXPECT_EQ(std::vector<std::string>{"showSparsePoints(1)"}, host_->calls);
    EXPECT_EQ(std::vector<std::uint32_t>{9u}, host_->trackLengths);
}

TEST_F(SceneDisplayTasksTest, ShowHidePointCloudIsOneUndoStepOfSwitchMarkAndContent)
{
    Holder<ComponentEntry> entry;
    ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 3));
    ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
    makeCurrent(entry.get());
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context->getTaskExecutor(main.put()));
    ASSERT_TRUE(context->getSceneSwitch(SceneSwitch::TiePoints));

    ASSERT_EQ(S_OK, postShowHidePointCloud(services_, host_, false));
    pump();
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::TiePoints));
    // The context's switch and the entry's mark are separate states that the command has to change
    // together.
    EXPECT_FALSE(entry->sparsePointsVisible());
    ASSERT_TRUE(main->CanUndo());

    ASSERT_EQ(S_OK, main->Undo());
    EXPECT_TRUE(context->getSceneSwitch(SceneSwitch::TiePoints));
    EXPECT_TRUE(entry->sparsePointsVisible());
    // One undo empties the history, so switch, mark and content belong to a single step.
    EXPECT_FALSE(main->CanUndo());

    ASSERT_EQ(S_OK, main->Redo());
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::TiePoints));
    // The three calls come from the hiding, its undo and its redo, in that order, so each
    // direction rebuilds the content.
    EXPECT_EQ((std::vector<std::string>{"showSparsePoints(0)", "showSparsePoints(1)", "showSparsePoints(0)"}),
              host_->calls);

    // The command is created directly only to read its name and is never executed, so neither the
    // context nor the history changes.
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createTiePointDisplayCommand(command.put(), services_, host_, true));
    StringHolder name;
    ASSERT_EQ(S_OK, command->GetName(name.put()));
    EXPECT_EQ(std::u16string(u"Show/Hide Point Cloud"), stringText(name));
}

TEST_F(SceneDisplayTasksTest, TheOtherSwitchesLeaveNoUndoEntry)
{
    Holder<testing_support::FakeEntry> entry = testing_support::makeEntry(u"one", 3);
    makeCurrent(entry.get());
    ASSERT_EQ(S_OK, postDisplayCameras(services_, host_, false));
    ASSERT_EQ(S_OK, postDisplayGpsResiduals(services_, host_, false));
    ASSERT_EQ(S_OK, postDisplayControlPoints(services_, host_, true));
    ASSERT_EQ(S_OK, postDisplayControlPointNames(services_, host_, true));
    pump();
    // Cameras, residuals and control points make one call each and the names make two, which gives
    // 5.
    EXPECT_EQ(5u, host_->calls.size()) << "the names rebuild two kinds";
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::Cameras));
    EXPECT_FALSE(context->getSceneSwitch(SceneSwitch::CameraResiduals));
    EXPECT_TRUE(context->getSceneSwitch(SceneSwitch::ControlPoints));
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context->getTaskExecutor(main.put()));
    // Four switches have run by now and the history is still empty, unlike after the tie-point
    // switch.
    EXPECT_FALSE(main->CanUndo());
}

TEST(CameraScaleTest, EachSliderStepDoublesTheScale)
{
    // The scale is 2 to the power of position minus 5: position 1 gives 1/16 = 0.0625, position 5
    // gives 1 and position 11 gives 64.
    EXPECT_FLOAT_EQ(0.0625f, cameraScaleAt(1));
    EXPECT_FLOAT_EQ(1.0f, cameraScaleAt(5));
    EXPECT_FLOAT_EQ(64.0f, cameraScaleAt(11));
    for (std::int32_t position = 1; position <= 11; ++position) {
        // At position 11 this also asks for position 12 and expects 128, so cameraScaleAt does not
        // stop at the slider's end. Limiting is left to cameraScalePosition, which is given the
        // range.
        EXPECT_FLOAT_EQ(cameraScaleAt(position) * 2.0f, cameraScaleAt(position + 1)) << position;
        EXPECT_EQ(position, cameraScalePosition(cameraScaleAt(position), 1, 11));
    }
    // 1000 lies beyond the 64 of position 11, so the answer is held at the upper end.
    EXPECT_EQ(11, cameraScalePosition(1000.0f, 1, 11));
    // Zero and negative scales have no logarithm, so they are answered with the lowest position.
    EXPECT_EQ(1, cameraScalePosition(0.0f, 1, 11));
    EXPECT_EQ(1, cameraScalePosition(-2.0f, 1, 11));
    // A scale between two steps goes to the nearest one: log2(2.2) is about 1.14, which puts it at
    // 6.14 and so at 6.
    EXPECT_EQ(6, cameraScalePosition(2.2f, 1, 11));
}

} // namespace
} // namespace vm
