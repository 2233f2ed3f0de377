// The commands that put a model into the scene, run, undone and redone as
// the main queue does.
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/model/model_document.h"
#include "applications/mvs/model/model_calculation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vm {
namespace {

// Runs the scene commands against a real ApplicationContext and reads their effect back from the
// component entry and the model. The fixture opens a project with one current component and builds
// a one-part model that it leaves out of that component, so a test either inserts the model itself
// or lets a command do it. The earlier tests call Invoke, Undo and Redo on the command directly.
// The later ones go through submitAddModel, where the main queue's executor runs the step and the
// context's shutdown ends it.
class ModelSceneCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // holder_ keeps the reference; context_ is only a borrowed view of the same object, giving
        // access to the methods of the concrete class.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 3));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry_.get()));
        testing::TestContainer stand;
        stand.id = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        // One default part makes 0 the only valid part index, which the part tests below rely on.
        stand.models.push_back(testing::TestPart{});
        Holder<IReconstruction> reconstruction;
        ASSERT_EQ(S_OK, testing::createTestReconstruction(stand, nullptr, reconstruction.put()));
        // The model is created for this context but not inserted, so entry_ starts with no models.
        ASSERT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), model_.put(), reconstruction.get()));
    }
    void TearDown() override
    {
        // context_ is null when SetUp stopped before creating it, and when a test has shut the
        // context down itself and cleared the pointer. Either way there must be no shutdown call
        // here.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    // Members are destroyed in reverse order, so the model and the entry are released before the
    // context. TearDown runs earlier still, while all three are held.
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> entry_;
    Holder<IModelDocument> model_;
};

TEST_F(ModelSceneCommandsTest, ThePointCloudCommandUndoesToTheOtherState)
{
    Holder<IUndoableCommand> hide;
    ASSERT_EQ(S_OK, createShowHidePointCloudCommand(hide.put(), context_, false));
    // The points have to start visible, or the hide below would prove nothing.
    ASSERT_TRUE(entry_->sparsePointsVisible());
    // The command was given no component entry; it reaches entry_ through the context.
    ASSERT_EQ(S_OK, hide->Invoke(0, nullptr));
    EXPECT_FALSE(entry_->sparsePointsVisible());
    ASSERT_EQ(S_OK, hide->Undo());
    EXPECT_TRUE(entry_->sparsePointsVisible());
    ASSERT_EQ(S_OK, hide->Redo());
    EXPECT_FALSE(entry_->sparsePointsVisible());
    StringHolder name;
    ASSERT_EQ(S_OK, hide->GetName(name.put()));
    EXPECT_EQ(std::u16string(u"Show/Hide Point Cloud"), stringText(name));
}

TEST_F(ModelSceneCommandsTest, TheGroupAddsHidesAndShowsAndUndoesAllThree)
{
    Holder<ICommandGroup> group;
    ASSERT_EQ(S_OK, createAddModelToSceneGroup(group.put(), context_, entry_.get(), model_.get()));
    // The three are adding the model, hiding the point cloud and showing the model.
    EXPECT_EQ(3u, group->GetCount());
    StringHolder name;
    ASSERT_EQ(S_OK, group->GetName(name.put()));
    EXPECT_EQ(std::u16string(kAddModelToSceneName), stringText(name));

    ASSERT_EQ(S_OK, group->Invoke(0, nullptr));
    EXPECT_EQ(1u, entry_->getModelCount());
    // The selected model is an index into the entry's models: 0 is the one just added, and -1, as
    // after the undo below, means that none is shown.
    EXPECT_EQ(0, entry_->getSelectedModel());
    EXPECT_FALSE(entry_->sparsePointsVisible());

    ASSERT_EQ(S_OK, group->Undo());
    EXPECT_EQ(0u, entry_->getModelCount()) << "undo removes the model";
    EXPECT_EQ(-1, entry_->getSelectedModel());
    // The undo has to reverse all three members of the group, so the points come back along with
    // the removal of the model.
    EXPECT_TRUE(entry_->sparsePointsVisible());

    ASSERT_EQ(S_OK, group->Redo());
    EXPECT_EQ(1u, entry_->getModelCount());
    EXPECT_EQ(0, entry_->getSelectedModel());
    EXPECT_FALSE(entry_->sparsePointsVisible());
}

TEST_F(ModelSceneCommandsTest, HidingTheModelUndoesToTheModelShownBefore)
{
    // The model goes in directly and not through a command, so the undo below can only affect
    // which model is shown.
    ASSERT_EQ(S_OK, entry_->insertModel(model_.get(), -1));
    // Showing the model first gives the command a previous state to return to: index 0 goes to -1
    // on the run and back to 0 on undo.
    entry_->setSelectedModel(0);
    Holder<IUndoableCommand> hide;
    ASSERT_EQ(S_OK, createShowSceneModelCommand(hide.put(), context_, entry_.get(), model_.get(), false));
    ASSERT_EQ(S_OK, hide->Invoke(0, nullptr));
    EXPECT_EQ(-1, entry_->getSelectedModel());
    ASSERT_EQ(S_OK, hide->Undo());
    EXPECT_EQ(0, entry_->getSelectedModel());
    Holder<IUndoableCommand> none;
    // A missing model is refused when the command is created, before there is anything to run.
    EXPECT_EQ(E_INVALIDARG, createShowSceneModelCommand(none.put(), context_, entry_.get(), nullptr, true));
}

// Counts the part events and keeps the last part index.
class PartEventListener final : public ComObject<PartEventListener, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // The code is checked before the cast, since data is read as a ModelPartEvent only for
        // this event. A null data is not counted.
        if (code == kAppEventModelPartShown && data) {
            ++count;
            lastPart = static_cast<ModelPartEvent*>(data)->part;
        }
        return S_OK;
    }
    int count = 0;
    // Starts at a value that is no part index here, so an event for part 0 can be told from no
    // event at all.
    std::uint32_t lastPart = ~0u;
};

TEST_F(ModelSceneCommandsTest, ShowingAPartOfAHiddenModelShowsTheModelInTheSameStep)
{
    ASSERT_EQ(S_OK, entry_->insertModel(model_.get(), -1));
    entry_->setSelectedModel(-1);
    // Both levels start off, the model unselected and its part hidden, so the single command has
    // two states to change and later to restore.
    model_->setModelShown(0, false);
    Holder<PartEventListener> listener(new PartEventListener);
    ASSERT_EQ(S_OK, context_->addAppEventListener(listener.get()));

    Holder<IUndoableCommand> show;
    ASSERT_EQ(S_OK, createShowSceneModelPartCommand(show.put(), context_, model_.get(), 0, true));
    ASSERT_EQ(S_OK, show->Invoke(0, nullptr));
    EXPECT_NE(0u, model_->isModelShown(0));
    EXPECT_EQ(0, entry_->getSelectedModel()) << "the model is shown with its part";
    ASSERT_EQ(S_OK, show->Undo());
    EXPECT_EQ(0u, model_->isModelShown(0));
    EXPECT_EQ(-1, entry_->getSelectedModel()) << "one undo takes both back";
    ASSERT_EQ(S_OK, show->Redo());
    EXPECT_NE(0u, model_->isModelShown(0));
    EXPECT_EQ(0, entry_->getSelectedModel());
    // Invoke, Undo and Redo raise one part event each, 3 in all, although every one of them also
    // changes which model is shown.
    EXPECT_EQ(3, listener->count);
    EXPECT_EQ(0u, listener->lastPart);

    // Hiding a part of the shown model leaves the model shown.
    Holder<IUndoableCommand> hide;
    ASSERT_EQ(S_OK, createShowSceneModelPartCommand(hide.put(), context_, model_.get(), 0, false));
    ASSERT_EQ(S_OK, hide->Invoke(0, nullptr));
    EXPECT_EQ(0u, model_->isModelShown(0));
    EXPECT_EQ(0, entry_->getSelectedModel());
    ASSERT_EQ(S_OK, hide->Undo());
    EXPECT_NE(0u, model_->isModelShown(0)) << "undo restores the visibility it found";
    StringHolder name;
    ASSERT_EQ(S_OK, hide->GetName(name.put()));
    EXPECT_EQ(std::u16string(u"ShowSceneModelPartCommand"), stringText(name));

    Holder<IUndoableCommand> past;
    // The model has one part, so index 1 is the first one past the end and is refused at creation.
    EXPECT_EQ(E_INVALIDARG, createShowSceneModelPartCommand(past.put(), context_, model_.get(), 1, true));
    EXPECT_EQ(S_OK, context_->removeAppEventListener(listener.get()));
}

TEST_F(ModelSceneCommandsTest, APartOfAModelNoComponentHoldsChangesNothing)
{
    // The part is hidden first so that a run which failed but still showed it would be noticed.
    model_->setModelShown(0, false);
    Holder<IUndoableCommand> show;
    // Creation succeeds because the model and the part index are valid. That no component holds
    // the model only comes out when the command runs.
    ASSERT_EQ(S_OK, createShowSceneModelPartCommand(show.put(), context_, model_.get(), 0, true));
    EXPECT_TRUE(FAILED(show->Invoke(0, nullptr)));
    EXPECT_EQ(0u, model_->isModelShown(0));
}

// A second model of the fixture's component, as a tool makes it.
Holder<IModelDocument> toolResult(ApplicationContext* context)
{
    testing::TestContainer stand;
    stand.id = makeGuid("1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    stand.models.push_back(testing::TestPart{});
    Holder<IReconstruction> reconstruction;
    // The checks here are EXPECT and not ASSERT because a fatal assertion returns without a value,
    // which a function returning a Holder can't do.
    EXPECT_EQ(S_OK, testing::createTestReconstruction(stand, nullptr, reconstruction.put()));
    Holder<IModelDocument> made;
    EXPECT_EQ(S_OK, createModelDocument(context->modelDocumentHost(), made.put(), reconstruction.get()));
    return made;
}

TEST_F(ModelSceneCommandsTest, AToolsNewModelUndoesToTheModelShownBefore)
{
    ASSERT_EQ(S_OK, entry_->insertModel(model_.get(), -1));
    entry_->setSelectedModel(0);
    Holder<IModelDocument> made = toolResult(context_);
    Holder<ICommandGroup> group;
    ASSERT_EQ(S_OK, createAddModelGroup(group.put(), context_, entry_.get(), made.get()));
    EXPECT_EQ(2u, group->GetCount()) << "the model added and shown, the point cloud left alone";
    StringHolder name;
    ASSERT_EQ(S_OK, group->GetName(name.put()));
    EXPECT_EQ(std::u16string(u"Add model"), stringText(name));

    ASSERT_EQ(S_OK, group->Invoke(0, nullptr));
    EXPECT_EQ(2u, entry_->getModelCount());
    // The fixture's model keeps index 0 and the new one lands at 1, so the undo has to bring the
    // shown index from 1 back to 0.
    EXPECT_EQ(1, entry_->getSelectedModel());
    EXPECT_TRUE(entry_->sparsePointsVisible());
    ASSERT_EQ(S_OK, group->Undo());
    EXPECT_EQ(1u, entry_->getModelCount()) << "undo takes the model away, not only its show";
    EXPECT_EQ(0, entry_->getSelectedModel()) << "and shows the one shown before";
    ASSERT_EQ(S_OK, group->Redo());
    EXPECT_EQ(2u, entry_->getModelCount());
    EXPECT_EQ(1, entry_->getSelectedModel());
}

// A job's hand-over run on a worker while this thread serves the main
// queue, as the processing thread and the window do.
TEST_F(ModelSceneCommandsTest, AJobHandsItsModelToTheMainQueueAsOneUndoableStep)
{
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context_->getTaskExecutor(main.put()));
    ASSERT_EQ(S_OK, entry_->insertModel(model_.get(), -1));
    entry_->setSelectedModel(0);
    Holder<IModelDocument> made = toolResult(context_);
    std::atomic<bool> done{false};
    // Starts as a failure so that S_OK can only come from the call on the worker.
    HRESULT handed = E_FAIL;
    std::thread worker([&] {
        handed = submitAddModel(context_, entry_.get(), made.get());
        done = true;
    });
    // This thread has to keep serving the queue: submitAddModel returns only after the group has
    // run here, so a plain join would wait forever.
    while (!done.load())
        (void)main->RunPending();
    worker.join();
    ASSERT_EQ(S_OK, handed);
    EXPECT_EQ(2u, entry_->getModelCount()) << "in place when the job goes on";
    EXPECT_EQ(1, entry_->getSelectedModel());

    // The handed-over group is in the executor's own undo history, so one Undo on the queue takes
    // back both the adding and the showing.
    ASSERT_TRUE(main->CanUndo());
    ASSERT_EQ(S_OK, main->Undo());
    EXPECT_EQ(1u, entry_->getModelCount());
    EXPECT_EQ(0, entry_->getSelectedModel());
    ASSERT_EQ(S_OK, main->Redo());
    EXPECT_EQ(2u, entry_->getModelCount());
    EXPECT_EQ(1, entry_->getSelectedModel());
}

TEST_F(ModelSceneCommandsTest, AJobHandingOverItsModelAtShutdownEndsWithAbort)
{
    Holder<IModelDocument> made = toolResult(context_);
    EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
    // Nobody serves the main queue at this point, so the call has to return by itself and not wait
    // for the group to run.
    EXPECT_EQ(E_ABORT, submitAddModel(context_, entry_.get(), made.get())) << "cancelled, not failed";
    EXPECT_EQ(0u, entry_->getModelCount());
    // Keeps TearDown from shutting the context down a second time.
    context_ = nullptr;
}

TEST_F(ModelSceneCommandsTest, AJobWaitingForTheMainQueueEndsWithAbortAtShutdown)
{
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context_->getTaskExecutor(main.put()));
    Holder<IModelDocument> made = toolResult(context_);
    // Starts as S_OK so that the abort checked at the end must have come from the worker.
    HRESULT handed = S_OK;
    std::thread worker([&] { handed = submitAddModel(context_, entry_.get(), made.get()); });
    // The group waits unrun on the main queue when the application ends.
    while (!main->HasPending())
        std::this_thread::yield();
    // The shutdown has to come before the join, because it is what releases the waiting worker.
    // The queue is deliberately never run here.
    EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
    worker.join();
    context_ = nullptr;
    EXPECT_EQ(E_ABORT, handed);
}

} // namespace
} // namespace vm
