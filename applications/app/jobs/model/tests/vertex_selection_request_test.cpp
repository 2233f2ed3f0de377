// The request that turns the current selection into the model vertex
// selection when its task runs on the main queue.
#include "applications/app/jobs/model/vertex_selection_request.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/tests/selection_model_fixture.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/model/model_document.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A model of four vertices in a component of a headless context.
class VertexSelectionRequestTest : public testing::SelectionModelTest {
protected:
    void SetUp() override
    {
        SelectionModelTest::SetUp();
        testing::resetCurrentModelSelection();
        testing::SelectionTestPart p;
        p.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
        p.ids = {0, 1, 2, 3};
        p.owned = 4;
        p.triangles = {0, 1, 2, 1, 3, 2};
        makeModel({p});
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
        Holder<ComponentEntry> entry;
        ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
        Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 3));
        ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        Holder<IModelDocument> document;
        ASSERT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), document.put(), model_.get()));
        ASSERT_EQ(S_OK, entry->insertModel(document.get(), -1));
        ASSERT_EQ(S_OK, entry->getModel(0, item_.put()));
        runMainQueue();
    }
    void TearDown() override
    {
        if (context_) {
            (void)postSetVertexSelectionCommand(context_, nullptr);
            (void)main_->RunPending();
            item_.reset();
            main_.reset();
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        testing::resetCurrentModelSelection();
        SelectionModelTest::TearDown();
    }
    Holder<ISelectionSet> vertices(const Bytes& flags)
    {
        Holder<ISelectionSet> set;
        EXPECT_EQ(S_OK, createVertexSelectionForModel(set.put(), model_.get()));
        Holder<ISelectionRows> rows;
        EXPECT_EQ(S_OK, set.queryTo(rows));
        EXPECT_EQ(S_OK, rows->setRow(0, static_cast<std::uint32_t>(flags.size()), flags.data()));
        return set;
    }
    // The model selection set and mirrored into the current selection.
    void select(ISelectionSet* selection)
    {
        ASSERT_EQ(S_OK, postSetVertexSelectionCommand(context_, selection));
        ASSERT_EQ(S_OK, main_->RunPending());
    }
    Bytes current()
    {
        Holder<ISelectionSet> selection;
        if (FAILED(getCurrentModelSelection(selection.put())))
            return {};
        return row(selection.get(), 0);
    }
    // Until nothing is left: each task may post the next.
    void runMainQueue()
    {
        for (int i = 0; i < 8 && main_->HasPending(); ++i)
            ASSERT_EQ(S_OK, main_->RunPending());
    }

    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ITaskExecutor> main_;
    Holder<IComponentItem> item_;
};

TEST_F(VertexSelectionRequestTest, TheCurrentSelectionBecomesTheVertexSelectionWhenTheTaskRuns)
{
    select(vertices({1, 0, 0, 1}).get());
    // The model selection is dropped; the current selection still holds it.
    testing::resetCurrentModelSelection();
    ASSERT_EQ(S_OK, postSelectionRefresh());
    EXPECT_EQ(Bytes{}, current());
    runMainQueue();
    EXPECT_EQ((Bytes{1, 0, 0, 1}), current());
}

TEST_F(VertexSelectionRequestTest, WithoutASelectionTheActiveModelIsSelectedWholeAndNeedsOne)
{
    // No active item: the run fails and posts nothing.
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createVertexSelectionTask(task.put(), holder_.get()));
    EXPECT_EQ(E_FAIL, task->Invoke(0, nullptr));
    EXPECT_FALSE(main_->HasPending());
    ASSERT_EQ(S_OK, context_->setActiveItem(item_.get()));
    ASSERT_EQ(S_OK, postSelectionRefresh(holder_.get()));
    runMainQueue();
    EXPECT_EQ((Bytes{1, 1, 1, 1}), current());
}

// Two requests run in queue order, each reading the selection of its own
// moment: a selection set between them is what the second one takes.
TEST_F(VertexSelectionRequestTest, TwoRequestsRunOneAfterTheOtherInQueueOrder)
{
    ASSERT_EQ(S_OK, context_->setActiveItem(item_.get()));
    ASSERT_EQ(S_OK, postSelectionRefresh(holder_.get()));
    ASSERT_EQ(S_OK, postSetVertexSelectionCommand(context_, vertices({0, 1, 0, 0}).get()));
    ASSERT_EQ(S_OK, postSelectionRefresh(holder_.get()));
    runMainQueue();
    EXPECT_EQ((Bytes{0, 1, 0, 0}), current());
    // Each run is one undo step of its own: undoing the last brings back
    // the selection the first request made.
    ASSERT_EQ(S_OK, main_->Undo());
    EXPECT_EQ((Bytes{1, 1, 1, 1}), current());
}

// Select All of a model named by its id: every element of that model, as
// one undo step, whether or not it is the active one; an id no component
// holds selects nothing.
TEST_F(VertexSelectionRequestTest, SelectAllSelectsEveryElementOfTheNamedModel)
{
    const AppServices services(context_);
    Holder<ITask> task;
    EXPECT_EQ(E_FAIL, createModelPartRef(task.put(), services, GUID{}));
    EXPECT_FALSE(task);
    EXPECT_EQ(E_INVALIDARG,
              createModelPartRef(task.put(), AppServices{}, makeGuid("00000000-0000-0000-0000-000000000001")));

    select(vertices({0, 1, 0, 0}).get());
    ASSERT_EQ(S_OK, createModelPartRef(task.put(), services, makeGuid("7E57AB1E-0000-4000-8000-00000000FFFF")));
    EXPECT_TRUE(FAILED(task->Invoke(0, nullptr)));
    runMainQueue();
    EXPECT_EQ((Bytes{0, 1, 0, 0}), current());

    GUID id{};
    ASSERT_EQ(S_OK, item_->getItemId(&id));
    ASSERT_EQ(S_OK, createModelPartRef(task.put(), services, id));
    ASSERT_EQ(S_OK, task->Invoke(0, nullptr));
    runMainQueue();
    EXPECT_EQ((Bytes{1, 1, 1, 1}), current());
    ASSERT_EQ(S_OK, main_->Undo());
    EXPECT_EQ((Bytes{0, 1, 0, 0}), current());
}

TEST(VertexSelectionRequest, TheTasksNeedAContextAndAModel)
{
    Holder<ITask> task;
    EXPECT_EQ(E_INVALIDARG, createVertexSelectionTask(task.put(), nullptr));
    EXPECT_EQ(E_POINTER, createVertexSelectionTask(nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, postSelectionRefresh(nullptr));
    // An object without the queues and the components: the run fails.
    Holder<IPartLayout> layout;
    ASSERT_EQ(S_OK, createPartLayout(layout.put(), 0, nullptr, GUID{}));
    ASSERT_EQ(S_OK, createVertexSelectionTask(task.put(), layout.get()));
    EXPECT_EQ(E_NOINTERFACE, task->Invoke(0, nullptr));
    EXPECT_EQ(E_FAIL, createSelectAllVerticesTask(task.put(), layout.get(), GUID{}));
    EXPECT_FALSE(task);
}

} // namespace
} // namespace vm
