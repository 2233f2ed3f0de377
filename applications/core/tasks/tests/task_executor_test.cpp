/*
 * Drives an executor from createTaskExecutor through its queue, undo history, groups, coalescing
 * and cross-thread use, and checks what happened by comparing log lines. Work handed in with
 * Enqueue or Submit waits until RunPending is called on the test's thread; a Submit made by a
 * running command, on that same thread, runs at once as its child. The test commands and tasks
 * write a prefixed line per call: x for execute, u for undo, r for redo, t for a plain or
 * coalescing task. Taking the log also empties it, so a comparison covers the steps since the last
 * take.
 */
#include "applications/core/tasks/task_executor.h"

#include "applications/core/base/memory.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/tests/task_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::CoalescingTask;
using testing::EventLog;
using testing::lines;
using testing::LoggingCommand;
using testing::LoggingTask;
using testing::make;

class ExecutorTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use the
    // executor without checking it again.
    void SetUp() override { ASSERT_EQ(createTaskExecutor(executor.put()), S_OK); }

    Holder<LoggingCommand> command(const char* name) { return make<LoggingCommand>(log, name); }
    Holder<LoggingTask> task(const char* name) { return make<LoggingTask>(log, name); }
    Holder<CoalescingTask> coalescing(const char* name) { return make<CoalescingTask>(log, name); }

    // History calls live on a second interface of the same executor object, so this asks for it on
    // each call and gives it back on return. It takes the executor's lock, which is why some tests
    // call it from another thread as a probe.
    HRESULT forget(ITask* t)
    {
        Holder<ITaskExecutorHistory> history;
        EXPECT_EQ(executor.queryTo(history), S_OK);
        return history->ForgetTask(t);
    }
    HRESULT undoAndDiscard(ITask* t)
    {
        Holder<ITaskExecutorHistory> history;
        EXPECT_EQ(executor.queryTo(history), S_OK);
        return history->UndoAndDiscard(t);
    }

    // Declared before the executor and so destroyed after it: commands still held by the queue or
    // the history keep a plain pointer to this log.
    EventLog log;
    Holder<ITaskExecutor> executor;
};

// Runs `action` on another thread and reports whether it finished while
// the caller waited. The wait is only a deadline for a deadlock; a sound
// executor lets the action through at once.
bool finishesOnOtherThread(std::function<void()> action, std::thread& thread)
{
    // Shared, so a thread that is still blocked when the caller gives up
    // finishes on a live promise.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The promise and the action are captured by value, so both stay valid even if this function
    // has returned after a timeout. What the action itself refers to must still outlive the
    // thread. The caller gets the thread and has to join it.
    thread = std::thread([done, action] {
        action();
        done->set_value();
    });
    // Does not join here: in a deadlock the other thread can go on only after the caller's
    // callback has returned and the lock is free.
    return finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// The first Submit comes from outside a run and is queued, hence the empty log. The two inside the
// callback run before Submit returns, so "x:a" and "x:b" come before "outer-done". All three
// commands make one history entry: undo calls the parent first and then the children from newest
// to oldest, redo calls the parent and then the children from oldest to newest.
TEST_F(ExecutorTest, NestedCommandsRunAtOnceAndUndoWithTheirParent)
{
    auto outer = command("outer");
    auto a = command("a");
    auto b = command("b");
    outer->onExecute = [&] {
        EXPECT_EQ(executor->GetState(), kExecutorExecuting);
        EXPECT_EQ(executor->Submit(a.get()), S_OK);
        EXPECT_EQ(executor->Submit(b.get()), S_OK);
        log.add("outer-done");
    };
    ASSERT_EQ(executor->Submit(outer.get()), S_OK);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(executor->RunPending(), S_OK);
    EXPECT_EQ(log.take(), lines({"x:outer", "x:a", "x:b", "outer-done"}));

    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(log.take(), lines({"u:outer", "u:b", "u:a"}));
    EXPECT_FALSE(executor->CanUndo());
    EXPECT_EQ(executor->Redo(), S_OK);
    EXPECT_EQ(log.take(), lines({"r:outer", "r:a", "r:b"}));
    // The chain is back in execution order: undo reverts newest first again.
    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(log.take(), lines({"u:outer", "u:b", "u:a"}));
}

// A grandchild does not hang below its parent but joins the top command's single chain. The inner
// command returns first, so the chain is inner, outer although they started as outer, inner. Undo
// walks it backwards (outer, inner) and redo forwards (inner, outer).
TEST_F(ExecutorTest, NestingIsFlatAndEachChildIsRecordedWhenItReturns)
{
    auto top = command("top");
    auto outerChild = command("outer");
    auto innerChild = command("inner");
    top->onExecute = [&] { EXPECT_EQ(executor->Submit(outerChild.get()), S_OK); };
    outerChild->onExecute = [&] { EXPECT_EQ(executor->Submit(innerChild.get()), S_OK); };
    ASSERT_EQ(executor->Enqueue(top.get()), S_OK);
    executor->RunPending();
    EXPECT_EQ(log.take(), lines({"x:top", "x:outer", "x:inner"}));

    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(log.take(), lines({"u:top", "u:outer", "u:inner"}));
    EXPECT_EQ(executor->Redo(), S_OK);
    EXPECT_EQ(log.take(), lines({"r:top", "r:inner", "r:outer"}));
}

// Being inside a run is not enough for immediate execution; the call must also come from the
// running thread. The join inside the callback shows that Submit does not wait for the running
// command. The same RunPending then picks up the queued command, which gets a history entry of its
// own.
TEST_F(ExecutorTest, SubmissionFromAnotherThreadIsQueued)
{
    auto outer = command("outer");
    auto other = command("other");
    outer->onExecute = [&] {
        std::thread thread([&] { EXPECT_EQ(executor->Submit(other.get()), S_OK); });
        thread.join();
        log.add("outer-done");
    };
    executor->Submit(outer.get());
    executor->RunPending();
    EXPECT_EQ(log.take(), lines({"x:outer", "outer-done", "x:other"}));
    // Two separate entries.
    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(log.take(), lines({"u:other"}));
    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(log.take(), lines({"u:outer"}));
}

// The nested Submit returns the command's own failure code, and the outer command still succeeds.
// Its entry then has no child, so undo logs "u:outer" alone.
TEST_F(ExecutorTest, FailedNestedCommandIsNotRecordedAndItsFailureReachesTheCaller)
{
    auto outer = command("outer");
    auto failing = command("failing");
    failing->executeResult = E_ABORT;
    HRESULT seen = S_OK;
    outer->onExecute = [&] { seen = executor->Submit(failing.get()); };
    executor->Submit(outer.get());
    executor->RunPending();
    EXPECT_EQ(seen, E_ABORT);
    log.take();
    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(log.take(), lines({"u:outer"}));
}

// Runs one command more than the limit. With a limit of 128 these are c0 to c128, and recording
// c128 pushes out c0. The 128 undos therefore begin at c128 and end at c1, and one more finds the
// list empty and answers S_FALSE.
TEST_F(ExecutorTest, HistoryKeepsTheNewestEntriesUpToTheLimit)
{
    std::vector<Holder<LoggingCommand>> commands;
    for (std::uint32_t i = 0; i <= kUndoLimit; ++i) {
        commands.push_back(command(("c" + std::to_string(i)).c_str()));
        ASSERT_EQ(executor->Enqueue(commands.back().get()), S_OK);
    }
    executor->RunPending();
    log.take();
    EXPECT_TRUE(executor->CanUndo());
    for (std::uint32_t i = 0; i < kUndoLimit; ++i)
        ASSERT_EQ(executor->Undo(), S_OK) << i;
    EXPECT_EQ(executor->Undo(), S_FALSE);
    const auto undone = log.take();
    ASSERT_EQ(undone.size(), kUndoLimit);
    EXPECT_EQ(undone.front(), "u:c128");
    EXPECT_EQ(undone.back(), "u:c1");
}

// CanUndoNow tells three cases apart: S_FALSE with nothing to undo, E_UNEXPECTED while a command
// runs, S_OK once an entry is recorded. UndoAndDiscard refuses during a run as well, even for the
// command that is running.
TEST_F(ExecutorTest, UndoAndRedoRefuseWhileACommandRunsAndAnswerFalseWhenEmpty)
{
    EXPECT_EQ(executor->Undo(), S_FALSE);
    EXPECT_EQ(executor->Redo(), S_FALSE);
    EXPECT_EQ(CanUndoNow(executor.get()), S_FALSE);

    auto c = command("c");
    c->onExecute = [&] {
        EXPECT_EQ(executor->Undo(), E_UNEXPECTED);
        EXPECT_EQ(executor->Redo(), E_UNEXPECTED);
        EXPECT_EQ(undoAndDiscard(c.get()), E_UNEXPECTED);
        EXPECT_EQ(CanUndoNow(executor.get()), E_UNEXPECTED);
    };
    executor->Enqueue(c.get());
    executor->RunPending();
    EXPECT_EQ(CanUndoNow(executor.get()), S_OK);
}

// The redo list is emptied when the second command runs, since "first" was undone before it.
// Undoing "second" then fills the list again, and the plain task that follows, which makes no
// history entry, must not touch it.
TEST_F(ExecutorTest, ExecutingANewCommandEmptiesTheRedoList)
{
    auto first = command("first");
    auto second = command("second");
    executor->Enqueue(first.get());
    executor->RunPending();
    executor->Undo();
    EXPECT_TRUE(executor->CanRedo());
    executor->Enqueue(second.get());
    executor->RunPending();
    EXPECT_FALSE(executor->CanRedo());
    EXPECT_EQ(executor->Redo(), S_FALSE);
    // A plain task leaves the redo list alone.
    executor->Undo();
    auto plain = task("plain");
    executor->Enqueue(plain.get());
    executor->RunPending();
    EXPECT_TRUE(executor->CanRedo());
}

TEST_F(ExecutorTest, FailingUndoOrRedoIsReturnedAndLeavesTheExecutorIdle)
{
    auto c = command("c");
    auto child1 = command("child1");
    auto child2 = command("child2");
    c->onExecute = [&] {
        executor->Submit(child1.get());
        executor->Submit(child2.get());
    };
    executor->Enqueue(c.get());
    executor->RunPending();
    log.take();

    // The newest child fails to undo: it and the children after it leave
    // the entry, so redo repeats only what was really reverted.
    child2->undoResult = E_FAIL;
    // Undo goes c, child2 and stops at the failure, so child1 is never called. Both children leave
    // the chain while the entry still moves to the redo list, which is why the redo below logs
    // "r:c" alone.
    EXPECT_EQ(executor->Undo(), E_FAIL);
    EXPECT_EQ(executor->GetState(), kExecutorIdle);
    EXPECT_EQ(log.take(), lines({"u:c", "u:child2"}));
    EXPECT_EQ(executor->Redo(), S_OK);
    EXPECT_EQ(log.take(), lines({"r:c"}));

    // The command itself fails: its children stay and the entry stays in
    // the redo list.
    c->undoResult = E_ACCESSDENIED;
    EXPECT_EQ(executor->Undo(), E_ACCESSDENIED);
    EXPECT_EQ(log.take(), lines({"u:c"}));
    c->undoResult = S_OK;
    c->redoResult = E_OUTOFMEMORY;
    // Getting the command's own error here, not S_FALSE, proves that the failed undo had put the
    // entry into the redo list. CanUndo below shows the same for a failed redo: the entry goes
    // back to the undo list.
    EXPECT_EQ(executor->Redo(), E_OUTOFMEMORY);
    EXPECT_EQ(executor->GetState(), kExecutorIdle);
    EXPECT_TRUE(executor->CanUndo());
}

// A new coalescing task replaces the one at the end of the queue. c3 drops c2 and c4 drops c3, but
// c1 has the plain task behind it and is out of reach. The queue that runs is c1, plain, c4.
TEST_F(ExecutorTest, QueuedCoalescingTasksCollapseIntoTheNewest)
{
    auto plain = task("plain");
    auto c1 = coalescing("c1");
    auto c2 = coalescing("c2");
    auto c3 = coalescing("c3");
    auto c4 = coalescing("c4");
    executor->Enqueue(c1.get());
    executor->Enqueue(plain.get()); // stops the collapse here
    executor->Enqueue(c2.get());
    executor->Enqueue(c3.get());
    executor->Enqueue(c4.get());
    executor->RunPending();
    EXPECT_EQ(log.take(), lines({"t:c1", "t:plain", "t:c4"}));
    EXPECT_EQ(c1->dropped, 0);
    EXPECT_EQ(c2->dropped, 1);
    EXPECT_EQ(c3->dropped, 1);
    EXPECT_EQ(c4->dropped, 0);
}

TEST_F(ExecutorTest, DroppedAndCancelledTasksAreCalledWithoutTheExecutorLock)
{
    // Each callback reaches the executor from another thread, as a task
    // posting its work elsewhere would: while the lock is held that thread
    // could not get in.
    auto dropped = coalescing("dropped");
    auto newer = coalescing("newer");
    auto probe = task("probe");
    std::thread helper;
    bool droppedFreely = false;
    // Runs inside the Enqueue of "newer" below. Forgetting a task that was never queued changes
    // nothing but still needs the lock, so it can finish in time only if the executor has let go
    // of the lock before calling OnDropped.
    dropped->onDropped = [&] { droppedFreely = finishesOnOtherThread([&] { forget(probe.get()); }, helper); };
    executor->Enqueue(dropped.get());
    executor->Enqueue(newer.get());
    // Joined after Enqueue has returned, when the lock is free in any case. It must also happen
    // before the thread object is used again below, because assigning to a joinable std::thread
    // ends the program.
    helper.join();
    EXPECT_TRUE(droppedFreely);
    EXPECT_EQ(dropped->dropped, 1);

    auto running = coalescing("running");
    auto replacement = coalescing("replacement");
    bool cancelledFreely = false;
    // Queueing a newer coalescing task while this one runs makes the executor call CancelRunning
    // on it. That call is a request: the running task still ends by itself, and the same
    // RunPending then takes the replacement.
    running->onRun = [&] { EXPECT_EQ(executor->Enqueue(replacement.get()), S_OK); };
    running->onCancel = [&] { cancelledFreely = finishesOnOtherThread([&] { forget(probe.get()); }, helper); };
    executor->RunPending(); // runs "newer"
    executor->Enqueue(running.get());
    executor->RunPending();
    helper.join();
    EXPECT_EQ(running->cancelled, 1);
    EXPECT_TRUE(cancelledFreely);
    EXPECT_EQ(log.take(), lines({"t:newer", "t:running", "t:replacement"}));
}

// While a group is open, submitted commands collect in it and not in the queue, so HasPending
// stays false and RunPending finds nothing. Closing the outer group queues it as one task. The
// group logs nothing itself; undo passes through the nested group in reverse as c, b, a, and a
// single Undo empties the list.
TEST_F(ExecutorTest, GroupsBundleCommandsIntoOneEntry)
{
    EXPECT_EQ(executor->EndGroup(), E_INVALIDARG);

    auto a = command("a");
    auto b = command("b");
    auto c = command("c");
    ASSERT_EQ(executor->BeginGroup(u"outer"), S_OK);
    executor->Submit(a.get());
    ASSERT_EQ(executor->BeginGroup(u"inner"), S_OK);
    executor->Submit(b.get());
    ASSERT_EQ(executor->EndGroup(), S_OK); // becomes one child of "outer"
    executor->Submit(c.get());
    executor->RunPending();
    EXPECT_TRUE(log.take().empty()) << "nothing runs while the group is open";
    EXPECT_FALSE(executor->HasPending());

    ASSERT_EQ(executor->EndGroup(), S_OK);
    EXPECT_TRUE(executor->HasPending());
    executor->RunPending();
    EXPECT_EQ(log.take(), lines({"x:a", "x:b", "x:c"}));
    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(log.take(), lines({"u:c", "u:b", "u:a"}));
    EXPECT_FALSE(executor->CanUndo());
    EXPECT_EQ(executor->Redo(), S_OK);
    EXPECT_EQ(log.take(), lines({"r:a", "r:b", "r:c"}));
}

// Clearing is queued like a task and takes effect in its turn: "before" runs and is recorded, the
// clearing removes it, then "after" is recorded. One Undo succeeds and the second finds nothing.
TEST_F(ExecutorTest, ClearHistoryWaitsForTheTasksQueuedBeforeIt)
{
    auto before = command("before");
    auto after = command("after");
    executor->Enqueue(before.get());
    ASSERT_EQ(executor->ClearHistory(), S_OK);
    executor->Enqueue(after.get());
    EXPECT_FALSE(executor->CanUndo());
    executor->RunPending();
    EXPECT_TRUE(executor->CanUndo());
    log.take();
    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(executor->Undo(), S_FALSE);
    EXPECT_EQ(log.take(), lines({"u:after"}));

    // Also with a group open the clearing goes to the queue, not the group.
    ASSERT_EQ(executor->ClearHistory(), S_OK);
    ASSERT_EQ(executor->BeginGroup(u"g"), S_OK);
    ASSERT_EQ(executor->ClearHistory(), S_OK);
    // The undo above left "after" in the redo list, and it stays there until RunPending reaches
    // the queued clearing.
    EXPECT_TRUE(executor->CanRedo());
    executor->RunPending();
    EXPECT_FALSE(executor->CanRedo());
    EXPECT_EQ(executor->EndGroup(), S_OK);
}

// ForgetTask looks in three places, and the setup puts one task in each: "recorded" in the undo
// list, "undone" in the redo list and "queued" in the queue. "undone" must run last, since Undo
// takes the newest entry. A task found nowhere and a null one both give E_INVALIDARG.
TEST_F(ExecutorTest, ForgetTaskRemovesQueuedAndRecordedEntries)
{
    auto queued = task("queued");
    auto recorded = command("recorded");
    auto undone = command("undone");
    auto stranger = task("stranger");
    EXPECT_EQ(forget(stranger.get()), E_INVALIDARG);
    EXPECT_EQ(forget(nullptr), E_INVALIDARG);

    executor->Enqueue(recorded.get());
    executor->Enqueue(undone.get());
    executor->RunPending();
    executor->Undo();
    executor->Enqueue(queued.get());
    log.take();

    EXPECT_EQ(forget(queued.get()), S_OK);
    EXPECT_FALSE(executor->HasPending());
    EXPECT_EQ(forget(undone.get()), S_OK);
    EXPECT_FALSE(executor->CanRedo());
    EXPECT_EQ(forget(recorded.get()), S_OK);
    EXPECT_FALSE(executor->CanUndo());
    executor->RunPending();
    EXPECT_TRUE(log.take().empty());
}

// One task queued twice counts as two entries, and the drop returns how many it removed, so the
// second call gives 0. A null executor also gives 0.
TEST_F(ExecutorTest, DropPendingLetsQueuedTasksGoUnrunAndKeepsTheHistory)
{
    auto recorded = command("recorded");
    auto queued = task("queued");
    executor->Enqueue(recorded.get());
    executor->RunPending();
    executor->Enqueue(queued.get());
    executor->Enqueue(queued.get());
    log.take();

    EXPECT_EQ(pendingTaskCount(executor.get()), 2u);
    EXPECT_EQ(dropPendingTasks(executor.get()), 2u);
    EXPECT_EQ(dropPendingTasks(executor.get()), 0u);
    EXPECT_EQ(dropPendingTasks(nullptr), 0u);
    EXPECT_FALSE(executor->HasPending());
    EXPECT_TRUE(executor->CanUndo());
    executor->RunPending();
    EXPECT_TRUE(log.take().empty());
    // Only the test's own reference is left.
    queued->AddRef();
    EXPECT_EQ(queued->Release(), 1u);
}

// The entry to discard is the older one, so it is taken from the middle of the history without
// undoing "second". It does not go to the redo list, and one ordinary Undo is left.
TEST_F(ExecutorTest, UndoAndDiscardRevertsOneEntryAndDropsIt)
{
    auto first = command("first");
    auto second = command("second");
    executor->Enqueue(first.get());
    executor->Enqueue(second.get());
    executor->RunPending();
    log.take();
    auto stranger = command("stranger");
    EXPECT_EQ(undoAndDiscard(stranger.get()), E_INVALIDARG);
    EXPECT_EQ(undoAndDiscard(first.get()), S_OK);
    EXPECT_EQ(log.take(), lines({"u:first"}));
    EXPECT_FALSE(executor->CanRedo());
    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(executor->Undo(), S_FALSE);
    EXPECT_EQ(log.take(), lines({"u:second"}));
}

TEST_F(ExecutorTest, EntryForgottenDuringItsOwnUndoIsFreedAfterwards)
{
    auto c = command("c");
    auto child = command("child");
    c->onExecute = [&] { executor->Submit(child.get()); };
    // Joining here works only because the executor does not hold its lock while it calls Undo on a
    // command. The forget succeeds at once, yet the running undo still goes on to the child before
    // the entry is let go.
    c->onUndo = [&] {
        std::thread other([&] { EXPECT_EQ(forget(c.get()), S_OK); });
        other.join();
    };
    // AddRef followed by Release reads the reference count. Taken before the command runs, it is
    // the count without a history entry holding the child.
    child->AddRef();
    const std::uint32_t childBaseline = child->Release();
    executor->Enqueue(c.get());
    executor->RunPending();
    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(log.take(), lines({"x:c", "x:child", "u:c", "u:child"}));
    EXPECT_FALSE(executor->CanRedo());
    EXPECT_EQ(executor->Redo(), S_FALSE);
    // The entry went with its chain: nothing holds the child any more.
    child->AddRef();
    EXPECT_EQ(child->Release(), childBaseline);
    c->onUndo = nullptr;
    c->onExecute = nullptr;
}

// IsBusy(false) asks whether a run is in progress, while IsBusy(true) leaves coalescing tasks out
// of account. Outside a run both are false even with a task queued, which HasPending reports
// instead.
TEST_F(ExecutorTest, IsBusyAnswersFromTheRunAndTheCoalescingOfItsTasks)
{
    auto queued = task("queued");
    executor->Enqueue(queued.get());
    EXPECT_FALSE(executor->IsBusy(false)) << "no run in progress";
    EXPECT_FALSE(executor->IsBusy(true));
    EXPECT_TRUE(executor->HasPending());
    executor->RunPending();
    EXPECT_FALSE(executor->HasPending());

    struct Case {
        const char* name;
        bool plainQueued;
        bool expected;
    };
    const Case cases[] = {
        {"only coalescing work", false, false},
        {"a plain task queued", true, true},
    };
    for (const Case& c : cases) {
        auto running = coalescing("running");
        // Keeps "waiting" from superseding this task while both are queued; otherwise it would be
        // dropped and its callback would not run.
        running->supersedable = false;
        auto waiting = coalescing("waiting");
        waiting->supersedable = false;
        auto plain = task("plain");
        // Starts as the opposite of the expected value, so a callback that never ran fails the
        // check.
        bool busy = !c.expected;
        bool busyAtAll = false;
        bool pending = false;
        running->onRun = [&] {
            busy = executor->IsBusy(true);
            busyAtAll = executor->IsBusy(false);
            pending = executor->HasPending();
        };
        executor->Enqueue(running.get());
        executor->Enqueue(waiting.get());
        if (c.plainQueued)
            executor->Enqueue(plain.get());
        executor->RunPending();
        EXPECT_EQ(busy, c.expected) << c.name;
        EXPECT_TRUE(busyAtAll) << c.name;
        EXPECT_TRUE(pending) << c.name;
        EXPECT_FALSE(executor->IsBusy(false)) << c.name;
    }
}

// The same run gives two answers: true while the plain task runs, false once just the coalescing
// one is left. A result kept from the first call would fail here.
TEST_F(ExecutorTest, IsBusyLooksAgainAfterThePlainTaskThatMadeItTrue)
{
    auto plain = task("plain");
    auto last = coalescing("last");
    bool busyDuringPlain = false;
    bool busyDuringLast = true;
    plain->onRun = [&] { busyDuringPlain = executor->IsBusy(true); };
    last->onRun = [&] { busyDuringLast = executor->IsBusy(true); };
    executor->Enqueue(plain.get());
    executor->Enqueue(last.get());
    executor->RunPending();
    EXPECT_TRUE(busyDuringPlain);
    EXPECT_FALSE(busyDuringLast);
}

// 600 entries are more than twice the 256 that fill the first block in the next test, so order
// must hold across several growths.
TEST_F(ExecutorTest, QueueGrowsPastOneBlockAndRunsInOrder)
{
    std::vector<Holder<LoggingTask>> tasks;
    for (int i = 0; i < 600; ++i) {
        tasks.push_back(task(std::to_string(i).c_str()));
        ASSERT_EQ(executor->Enqueue(tasks.back().get()), S_OK);
    }
    executor->RunPending();
    const auto ran = log.take();
    ASSERT_EQ(ran.size(), 600u);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(ran[i], "t:" + std::to_string(i));
}

// Covers two moments of failure: the first entry of an empty queue, and growth of a full block.
// The tasks are created outside the failing scopes because creating them allocates too.
TEST_F(ExecutorTest, FailedEntryAllocationLeavesTheQueueAsItWas)
{
    auto first = coalescing("first");
    first->supersedable = false;
    {
        vm::testing::FailAllocations failing(0, true);
        EXPECT_EQ(executor->Enqueue(first.get()), E_OUTOFMEMORY);
        EXPECT_EQ(executor->BeginGroup(u"g"), E_OUTOFMEMORY);
    }
    EXPECT_FALSE(executor->HasPending());
    ASSERT_EQ(executor->Enqueue(first.get()), S_OK);

    // Fill the first block, then fail the growth: the superseded task must
    // still be queued.
    std::vector<Holder<LoggingTask>> fillers;
    // The count is exact: "first", 254 fillers and "second" make 256. The next Enqueue then has to
    // allocate before it may drop "second".
    for (int i = 0; i < 254; ++i) {
        fillers.push_back(task("f"));
        executor->Enqueue(fillers.back().get());
    }
    auto newest = coalescing("newest");
    auto second = coalescing("second");
    executor->Enqueue(second.get()); // the 256th entry
    {
        vm::testing::FailAllocations failing(0, true);
        EXPECT_EQ(executor->Enqueue(newest.get()), E_OUTOFMEMORY);
    }
    // Dropping before the allocation had succeeded would lose both requests: the old one gone, the
    // new one refused.
    EXPECT_EQ(second->dropped, 0);
    executor->RunPending();
    const auto ran = log.take();
    ASSERT_EQ(ran.size(), 256u);
    EXPECT_EQ(ran.back(), "t:second");
}

TEST_F(ExecutorTest, NullTasksAreRefused)
{
    EXPECT_EQ(executor->Submit(nullptr), E_INVALIDARG);
    EXPECT_EQ(executor->Enqueue(nullptr), E_INVALIDARG);
    EXPECT_EQ(CanUndoNow(nullptr), E_POINTER);
}

// A modal dialog opened by a task pumps the queue from inside that task.
TEST_F(ExecutorTest, NestedRunTakesTheOtherTasksAndNeverReentersTheRunningOne)
{
    auto opener = task("opener");
    auto b = task("b");
    auto c = task("c");
    // Counts how many calls of the opener are on the stack. Had the nested pump started it again,
    // the deepest value would be 2.
    int depth = 0;
    int deepest = 0;
    int runs = 0;
    // The run depth the panels read: 1 in the opener, 2 in the dialog's
    // pump, 1 again once it closed.
    std::vector<std::uint32_t> runDepths;
    b->onRun = [&] { runDepths.push_back(executor->GetRunDepth()); };
    opener->onRun = [&] {
        deepest = std::max(deepest, ++depth);
        // Posting is limited to the first run; otherwise the second run would post the opener
        // again and RunPending would not come to an end.
        if (++runs == 1) {
            runDepths.push_back(executor->GetRunDepth());
            // The opener is posted again while it runs, between the others.
            ASSERT_EQ(executor->Enqueue(b.get()), S_OK);
            ASSERT_EQ(executor->Enqueue(opener.get()), S_OK);
            ASSERT_EQ(executor->Enqueue(c.get()), S_OK);
            log.add("dialog");
            EXPECT_EQ(executor->RunPending(), S_OK);
            log.add("closed");
            runDepths.push_back(executor->GetRunDepth());
            // The dialog's pump left the opener's run as it found it.
            EXPECT_TRUE(executor->IsBusy(false));
            // The one task left is the opener's second posting, which the nested pump passed over
            // to run b and c.
            EXPECT_EQ(pendingTaskCount(executor.get()), 1u);
        }
        --depth;
    };
    ASSERT_EQ(executor->Enqueue(opener.get()), S_OK);
    EXPECT_EQ(executor->RunPending(), S_OK);
    // The second posting waits for the first run to end, then runs alone.
    EXPECT_EQ(log.take(), lines({"t:opener", "dialog", "t:b", "t:c", "closed", "t:opener"}));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(runDepths, (std::vector<std::uint32_t>{1, 2, 1}));
    EXPECT_EQ(executor->GetRunDepth(), 0u);
    EXPECT_FALSE(executor->IsBusy(false));
    EXPECT_FALSE(executor->HasPending());
}

// A command run by a nested RunPending is not a child of the command around it, unlike one given
// to Submit. The history is outer, inner by start time, so the first Undo reverts "inner" although
// "outer" finished later.
TEST_F(ExecutorTest, CommandsOfANestedRunKeepTheirOwnHistoryEntries)
{
    auto outer = command("outer");
    auto inner = command("inner");
    auto late = command("late");
    outer->onExecute = [&] {
        ASSERT_EQ(executor->Enqueue(inner.get()), S_OK);
        EXPECT_EQ(executor->RunPending(), S_OK);
        // Still executing: what the outer command submits now is its child.
        EXPECT_EQ(executor->GetState(), kExecutorExecuting);
        EXPECT_EQ(executor->Submit(late.get()), S_OK);
    };
    ASSERT_EQ(executor->Enqueue(outer.get()), S_OK);
    EXPECT_EQ(executor->RunPending(), S_OK);
    EXPECT_EQ(log.take(), lines({"x:outer", "x:inner", "x:late"}));
    EXPECT_EQ(executor->GetState(), kExecutorIdle);

    // Entries stand in the order the commands started; the late child went
    // to the outer command, not to the newer inner one.
    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(log.take(), lines({"u:inner"}));
    EXPECT_EQ(executor->Undo(), S_OK);
    EXPECT_EQ(log.take(), lines({"u:outer", "u:late"}));
    EXPECT_FALSE(executor->CanUndo());
}

// The opener's thread waits for the other thread's Submit, so the executor must not hold its lock
// while a task runs. The loop count is a bound that turns a lost task into a failed check, not a
// hang.
TEST_F(ExecutorTest, NestedRunTakesWorkPostedFromAnotherThreadWithoutDeadlock)
{
    auto opener = task("opener");
    auto posted = task("posted");
    std::atomic<bool> postedRan{false};
    posted->onRun = [&] { postedRan = true; };
    opener->onRun = [&] {
        std::thread poster;
        ASSERT_TRUE(finishesOnOtherThread([&] { EXPECT_EQ(executor->Submit(posted.get()), S_OK); }, poster));
        poster.join();
        // The dialog's loop pumps until the posted work has come through.
        for (int i = 0; i < 1000 && !postedRan; ++i)
            EXPECT_EQ(executor->RunPending(), S_OK);
        EXPECT_TRUE(postedRan);
    };
    ASSERT_EQ(executor->Enqueue(opener.get()), S_OK);
    EXPECT_EQ(executor->RunPending(), S_OK);
    EXPECT_EQ(log.take(), lines({"t:opener", "t:posted"}));
}

// ---------------------------------------------------------------------------
// Several threads at once (run repeatedly under ThreadSanitizer).

TEST(ExecutorThreads, TasksFromManyThreadsAllRunOnTheOwnerThread)
{
    Holder<ITaskExecutor> executor;
    ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
    EventLog log;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    const auto owner = std::this_thread::get_id();
    std::atomic<int> ran{0};
    std::atomic<bool> wrongThread{false};
    std::atomic<int> producersDone{0};

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                auto task = make<LoggingTask>(log, "t");
                // The local holder goes away at the end of this pass, so from then on the queue
                // keeps the task alive. The callback refers to variables of the test body, which
                // outlive the producers and the runs.
                task->onRun = [&] {
                    if (std::this_thread::get_id() != owner)
                        wrongThread = true;
                    ++ran;
                };
                EXPECT_EQ(executor->Submit(task.get()), S_OK);
                (void)executor->IsBusy(true);
                (void)executor->GetState();
                (void)executor->CanUndo();
                // True at 0, 50, 100 and 150, so each producer mixes four clearings into its 200
                // tasks.
                if (i % 50 == 0) {
                    EXPECT_EQ(executor->ClearHistory(), S_OK);
                }
            }
            ++producersDone;
        });
    }
    // A producer counts itself done after its last Submit, so once all four are counted nothing
    // more can arrive and an empty queue is final. The total is then 4 * 200 = 800 runs.
    while (producersDone.load() < kThreads || executor->HasPending())
        executor->RunPending();
    for (auto& p : producers)
        p.join();
    executor->RunPending();
    EXPECT_EQ(ran.load(), kThreads * kPerThread);
    EXPECT_FALSE(wrongThread.load());
}

TEST(ExecutorThreads, CommandsAndForgettingRaceSafely)
{
    Holder<ITaskExecutor> executor;
    ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
    Holder<ITaskExecutorHistory> history;
    ASSERT_EQ(executor.queryTo(history), S_OK);
    EventLog log;
    std::vector<Holder<LoggingCommand>> commands;
    // Filled before the forgetter starts, so the vector does not change while that thread reads
    // it.
    for (int i = 0; i < 64; ++i)
        commands.push_back(make<LoggingCommand>(log, "c"));

    std::atomic<bool> stop{false};
    // Forgets commands while they may be queued, running, undoable or redoable. The result is
    // ignored because E_INVALIDARG is normal here: the command may be in none of the lists at that
    // moment.
    std::thread forgetter([&] {
        int i = 0;
        while (!stop.load()) {
            history->ForgetTask(commands[i % commands.size()].get());
            ++i;
        }
    });
    for (int round = 0; round < 20; ++round) {
        for (auto& c : commands)
            executor->Enqueue(c.get());
        executor->RunPending();
        // Ends because each successful Undo moves an entry off the undo list, and nothing adds to
        // it meanwhile. The redo loop below ends in the same way.
        while (executor->Undo() == S_OK) {
        }
        while (executor->Redo() == S_OK) {
        }
    }
    // Must be set before the join, as the forgetter loops until it sees it.
    stop = true;
    forgetter.join();
    EXPECT_EQ(executor->GetState(), kExecutorIdle);
}

} // namespace
} // namespace vm
