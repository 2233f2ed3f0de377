/*
 * Drives a countdown by hand: the fixture's timer host moves time only when a test advances it,
 * the event recorder keeps what was sent, and queued work waits until a test runs the main queue.
 * That lets the tests tell what happens inside a tick from what is posted for later. The last test
 * wraps a logging command and reads the order of calls back from one string.
 */
#include "applications/ui/notices/undo_countdown.h"

#include "applications/ui/notices/tests/notices_test_support.h"
#include "applications/ui/tree/testing/test_tree_items.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using testing::PostedQueues;
using testing::RecordingEvents;

struct CountdownTest : ::testing::Test {
    // Members are destroyed in reverse order, so the countdown goes first, while the host, queues,
    // events and item it borrows still exist. Keep it declared last.
    ManualTimerHost host;
    Holder<PostedQueues> queues = Holder<PostedQueues>::adopt(new PostedQueues);
    Holder<RecordingEvents> events = Holder<RecordingEvents>::adopt(new RecordingEvents);
    Holder<ITreeItem> item;
    Holder<IUndoCountdown> countdown;

    void SetUp() override
    {
        // The adopting holder adds no reference of its own, so this one is what it later gives
        // back.
        queues->AddRef();
        events->AddRef();
        ASSERT_EQ((createObject<ITreeItem, testing::TestTreeItem>(item.put())), S_OK);
        ASSERT_EQ(createWindowTimer(countdown.put(), item.get(), {&host, events.get(), queues.get()}), S_OK);
    }
    bool ownerHot() const { return (item->getFlags() & kTreeItemHot) != 0; }
};

TEST_F(CountdownTest, CountsThreeTwoOneThenDispatchesTheEndFromTheMainQueue)
{
    // With no count running the label is the base itself, 61190 + 0.
    EXPECT_EQ(countdown->getCountdownLabelId(), 61190u);
    ASSERT_EQ(countdown->startCountdown(nullptr), S_OK);
    EXPECT_TRUE(ownerHot());
    EXPECT_EQ(countdown->getCountdownLabelId(), 61193u);

    // One millisecond short of the interval nothing may be sent; the next one completes the first
    // tick and takes the count from 3 to 2.
    host.advance(999);
    EXPECT_TRUE(events->events.empty());
    host.advance(1);
    EXPECT_EQ(countdown->getCountdownLabelId(), 61192u);
    host.advance(1000);
    EXPECT_EQ(countdown->getCountdownLabelId(), 61191u);
    // The ticks at 1000 and 2000 ms sent one broadcast each.
    ASSERT_EQ(events->events.size(), 2u);
    EXPECT_EQ(events->events[0].code, kAppEventCountdownTick);
    EXPECT_FALSE(events->events[1].dispatched);

    // The third tick finds the count at 1, so it stops the timer and sends no tick event.
    host.advance(1000);
    EXPECT_FALSE(countdown->isCountingDown());
    EXPECT_EQ(host.activeTimers(), 0u);
    // The end is not broadcast inside the tick: it waits for the main queue.
    EXPECT_EQ(events->events.size(), 2u);
    EXPECT_EQ(queues->runMain(), 1u);
    ASSERT_EQ(events->events.size(), 3u);
    EXPECT_EQ(events->events[2].code, kAppEventCountdownFinished);
    EXPECT_TRUE(events->events[2].dispatched);
    // Five more intervals pass without an event, which shows that the timer is gone and the end is
    // sent once.
    host.advance(5000);
    EXPECT_EQ(events->events.size(), 3u);
}

TEST_F(CountdownTest, StoppingClearsTheOwnerUnlessDetached)
{
    ASSERT_EQ(countdown->startCountdown(nullptr), S_OK);
    EXPECT_EQ(countdown->stopCountdown(), S_OK);
    EXPECT_FALSE(ownerHot());
    EXPECT_EQ(countdown->stopCountdown(), S_FALSE);

    ASSERT_EQ(countdown->startCountdown(nullptr), S_OK);
    // Detaching clears the flag but leaves the count running, which is why the later stop still
    // returns S_OK and not S_FALSE.
    EXPECT_EQ(countdown->detachCountdownOwner(), S_OK);
    EXPECT_FALSE(ownerHot());
    // The flag is set again by hand as a marker: had the stop still reached the owner, it would be
    // cleared.
    item->setHot(true);
    EXPECT_EQ(countdown->stopCountdown(), S_OK);
    EXPECT_TRUE(ownerHot());
}

TEST_F(CountdownTest, StopAndRunSubmitsTheKeptTaskToTheMainQueue)
{
    Holder<testing::FakeAction> action = Holder<testing::FakeAction>::adopt(new testing::FakeAction);
    action->AddRef();
    // No start has supplied a task yet, so there is nothing to post.
    EXPECT_EQ(countdown->stopAndRunCountdownAction(), S_FALSE);
    ASSERT_EQ(countdown->startCountdown(static_cast<ITask*>(action.get())), S_OK);
    EXPECT_EQ(countdown->stopAndRunCountdownAction(), S_OK);
    EXPECT_FALSE(countdown->isCountingDown());
    // The task is only posted at this point; it runs when the main queue does.
    EXPECT_EQ(action->runs, 0);
    queues->runMain();
    EXPECT_EQ(action->runs, 1);
    // A tree item does not answer ITask, so the query fails and nothing is posted.
    EXPECT_EQ(countdown->runCountdownAction(item.get()), E_NOINTERFACE);
}

// Appends one word per call to a string owned by the test. Both pointers are borrowed and used
// unchecked, so they must be set before the first call.
class StepCommand final : public UndoableCommandObject<StepCommand> {
public:
    std::string* log = nullptr;
    IUndoCountdown* countdown = nullptr;
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return note("execute"); }
    // Samples the countdown at the moment of the call, so the log shows whether it was stopped
    // before or after the inner Undo.
    HRESULT Undo() override { return note(countdown->isCountingDown() ? "undo-while-counting" : "undo"); }
    HRESULT Redo() override { return note("redo"); }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"Delete"); }

private:
    HRESULT note(const char* step)
    {
        *log += step;
        *log += ';';
        return S_OK;
    }
};

TEST_F(CountdownTest, TheCommandPassesThroughAndItsUndoStopsTheCountdownFirst)
{
    std::string log;
    auto* inner = new StepCommand;
    inner->log = &log;
    inner->countdown = countdown.get();
    Holder<IUndoableCommand> wrapped(inner);
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createCountdownCommand(command.put(), wrapped.get(), countdown.get()), S_OK);
    EXPECT_EQ(createCountdownCommand(nullptr, wrapped.get(), countdown.get()), E_POINTER);
    EXPECT_EQ(createCountdownCommand(command.put(), nullptr, countdown.get()), E_INVALIDARG);
    // Creates the wrapper anew, so the rest does not depend on what the failed call left in the
    // holder.
    ASSERT_EQ(createCountdownCommand(command.put(), wrapped.get(), countdown.get()), S_OK);

    Holder<ICountdownCommand> own;
    Holder<ITask> task;
    ASSERT_EQ(command.queryTo(own), S_OK);
    ASSERT_EQ(command.queryTo(task), S_OK);
    EXPECT_EQ(own->countdown(), countdown.get());

    EXPECT_EQ(task->Invoke(0, nullptr), S_OK);
    ASSERT_EQ(countdown->startCountdown(nullptr), S_OK);
    // The count is running here; if the wrapper undid first and stopped second, the log would read
    // undo-while-counting.
    EXPECT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(command->Redo(), S_OK);
    EXPECT_EQ(log, "execute;undo;redo;");
    StringHolder name;
    ASSERT_EQ(command->GetName(name.put()), S_OK);
    EXPECT_EQ(std::u16string(stringText(name)), u"Delete");
}

} // namespace
} // namespace vm
