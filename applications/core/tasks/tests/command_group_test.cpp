/*
 * Checks a command group against children that log each call as a letter and a name: x for
 * execute, t for a plain task's run, u for undo and r for redo. Each test gets a new group, adds
 * children and calls the group's steps directly. Taking the log also empties it, so each
 * comparison covers one step and shows its order and where it stopped.
 */
#include "applications/core/tasks/command_group.h"

#include "applications/core/base/memory.h"
#include "applications/core/tasks/tests/task_test_support.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::EventLog;
using testing::lines;
using testing::LoggingCommand;
using testing::LoggingTask;
using testing::make;

class CommandGroupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(createCommandGroup(group.put(), u"Move points"), S_OK); }

    EventLog log;
    Holder<ICommandGroup> group;
};

TEST_F(CommandGroupTest, EmptyGroupSucceedsAtEveryStep)
{
    EXPECT_EQ(group->Execute(), S_OK);
    EXPECT_EQ(group->Undo(), S_OK);
    EXPECT_EQ(group->Redo(), S_OK);
    EXPECT_EQ(group->GetCount(), 0u);
}

TEST_F(CommandGroupTest, UndoesLastFirstAndRedoesFirstToLast)
{
    auto one = make<LoggingCommand>(log, "1");
    auto plain = make<LoggingTask>(log, "plain");
    auto two = make<LoggingCommand>(log, "2");
    auto three = make<LoggingCommand>(log, "3");
    // The casts give the list a single element type, as the children are of two classes.
    for (ITask* t : {static_cast<ITask*>(one.get()), static_cast<ITask*>(plain.get()),
                     static_cast<ITask*>(two.get()), static_cast<ITask*>(three.get())})
        ASSERT_EQ(group->Add(t), S_OK);
    EXPECT_EQ(group->GetCount(), 4u);

    EXPECT_EQ(group->Execute(), S_OK);
    EXPECT_EQ(log.take(), lines({"x:1", "t:plain", "x:2", "x:3"}));
    EXPECT_EQ(group->Undo(), S_OK);
    // The plain task has no undo, so the group passes over it here and again in Redo.
    EXPECT_EQ(log.take(), lines({"u:3", "u:2", "u:1"}));
    EXPECT_EQ(group->Redo(), S_OK);
    EXPECT_EQ(log.take(), lines({"r:1", "r:2", "r:3"}));
}

TEST_F(CommandGroupTest, FailingChildStopsTheStepAndIsReturned)
{
    auto one = make<LoggingCommand>(log, "1");
    auto two = make<LoggingCommand>(log, "2");
    auto three = make<LoggingCommand>(log, "3");
    group->Add(one.get());
    group->Add(two.get());
    group->Add(three.get());
    two->executeResult = E_ABORT;
    two->undoResult = E_FAIL;
    two->redoResult = E_ACCESSDENIED;
    EXPECT_EQ(group->Execute(), E_ABORT);
    EXPECT_EQ(log.take(), lines({"x:1", "x:2"}));
    // Undo does not depend on how far Execute got: it starts with 3, which never ran, and stops at
    // the failing 2.
    EXPECT_EQ(group->Undo(), E_FAIL);
    EXPECT_EQ(log.take(), lines({"u:3", "u:2"}));
    EXPECT_EQ(group->Redo(), E_ACCESSDENIED);
    EXPECT_EQ(log.take(), lines({"r:1", "r:2"}));
}

TEST_F(CommandGroupTest, ExecuteAnswersTheLastChildsResult)
{
    auto one = make<LoggingTask>(log, "1");
    auto two = make<LoggingTask>(log, "2");
    // S_FALSE is a success code, so the group goes on to the second child, whose S_OK replaces it.
    one->result = S_FALSE;
    group->Add(one.get());
    group->Add(two.get());
    EXPECT_EQ(group->Execute(), S_OK);
    two->result = S_FALSE;
    EXPECT_EQ(group->Execute(), S_FALSE);
}

TEST_F(CommandGroupTest, AddRefusesNullAndKeepsTheCountOnFailure)
{
    auto one = make<LoggingCommand>(log, "1");
    EXPECT_EQ(group->Add(nullptr), E_INVALIDARG);
    EXPECT_EQ(group->GetCount(), 0u);
    {
        // Memory fails only inside this scope, so the same Add can succeed afterwards and show
        // that the refused one left the group usable.
        vm::testing::FailAllocations failing(0);
        EXPECT_EQ(group->Add(one.get()), E_OUTOFMEMORY);
    }
    EXPECT_EQ(group->GetCount(), 0u);
    EXPECT_EQ(group->Add(one.get()), S_OK);
    EXPECT_EQ(group->GetCount(), 1u);
}

TEST_F(CommandGroupTest, AnswersItsThreeInterfacesAndKeepsItsName)
{
    Holder<ITask> asTask;
    Holder<IUndoableCommand> asCommand;
    EXPECT_EQ(group.queryTo(asTask), S_OK);
    EXPECT_EQ(group.queryTo(asCommand), S_OK);
    // Equal addresses mean that the group's ITask is the same base object as its ICommandGroup.
    EXPECT_EQ(static_cast<void*>(asTask.get()), static_cast<void*>(group.get()));

    Holder<IString> name;
    EXPECT_EQ(group->GetName(name.put()), S_OK);
    EXPECT_TRUE(stringEquals(name, u"Move points"));
    EXPECT_EQ(group->GetName(nullptr), E_POINTER);

    Holder<ICommandGroup> unnamed;
    ASSERT_EQ(createCommandGroup(unnamed.put(), nullptr), S_OK);
    EXPECT_EQ(unnamed->GetName(name.put()), E_FAIL);
}

TEST_F(CommandGroupTest, ReleasesItsChildrenWithItself)
{
    auto one = make<LoggingCommand>(log, "1");
    // AddRef followed by Release reads the current count, here before the group takes its
    // reference.
    one->AddRef();
    const std::uint32_t before = one->Release();
    group->Add(one.get());
    group.reset();
    one->AddRef();
    EXPECT_EQ(one->Release(), before);
}

} // namespace
} // namespace vm
