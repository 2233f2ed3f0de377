// The actions of notifications: what they tell the panel of their state,
// the wrapper that removes its notification once its action succeeded, and
// a state changing on the action's thread while the panel asks for it.
#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/context/notification_action_state.h"
#include "applications/app/context/notification_posting.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vm {
namespace {

// A centre that only records the ids it was asked to remove.
class RemovalRecorder final : public ComObject<RemovalRecorder, INotificationCenter> {
public:
    HRESULT addNotification(std::int32_t, IString*, IString*, std::uint32_t, ITask*, IString*, std::int32_t,
                            const GUID&) override
    {
        return S_OK;
    }
    HRESULT removeNotification(const GUID& id) override
    {
        // The list is guarded because the fixture's removed() reads it under the same lock,
        // whichever thread the removal arrives on.
        std::lock_guard<std::mutex> guard(lock);
        removed.push_back(id);
        return S_OK;
    }
    HRESULT runNotificationAction(const GUID&) override { return E_FAIL; }
    HRESULT removeNotificationsLikeAction(IUnknown*) override { return S_FALSE; }
    HRESULT clearNotifications() override { return S_OK; }
    HRESULT saveNotifications(IStream*) override { return E_NOTIMPL; }
    HRESULT loadNotifications(IStream*) override { return E_NOTIMPL; }

    std::mutex lock;
    std::vector<GUID> removed;
};

struct RecorderServices final : ShellService {
    // Hands the caller a reference of its own while the member keeps the centre alive, so the test
    // can still read the recorded ids.
    HRESULT createNotificationCenter(INotificationCenter** out) override
    {
        *out = Holder<INotificationCenter>(centre.get()).detach();
        return S_OK;
    }
    Holder<RemovalRecorder> centre{new RemovalRecorder};
};

// An action that tells its state; its run is a body the test gives.
class StatefulAction final : public ComObject<StatefulAction, ITask, INotificationAction> {
public:
    // A body, when set, decides the result and gets the state to change; otherwise the run returns
    // the preset result and leaves the state alone.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return body ? body(state) : result; }
    bool isActionChecked() override { return state.checked(); }
    bool isActionEnabled() override { return state.enabled(); }
    bool isActionRunning() override { return state.running(); }
    bool isActionValid() override { return state.valid(); }

    // Read by the isAction calls and written by the body, possibly on two threads at once. This
    // class adds no lock, so the state object has to do its own synchronising.
    NotificationActionState state;
    HRESULT result = S_OK;
    std::function<HRESULT(NotificationActionState&)> body;
};

// Implements ITask but not INotificationAction, so there is no state to ask for and the defaults
// must stand in.
class PlainAction final : public ComObject<PlainAction, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
};

class NotificationActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.log = &log;
        options.services = ContextServices::of(services);
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        // Borrowed from the holder, which owns the context; it stays null when creation fails, and
        // TearDown checks for that.
        context = static_cast<ApplicationContext*>(holder.get());
    }
    void TearDown() override
    {
        if (context)
            context->shutdownApplicationContext();
    }
    // The answers start as the opposite of the defaults in each of the four fields, so a call that
    // wrote nothing could not pass for one that gave the defaults.
    NotificationActionAnswers answersOf(ITask* action)
    {
        NotificationActionAnswers answers{true, false, true, false};
        EXPECT_TRUE(askNotificationAction(action, &answers));
        return answers;
    }
    // Returns a copy made under the lock, so a test can compare it while the centre goes on
    // recording.
    std::vector<GUID> removed()
    {
        std::lock_guard<std::mutex> guard(services.centre->lock);
        return services.centre->removed;
    }

    // The options point at the log and the services. Both are declared before the holder and are
    // therefore destroyed after it has let go of the context.
    MemoryContextLog log;
    RecorderServices services;
    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
    const GUID id{0x1234, 5, 6, {7}};
};

// Asks actions directly and through the wrapper. The wrapper has to give the same answers as what
// it wraps, whether those are defaults or a state of its own.
TEST_F(NotificationActionsTest, ActionsTellTheirStateAndTheWrapperTellsTheWrappedOnes)
{
    const NotificationActionAnswers defaults{false, true, false, true};
    NotificationActionAnswers answers{true, false, true, false};
    // A null action is answered with false, yet the defaults are still written over the preset
    // values.
    EXPECT_FALSE(askNotificationAction(nullptr, &answers));
    EXPECT_EQ(answers, defaults);

    Holder<ITask> reset;
    ASSERT_EQ(createResetAnswerAction(reset.put(), u"DSTA-key"), S_OK);
    EXPECT_EQ(answersOf(reset.get()), defaults);
    EXPECT_EQ(createResetAnswerAction(nullptr, u"DSTA-key"), E_POINTER);

    Holder<ITask> plain(new PlainAction);
    Holder<StatefulAction> stateful(new StatefulAction);
    // Differs from the defaults in each field, so the wrapper cannot get it right by falling back
    // to them.
    const NotificationActionAnswers odd{true, false, true, false};
    stateful->state.set(odd);
    const struct {
        const char* name;
        ITask* wrapped;
        NotificationActionAnswers expected;
    } cases[] = {
        {"an action without a state", plain.get(), defaults},
        {"the answer reset", reset.get(), defaults},
        {"an action with a state", stateful.get(), odd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<ITask> wrapper;
        ASSERT_EQ(createNotificationActionWrapper(wrapper.put(), context, c.wrapped, id), S_OK);
        EXPECT_EQ(answersOf(wrapper.get()), c.expected);
    }
    Holder<ITask> none;
    // A wrapper needs something to run, so a null action is refused when the wrapper is made and
    // not at its first run.
    EXPECT_EQ(createNotificationActionWrapper(none.put(), context, nullptr, id), E_INVALIDARG);
}

// Two runs of one wrapper: the failure comes first and must leave nothing queued, otherwise the
// removal would already show before the second run.
TEST_F(NotificationActionsTest, TheWrapperRemovesItsNotificationOnlyAfterASuccess)
{
    Holder<StatefulAction> action(new StatefulAction);
    Holder<ITask> wrapper;
    ASSERT_EQ(createNotificationActionWrapper(wrapper.put(), context, action.get(), id), S_OK);
    action->result = E_ACCESSDENIED;
    EXPECT_EQ(wrapper->Invoke(0, nullptr), E_ACCESSDENIED);
    // The pump matters here: a removal queued by mistake would stay unseen without it.
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_TRUE(removed().empty()) << "a failed action leaves its notification";

    // S_FALSE is a success code, so the notification goes. The wrapper then returns the result of
    // posting the removal, which is why S_OK comes back and not S_FALSE.
    action->result = S_FALSE;
    EXPECT_EQ(wrapper->Invoke(0, nullptr), S_OK) << "the removal's submission";
    EXPECT_TRUE(removed().empty()) << "removed on the main queue, after the action";
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(removed(), std::vector<GUID>{id});
}

// Threads: run under ThreadSanitizer in CI. The action runs on a worker
// and changes its state all along, while this thread asks the wrapper for
// it as the panel does, until the worker is done.
TEST_F(NotificationActionsTest, TheStateChangesOnTheActionsThreadWhileThePanelAsks)
{
    Holder<StatefulAction> action(new StatefulAction);
    Event started(true);
    Event done(true);
    action->body = [&](NotificationActionState& state) {
        state.setRunning(true);
        state.setEnabled(false);
        // Set after the first two changes, so once the main thread wakes, the action has begun and
        // there is a state in motion to ask for.
        started.set();
        // The two remainders give the flags different rhythms: checked flips on each turn, while
        // enabled is true on one turn in three.
        for (int i = 0; i < 2000; ++i) {
            state.setChecked(i % 2 == 0);
            state.setEnabled(i % 3 == 0);
        }
        // Fixes the state that the checks after the join rely on, whatever the loop left behind.
        state.setChecked(true);
        state.setEnabled(true);
        state.setRunning(false);
        return S_OK;
    };
    Holder<ITask> wrapper;
    ASSERT_EQ(createNotificationActionWrapper(wrapper.put(), context, action.get(), id), S_OK);
    std::atomic<HRESULT> result{E_FAIL};
    std::thread worker([&] {
        result = wrapper->Invoke(0, nullptr);
        done.set();
    });
    // Waits up to 60 seconds, so a worker that does not start ends the wait with a failure and
    // does not hang the run.
    ASSERT_EQ(started.wait(60000), WaitResult::Signalled);
    auto* state = borrowInterface<INotificationAction>(wrapper.get());
    ASSERT_NE(state, nullptr);
    int polls = 0;
    // A do loop asks at least once, even if the worker has finished by then. The wait of 0 merely
    // looks at the event and returns.
    do {
        (void)state->isActionRunning();
        (void)state->isActionEnabled();
        (void)state->isActionChecked();
        ++polls;
    } while (done.wait(0) != WaitResult::Signalled);
    // Joined before the final state and the result are read, so nothing is changing any more.
    worker.join();
    EXPECT_GT(polls, 0);
    EXPECT_EQ(result.load(), S_OK);
    EXPECT_FALSE(state->isActionRunning());
    EXPECT_TRUE(state->isActionEnabled());
    EXPECT_TRUE(state->isActionChecked());
    // The wrapper ran on the worker, but the removal it posted waits for this pump on the main
    // thread.
    ASSERT_EQ(context->pumpApplication(), S_OK);
    EXPECT_EQ(removed(), std::vector<GUID>{id});
}

TEST_F(NotificationActionsTest, TheRemovalTaskRemovesItsNotificationOnTheMainQueue)
{
    ASSERT_EQ(postNotificationRemoval(context, id), S_OK);
    EXPECT_TRUE(removed().empty()) << "nothing before the main queue runs";
    (void)context->pumpApplication();
    ASSERT_EQ(removed().size(), 1u);
    EXPECT_EQ(std::memcmp(&removed().front(), &id, sizeof id), 0);
    Holder<ITask> task;
    // Empty services have no queue to post to and no centre to ask. Both the task's creation and
    // the posting refuse them with E_UNEXPECTED.
    EXPECT_EQ(createNotificationRemovalTask(task.put(), AppServices{}, id), E_UNEXPECTED);
    EXPECT_EQ(postNotificationRemoval(AppServices{}, id), E_UNEXPECTED);
}

} // namespace
} // namespace vm
