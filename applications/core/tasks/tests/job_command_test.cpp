#include "applications/core/tasks/job_command.h"

#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/project_modified_command.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/core/tasks/task_queues.h"
#include "applications/core/tasks/tests/task_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::EventLog;

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Records the calls a job makes on its progress sink.
class RecordingSink final : public ComObject<RecordingSink, IProgressReportCallback> {
public:
    HRESULT init(EventLog* log)
    {
        log_ = log;
        return S_OK;
    }
    void BeginStage(std::uint32_t code, float weight) override
    {
        log_->add("begin " + hex(code) + " " + std::to_string(static_cast<int>(weight * 100)));
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT outcome, std::int32_t*) override
    {
        log_->add("end " + hex(static_cast<std::uint32_t>(outcome)));
    }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }

private:
    EventLog* log_ = nullptr;
};

// A context with the three queues: the main and background queues run on
// the test thread when it pumps; a job runs on a thread of its own. The
// wait for a signal can be made to end as a shutdown ends it.
class QueueContext final : public ComObject<QueueContext, IApplicationContext, ITaskQueues> {
public:
    HRESULT init(EventLog* log)
    {
        VM_RETURN_IF_FAILED(createTaskExecutor(main_.put()));
        VM_RETURN_IF_FAILED(createTaskExecutor(background_.put()));
        return createObject<IProgressReportCallback, RecordingSink>(sink_.put(), log);
    }

    HRESULT pumpApplication() override { return S_OK; }
    HRESULT shutdownApplicationContext() override { return S_OK; }
    HRESULT getTaskExecutor(ITaskExecutor** out) override
    {
        *out = Holder<ITaskExecutor>(main_).detach();
        return S_OK;
    }
    HRESULT getObjectCache(IObjectCache**) override { return E_FAIL; }
    HRESULT getEntityTypeRegistry(IEntityTypeRegistry**) override { return E_FAIL; }
    std::uint32_t getMainThreadId() override { return 1; }

    HRESULT submitToQueue(std::uint32_t queue, ITask* task) override
    {
        HRESULT hr = E_FAIL;
        if (queue == kQueueMain)
            hr = main_->Submit(task);
        else if (queue == kQueueBackground)
            hr = background_->Submit(task);
        else if (queue == kQueueProcessing)
            hr = E_UNEXPECTED;
        std::lock_guard<std::mutex> lock(mutex_);
        ++posted_;
        changed_.notify_all();
        return hr;
    }
    HRESULT getProgressSink(IProgressReportCallback** out) override
    {
        *out = Holder<IProgressReportCallback>(sink_).detach();
        return S_OK;
    }
    bool markProjectModified(bool modified) override { return modified_.exchange(modified); }
    bool isProjectModified() override { return modified_.load(); }
    HRESULT waitForSignal(CompletionSignal* signal) override
    {
        if (failWaits)
            return E_FAIL;
        // As the context does: once shutting down, no wait begins.
        if (shuttingDown)
            return E_ABORT;
        return signal->waitOrCancel(shuttingDown) ? S_OK : E_ABORT;
    }

    // Runs `job` on a thread of its own and pumps both queues on this one
    // until it has ended; its result.
    HRESULT runJob(ITask* job)
    {
        HRESULT result = E_UNEXPECTED;
        bool ended = false;
        std::thread worker([&] {
            const HRESULT hr = job->Invoke(0, nullptr);
            std::lock_guard<std::mutex> lock(mutex_);
            result = hr;
            ended = true;
            changed_.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const std::uint64_t seen = posted_;
            lock.unlock();
            (void)background_->RunPending();
            (void)main_->RunPending();
            lock.lock();
            if (ended)
                break;
            changed_.wait(lock, [&] { return ended || posted_ != seen; });
        }
        lock.unlock();
        worker.join();
        (void)background_->RunPending();
        (void)main_->RunPending();
        return result;
    }

    ITaskExecutor* mainQueue() { return main_.get(); }
    bool failWaits = false;
    std::atomic<bool> shuttingDown{false};

private:
    Holder<ITaskExecutor> main_;
    Holder<ITaskExecutor> background_;
    Holder<IProgressReportCallback> sink_;
    std::atomic<bool> modified_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t posted_ = 0;
};

// A step that logs where it ran, posts a marker to the main queue and
// answers a fixed result.
class Step final : public ComObject<Step, ITask> {
public:
    HRESULT init(EventLog* log, int index, HRESULT result)
    {
        log_ = log;
        index_ = index;
        result_ = result;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        log_->add("run " + std::to_string(index_));
        if (SUCCEEDED(result_)) {
            Holder<ITask> marker;
            EXPECT_EQ((createObject<ITask, Step>(marker.put(), log_, -index_, E_NOTIMPL)), S_OK);
            Holder<ITaskQueues> queues;
            EXPECT_EQ(getTaskQueues(queues.put()), S_OK);
            EXPECT_EQ(queues->submitToQueue(kQueueMain, marker.get()), S_OK);
        }
        return result_;
    }

private:
    EventLog* log_ = nullptr;
    int index_ = 0;
    HRESULT result_ = S_OK;
};

class JobCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ((createObject<IApplicationContext, QueueContext>(holder_.put(), &log)), S_OK);
        context = static_cast<QueueContext*>(holder_.get());
        registerApplicationContext(holder_.get());
    }
    void TearDown() override { registerApplicationContext(nullptr); }

    Holder<IUndoableCommand> job(std::uint32_t code, const std::vector<std::pair<HRESULT, std::int32_t>>& steps)
    {
        Holder<IUndoableCommand> made;
        EXPECT_EQ(createJobCommand(made.put(), code), S_OK);
        int index = 1;
        for (const auto& [result, mode] : steps) {
            Holder<ITask> step;
            EXPECT_EQ((createObject<ITask, Step>(step.put(), &log, index++, result)), S_OK);
            EXPECT_EQ(addJobStepWithMode(made.get(), step.get(), 0.25f * static_cast<float>(index - 1), mode), S_OK);
        }
        return made;
    }

    EventLog log;
    QueueContext* context = nullptr;

private:
    Holder<IApplicationContext> holder_;
};

TEST_F(JobCommandTest, RunsStepsInOrderInsideTheirSectionsAndStopsAtTheFirstFailure)
{
    struct Case {
        const char* name;
        std::uint32_t code;
        std::vector<std::pair<HRESULT, std::int32_t>> steps;
        std::vector<std::string> expected;
        HRESULT result;
    };
    const Case cases[] = {
        {"empty job", 0x10001, {}, {"begin 0x10001 100", "end 0x1"}, S_FALSE},
        {"no stage of its own", 0, {}, {}, S_FALSE},
        // Each step's marker on the main queue has run before its end; an
        // S_FALSE step counts as done once the queues have drained.
        {"two steps",
         0x10001,
         {{S_OK, kJobStepInline}, {S_FALSE, kJobStepInline}},
         {"begin 0x10001 100", "begin 0x4999 25", "run 1", "run -1", "end 0x0", "begin 0x4999 50", "run 2", "run -2",
          "end 0x0", "end 0x0"},
         S_OK},
        {"cancelled first step",
         0x10002,
         {{E_ABORT, kJobStepInline}, {S_OK, kJobStepInline}},
         {"begin 0x10002 100", "begin 0x4999 25", "run 1", "end 0x80004004", "end 0x80004004"},
         E_ABORT},
        {"failing step",
         0,
         {{S_OK, kJobStepInline}, {E_OUTOFMEMORY, kJobStepInline}, {S_OK, kJobStepInline}},
         {"begin 0x4999 25", "run 1", "run -1", "end 0x0", "begin 0x4999 50", "run 2", "end 0x8007000e"},
         E_OUTOFMEMORY},
        // Queued steps answer their submission; their own failure is theirs.
        {"queued steps",
         0x5069,
         {{E_FAIL, kJobStepOnMainQueue}, {E_FAIL, kJobStepOnBackgroundQueue}},
         {"begin 0x5069 100", "begin 0x4999 25", "run 1", "end 0x0", "begin 0x4999 50", "run 2", "end 0x0",
          "end 0x0"},
         S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)log.take();
        Holder<IUndoableCommand> made = job(c.code, c.steps);
        EXPECT_EQ(context->runJob(made.get()), c.result);
        EXPECT_EQ(log.take(), c.expected);
    }
}

TEST_F(JobCommandTest, HasNothingToUndoAndRefusesBadSteps)
{
    Holder<IUndoableCommand> made = job(0x10001, {{S_OK, kJobStepInline}});
    EXPECT_EQ(made->Undo(), S_FALSE);
    EXPECT_EQ(made->Redo(), S_FALSE);
    StringHolder name;
    ASSERT_EQ(made->GetName(name.put()), S_OK);
    EXPECT_EQ(std::u16string(stringText(name)), u"JobCommand");
    EXPECT_EQ(addJobStep(made.get(), nullptr, 1.0f), E_INVALIDARG);
    Holder<IUndoableCommand> other;
    ASSERT_EQ(createSetProjectModifiedCommand(other.put()), S_OK);
    Holder<ITask> step;
    ASSERT_EQ((createObject<ITask, Step>(step.put(), &log, 1, S_OK)), S_OK);
    EXPECT_EQ(addJobStep(other.get(), step.get(), 1.0f), E_INVALIDARG);
}

TEST_F(JobCommandTest, AWaitEndedByShutdownAbortsTheJob)
{
    Holder<IUndoableCommand> made = job(0x10001, {{S_OK, kJobStepInline}, {S_OK, kJobStepInline}});
    context->shuttingDown = true;
    EXPECT_EQ(context->runJob(made.get()), E_ABORT);
    // The step's marker runs on the pumping thread whenever it is seen.
    std::vector<std::string> lines = log.take();
    const auto marker = std::find(lines.begin(), lines.end(), "run -1");
    ASSERT_NE(marker, lines.end());
    lines.erase(marker);
    EXPECT_EQ(lines, (std::vector<std::string>{"begin 0x10001 100", "begin 0x4999 25", "run 1", "end 0x80004004",
                                               "end 0x80004004"}));
}

TEST_F(JobCommandTest, SignalTasksKeepTheirSignalAlive)
{
    // A failed wait ends the job; the signal task it posted still runs
    // after the job is gone and sets a live signal.
    context->failWaits = true;
    Holder<IUndoableCommand> made = job(0, {{S_OK, kJobStepInline}});
    EXPECT_EQ(made->Invoke(0, nullptr), E_FAIL);
    made.reset();
    EXPECT_EQ(context->mainQueue()->RunPending(), S_OK);

    CompletionSignal* signal = nullptr;
    ASSERT_EQ(CompletionSignal::create(&signal), S_OK);
    ASSERT_EQ(postSignalTask(signal, kQueueMain), S_OK);
    EXPECT_EQ(signal->references(), 2);
    EXPECT_EQ(context->mainQueue()->RunPending(), S_OK);
    EXPECT_EQ(signal->references(), 1);
    std::atomic<bool> never{false};
    EXPECT_TRUE(signal->waitOrCancel(never)) << "the signal was set";
    signal->Release();
}

TEST_F(JobCommandTest, PostingGoesThroughTheChosenQueues)
{
    Holder<ITask> step;
    ASSERT_EQ((createObject<ITask, Step>(step.put(), &log, 7, E_NOTIMPL)), S_OK);
    EXPECT_EQ(postTaskToQueue(step.get(), kQueueMain, 3), S_OK) << "an unknown queue posts nothing";
    EXPECT_EQ(postTaskToQueue(nullptr, kQueueMain, kQueueMain), E_INVALIDARG);
    Holder<ITask> lost;
    ASSERT_EQ(createQueueDispatchTask(lost.put(), step.get(), 3), S_OK);
    EXPECT_EQ(lost->Invoke(0, nullptr), E_FAIL);
    ASSERT_EQ(postTaskToQueue(step.get(), kQueueMain, kQueueMain), S_OK);
    EXPECT_EQ(context->mainQueue()->RunPending(), S_OK);
    EXPECT_EQ(log.take(), std::vector<std::string>{"run 7"}) << "both hops ran in one pump";

    ITask* taken = step.get();
    taken->AddRef();
    Holder<ITask> dispatch;
    ASSERT_EQ(createMainQueueDispatchTaskTaking(dispatch.put(), &taken), S_OK);
    EXPECT_EQ(taken, nullptr);
    EXPECT_EQ(dispatch->Invoke(0, nullptr), S_OK);
    EXPECT_EQ(context->mainQueue()->RunPending(), S_OK);
    EXPECT_EQ(log.take(), std::vector<std::string>{"run 7"});
}

// A command that marks the project from inside its run.
class EditingCommand final : public UndoableCommandObject<EditingCommand> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return markModifiedInCommand(); }
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"edit"); }
};

TEST_F(JobCommandTest, MarkingInsideACommandIsUndoneWithIt)
{
    Holder<IUndoableCommand> edit;
    ASSERT_EQ((createObject<IUndoableCommand, EditingCommand>(edit.put())), S_OK);
    EXPECT_EQ(markModifiedInCommand(), S_OK);
    EXPECT_FALSE(context->isProjectModified()) << "outside a command nothing is marked";
    ASSERT_EQ(context->mainQueue()->Submit(edit.get()), S_OK);
    ASSERT_EQ(context->mainQueue()->RunPending(), S_OK);
    EXPECT_TRUE(context->isProjectModified());
    ASSERT_EQ(context->mainQueue()->Undo(), S_OK);
    EXPECT_FALSE(context->isProjectModified());
    ASSERT_EQ(context->mainQueue()->Redo(), S_OK);
    EXPECT_TRUE(context->isProjectModified());

    // A command that ran without the queues took no effect: its undo and
    // redo leave the bit alone.
    Holder<IUndoableCommand> failed;
    ASSERT_EQ(createSetProjectModifiedCommand(failed.put()), S_OK);
    registerApplicationContext(nullptr);
    EXPECT_EQ(failed->Invoke(0, nullptr), E_UNEXPECTED);
    SetUp();
    EXPECT_FALSE(context->isProjectModified());
    EXPECT_EQ(failed->Redo(), S_OK);
    EXPECT_EQ(failed->Undo(), S_OK);
    EXPECT_FALSE(context->isProjectModified());
}

} // namespace
} // namespace vm
