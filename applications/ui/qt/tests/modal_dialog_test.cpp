// The modal dialog base keeps the application running: its pump runs the
// main queue while the dialog has the loop, also when the task that opened
// the dialog is itself running on that queue.
#include "applications/ui/qt/modal_dialog.h"

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <QMetaObject>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

// A context whose pump runs one queue and whose broadcast is recorded.
class PumpingContext final : public ComObject<PumpingContext, IApplicationContext, IAppEvents> {
public:
    HRESULT init(ITaskExecutor* queue)
    {
        queue_.retain(queue);
        return S_OK;
    }
    HRESULT pumpApplication() override
    {
        ++pumps;
        return queue_->RunPending();
    }
    HRESULT shutdownApplicationContext() override { return S_OK; }
    HRESULT getTaskExecutor(ITaskExecutor** out) override
    {
        queue_->AddRef();
        *out = queue_.get();
        return S_OK;
    }
    HRESULT getObjectCache(IObjectCache**) override { return E_FAIL; }
    HRESULT getEntityTypeRegistry(IEntityTypeRegistry**) override { return E_FAIL; }
    std::uint32_t getMainThreadId() override { return 0; }

    HRESULT dispatchAppEvent(std::uint32_t code, void* data) override
    {
        broadcastAppEvent(code, data);
        return S_OK;
    }
    void broadcastAppEvent(std::uint32_t code, void*) override
    {
        events.push_back(code);
        if (onEvent)
            onEvent(code);
    }
    HRESULT addAppEventListener(IAppEventListener*) override { return S_OK; }
    HRESULT removeAppEventListener(IAppEventListener*) override { return S_OK; }

    int pumps = 0;
    std::vector<std::uint32_t> events;
    std::function<void(std::uint32_t)> onEvent;

private:
    Holder<ITaskExecutor> queue_;
};

class FunctionTask final : public ComObject<FunctionTask, ITask> {
public:
    HRESULT init(std::function<void()> run)
    {
        run_ = std::move(run);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        run_();
        return S_OK;
    }

private:
    std::function<void()> run_;
};

Holder<ITask> makeTask(std::function<void()> run)
{
    Holder<ITask> task;
    EXPECT_EQ((createObject<ITask, FunctionTask>(task.put(), std::move(run))), S_OK);
    return task;
}

class ModalDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        ASSERT_EQ(createTaskExecutor(queue.put()), S_OK);
        ASSERT_EQ((createObject<PumpingContext, PumpingContext>(context.put(), queue.get())), S_OK);
        ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
    }
    void TearDown() override { (void)registerApplicationContext(nullptr); }

    // Runs `step` inside the dialog's modal loop, once the loop has started.
    static void inLoop(VeldmarkModalDialog& dialog, std::function<void()> step)
    {
        QMetaObject::invokeMethod(&dialog, std::move(step), Qt::QueuedConnection);
    }

    Holder<ITaskExecutor> queue;
    Holder<PumpingContext> context;
    ManualTimerHost timers;
    std::vector<std::string> log;
};

TEST_F(ModalDialogTest, TimerPumpsTheMainQueueWhileTheDialogIsOpen)
{
    VeldmarkModalDialog dialog(nullptr, &timers);
    Holder<ITask> posted = makeTask([&] { log.push_back("posted"); });
    inLoop(dialog, [&] {
        ASSERT_EQ(queue->Enqueue(posted.get()), S_OK);
        EXPECT_EQ(timers.advance(kModalPumpIntervalMs - 1), 0u);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(timers.advance(1), 1u);
        EXPECT_EQ(log, std::vector<std::string>{"posted"});
        dialog.accept();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // Closed, the dialog's timer has gone with it.
    EXPECT_EQ(timers.activeTimers(), 0u);
    const int pumps = context->pumps;
    timers.advance(100);
    EXPECT_EQ(context->pumps, pumps);
}

TEST_F(ModalDialogTest, EndOfAnEventBatchAnnouncesIdleThenPumps)
{
    VeldmarkModalDialog dialog(nullptr, &timers);
    Holder<ITask> posted = makeTask([&] { log.push_back("posted"); });
    ASSERT_EQ(queue->Enqueue(posted.get()), S_OK);
    // The loop runs out of events only after the dialog is up; the idle
    // announcement closes it, so the run ends only when it came.
    context->onEvent = [&](std::uint32_t code) {
        if (code == kAppEventModalIdle)
            inLoop(dialog, [&] { dialog.reject(); });
    };
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    ASSERT_FALSE(context->events.empty());
    EXPECT_EQ(context->events.front(), kAppEventModalIdle);
    EXPECT_EQ(log, std::vector<std::string>{"posted"});
    EXPECT_FALSE(dialog.continueModal());
}

// A task on the main queue opens the dialog while more tasks are queued,
// itself among them: the dialog's pump runs the others once, never the
// opener, and the queue is free again when the dialog closes.
TEST_F(ModalDialogTest, DialogOpenedByAQueuedTaskRunsTheOtherTasksOnly)
{
    VeldmarkModalDialog dialog(nullptr, &timers);
    int openerRuns = 0;
    bool inside = false;
    Holder<ITask> opener;
    Holder<ITask> other = makeTask([&] { log.push_back("other"); });
    opener = makeTask([&] {
        log.push_back(inside ? "opener re-entered" : "opener");
        if (++openerRuns > 1)
            return;
        ASSERT_EQ(queue->Enqueue(opener.get()), S_OK);
        ASSERT_EQ(queue->Enqueue(other.get()), S_OK);
        inside = true;
        inLoop(dialog, [&] {
            timers.advance(kModalPumpIntervalMs);
            timers.advance(kModalPumpIntervalMs);
            EXPECT_TRUE(dialog.continueModal());
            dialog.accept();
        });
        (void)dialog.exec();
        inside = false;
        log.push_back("closed");
    });
    ASSERT_EQ(queue->Enqueue(opener.get()), S_OK);
    ASSERT_EQ(queue->RunPending(), S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"opener", "other", "closed", "opener"}));
    EXPECT_FALSE(queue->HasPending());
    EXPECT_FALSE(queue->IsBusy(false));
}

TEST_F(ModalDialogTest, WithoutAContextTheDialogOnlyShows)
{
    ASSERT_EQ(registerApplicationContext(nullptr), S_OK);
    VeldmarkModalDialog dialog(nullptr, &timers);
    inLoop(dialog, [&] {
        timers.advance(kModalPumpIntervalMs);
        dialog.onIdle();
        dialog.accept();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(context->pumps, 0);
    EXPECT_TRUE(context->events.empty());
}

} // namespace
} // namespace vm
