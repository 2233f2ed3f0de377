// The request that turns the current selection into the model vertex
// selection when its task runs on the main queue.
#include "applications/app/jobs/model/vertex_selection_request.h"

#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/testing/model_context_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// The square model in a component of a headless context.
using VertexSelectionRequestTest = testing::SquareModelContextTest;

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
