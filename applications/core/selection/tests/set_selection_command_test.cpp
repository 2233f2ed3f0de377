/*
 * Checks the command that puts a new selection into the selection holder, first by calling it
 * directly and then through the task executor. Invoke passes the new selection through the
 * holder's filters and remembers both the former value and the filtered one; Undo and Redo put
 * those back without asking the filters again. The second test posts the command from inside
 * another running command and checks that the executor keeps both as a single history entry.
 */
#include "applications/core/selection/set_selection_command.h"

#include "applications/core/selection/command_tasks.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/testing/fake_application_context.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Hands out a fixed object for every candidate, or fails with `result`.
class FixedFilter final : public ComObject<FixedFilter, ISelectionFilter> {
public:
    // Returns S_OK even when `result` is a failure, since that code is meant for Apply and would
    // otherwise stop the creation. The replacement may be null when `result` fails, because Apply
    // then returns before it uses it.
    HRESULT init(IUnknown* replacement, HRESULT result)
    {
        replacement_.retain(replacement);
        result_ = result;
        return S_OK;
    }
    HRESULT Apply(IUnknown*, IUnknown** out) override
    {
        *out = nullptr;
        if (FAILED(result_))
            return result_;
        return replacement_.copyTo(out);
    }

private:
    Holder<IUnknown> replacement_;
    HRESULT result_ = S_OK;
};

class SetSelectionCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
        fake = static_cast<testing::FakeApplicationContext*>(context.get());
        ASSERT_EQ(createSelectionHolder(holder.put()), S_OK);
        ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
        fake->selectionHolder = holder.get();
        fake->taskExecutor = executor.get();
        ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
    }
    void TearDown() override { registerApplicationContext(nullptr); }

    Holder<IObjectSelection> selectionOf(std::uint32_t cameraId)
    {
        Holder<ICameraSet> set;
        // The helper returns a value, so it can use only the non-fatal EXPECT checks.
        EXPECT_EQ(createSingleIdSet(set.put(), cameraId), S_OK);
        IUnknown* member = set.get();
        Holder<IObjectSelection> selection;
        EXPECT_EQ(createObjectSelection(selection.put(), 1, &member), S_OK);
        return selection;
    }
    Holder<IUnknown> current()
    {
        Holder<IUnknown> value;
        EXPECT_EQ(holder->Get(value.put()), S_OK);
        return value;
    }

    Holder<IApplicationContext> context;
    testing::FakeApplicationContext* fake = nullptr;
    Holder<ISelectionHolder> holder;
    Holder<ITaskExecutor> executor;
};

TEST_F(SetSelectionCommandTest, ExecuteStoresTheFilteredSelectionAndUndoRedoSwapWithoutFilteringAgain)
{
    auto a = selectionOf(1);
    auto b = selectionOf(2);
    auto filtered = selectionOf(3);
    Holder<ISelectionFilter> filter;
    ASSERT_EQ((createObject<ISelectionFilter, FixedFilter>(filter.put(), filtered.get(), S_OK)), S_OK);

    Holder<IUndoableCommand> first, second;
    ASSERT_EQ(createSetSelectionCommand(first.put(), a.get()), S_OK);
    ASSERT_EQ(createSetSelectionCommand(second.put(), b.get()), S_OK);
    // The commands are called directly, without the executor, so the test itself has to undo them
    // in reverse order. `first` runs before the filter is added and stores `a` unchanged; that
    // makes `a` the former value that `second` remembers.
    ASSERT_EQ(first->Invoke(0, nullptr), S_OK);
    ASSERT_EQ(holder->AddFilter(filter.get()), S_OK);
    ASSERT_EQ(second->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(current().get(), static_cast<IUnknown*>(filtered.get()));

    // The filter now refuses everything; neither Undo nor Redo asks it.
    ASSERT_EQ(holder->RemoveFilter(filter.get()), S_OK);
    Holder<ISelectionFilter> refusing;
    ASSERT_EQ((createObject<ISelectionFilter, FixedFilter>(refusing.put(), nullptr, E_ACCESSDENIED)), S_OK);
    ASSERT_EQ(holder->AddFilter(refusing.get()), S_OK);
    // If Undo or Redo went through the filters, they would now fail with E_ACCESSDENIED. Redo must
    // give the filtered object and not `b`, which shows that the command kept the result of the
    // filtering.
    ASSERT_EQ(second->Undo(), S_OK);
    EXPECT_EQ(current().get(), static_cast<IUnknown*>(a.get()));
    ASSERT_EQ(second->Redo(), S_OK);
    EXPECT_EQ(current().get(), static_cast<IUnknown*>(filtered.get()));
    // The first command's undo empties the holder: there was nothing before.
    ASSERT_EQ(first->Undo(), S_OK);
    EXPECT_FALSE(current());

    // A failing filter stops the change and leaves the holder alone.
    Holder<IUndoableCommand> third;
    ASSERT_EQ(createSetSelectionCommand(third.put(), b.get()), S_OK);
    // Invoke must hand on the filter's own error code.
    EXPECT_EQ(third->Invoke(0, nullptr), E_ACCESSDENIED);
    EXPECT_FALSE(current());

    Holder<IString> name;
    ASSERT_EQ(first->GetName(name.put()), S_OK);
    EXPECT_EQ(std::u16string(stringText(name.get())), u"SetSelection");
    EXPECT_EQ(createSetSelectionCommandChecked(third.put(), nullptr), E_INVALIDARG);
}

TEST_F(SetSelectionCommandTest, TheMembersBecomeOneSelectionAndTheCommandNestsInARunningCommand)
{
    Holder<ICameraSet> cameras;
    ASSERT_EQ(createSingleIdSet(cameras.put(), 5), S_OK);
    Holder<IControlPointSet> points;
    ASSERT_EQ(createSingleControlPointSet(points.put(), 9), S_OK);
    IUnknown* members[] = {points.get(), cameras.get()};
    Holder<ITask> task;
    EXPECT_EQ(createSetSelectionCommandChecked(nullptr, 2, members), E_POINTER);
    EXPECT_EQ(createSetSelectionCommandChecked(task.put(), 2, nullptr), E_INVALIDARG);

    // Posted from inside a running command: one history entry for both.
    struct Outer final : UndoableCommandObject<Outer> {
        IUnknown* const* members = nullptr;
        // Runs while the executor is busy with Outer, which is what makes the posted selection
        // command a nested one.
        HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return postSetSelection(2, members); }
        // Undo and Redo do nothing here, so the changes of the holder seen after the executor's
        // Undo and Redo come from the nested command.
        HRESULT Undo() override { return S_OK; }
        HRESULT Redo() override { return S_OK; }
        HRESULT GetName(IString** out) override { return createStaticString(out, u"Outer"); }
    };
    Holder<IUndoableCommand> outer;
    ASSERT_EQ((createObject<IUndoableCommand, Outer>(outer.put())), S_OK);
    // Outer keeps just the pointer and reads the array when RunPending calls Invoke, so the local
    // array has to live until then.
    static_cast<Outer*>(outer.get())->members = members;
    ASSERT_EQ(executor->Submit(outer.get()), S_OK);
    ASSERT_EQ(executor->RunPending(), S_OK);

    Holder<IUnknown> value = current();
    IObjectSelection* selection = borrowInterface<IObjectSelection>(value.get());
    ASSERT_NE(selection, nullptr);
    ASSERT_EQ(selection->Count(), 2u);
    // Membership is checked with Has and not by index, so the order of the members is left open.
    EXPECT_TRUE(selection->Has(points.get()));
    EXPECT_TRUE(selection->Has(cameras.get()));
    ASSERT_EQ(executor->Undo(), S_OK);
    EXPECT_FALSE(current());
    // S_FALSE means that nothing is left to undo: the single Undo before it covered both commands.
    EXPECT_EQ(executor->Undo(), S_FALSE);
    ASSERT_EQ(executor->Redo(), S_OK);
    // Redo brings back the same selection object, not a new one with equal members.
    EXPECT_EQ(current().get(), value.get());
}

} // namespace
} // namespace vm
