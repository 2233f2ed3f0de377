/*
 * Tests the undo, redo, take-back and highlight tasks against a real executor and highlight
 * holder, reached through a fake application context. The fixture builds these parts but leaves
 * the context unregistered, so each test can first check what a task does without one. Commands
 * write their calls to a shared log, and the order of its entries shows what the executor ran.
 */
#include "applications/core/selection/command_tasks.h"

#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/testing/fake_application_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Records each call as a verb and a name, such as "undo b". The log pointer is not owned, so the
// log must exist whenever the command is run, undone or redone.
class LoggedCommand final : public UndoableCommandObject<LoggedCommand> {
public:
    HRESULT init(std::string name, std::vector<std::string>* log)
    {
        name_ = std::move(name);
        log_ = log;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return note("do"); }
    HRESULT Undo() override { return note("undo"); }
    HRESULT Redo() override { return note("redo"); }
    HRESULT GetName(IString** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }

private:
    HRESULT note(const char* what)
    {
        log_->push_back(std::string(what) + " " + name_);
        return S_OK;
    }
    std::string name_;
    std::vector<std::string>* log_ = nullptr;
};

class CommandTasksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
        // A second, non-owning view of the object that `context` keeps alive, used to reach the
        // fake's fields.
        fake = static_cast<testing::FakeApplicationContext*>(context.get());
        ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
        ASSERT_EQ(createHighlightHolder(highlight.put()), S_OK);
        fake->taskExecutor = executor.get();
        fake->highlightHolder = highlight.get();
    }
    // The registration is global to the process, so it is withdrawn here to let the next test
    // start without a context.
    void TearDown() override { registerApplicationContext(nullptr); }

    void run(ITask* task) { ASSERT_EQ(task->Invoke(0, nullptr), S_OK); }
    // Submits the command and runs the queue at once, so it has been done when this returns. The
    // caller gets the same object that was submitted, which the take-back task needs to identify
    // it.
    Holder<ITask> command(const char* name)
    {
        Holder<ITask> c;
        EXPECT_EQ((createObject<ITask, LoggedCommand>(c.put(), name, &log)), S_OK);
        EXPECT_EQ(executor->Submit(c.get()), S_OK);
        executor->RunPending();
        return c;
    }

    Holder<IApplicationContext> context;
    testing::FakeApplicationContext* fake = nullptr;
    Holder<ITaskExecutor> executor;
    Holder<IHighlightHolder> highlight;
    std::vector<std::string> log;
};

TEST_F(CommandTasksTest, HistoryTasksDriveTheMainExecutor)
{
    Holder<ITask> undo, redo, takeBack;
    ASSERT_EQ(createUndoTask(undo.put()), S_OK);
    ASSERT_EQ(createRedoTask(redo.put()), S_OK);

    // Without a context they do nothing and succeed.
    run(undo.get());
    run(redo.get());

    ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
    auto a = command("a");
    auto b = command("b");
    ASSERT_EQ(createTakeBackTask(takeBack.put(), a.get()), S_OK);
    run(undo.get());
    run(redo.get());
    // Both commands stand as done at this point, with b the newer. Taking back a undoes a alone,
    // and the log has no new entry for b.
    run(takeBack.get());
    // Nothing left to redo after b was redone: the failure is not passed on.
    run(redo.get());
    EXPECT_EQ(log, (std::vector<std::string>{"do a", "do b", "undo b", "redo b", "undo a"}));
    // a is gone from the history: only b can still be undone.
    log.clear();
    // The first run undoes b; the second finds no command to undo, adds nothing to the log and
    // still returns S_OK.
    run(undo.get());
    run(undo.get());
    EXPECT_EQ(log, std::vector<std::string>{"undo b"});

    // A context without an executor is no failure either.
    fake->taskExecutor = nullptr;
    run(undo.get());
    run(takeBack.get());
}

TEST_F(CommandTasksTest, SetHighlightStoresOrClearsTheHighlight)
{
    // The highlight accepts a plain IUnknown, so the executor serves as an arbitrary object. Its
    // pointer is kept to compare with what the holder returns.
    Holder<IUnknown> object(static_cast<IUnknown*>(executor.get()));
    Holder<ITask> set, clear;
    ASSERT_EQ(createSetHighlightTask(set.put(), object.get()), S_OK);
    ASSERT_EQ(createSetHighlightTask(clear.put(), nullptr), S_OK);

    // No context is registered yet. Unlike the history tasks, this one reports that as a failure.
    EXPECT_EQ(set->Invoke(0, nullptr), E_FAIL);

    ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
    run(set.get());
    Holder<IUnknown> current;
    ASSERT_EQ(highlight->Get(current.put()), S_OK);
    EXPECT_EQ(current.get(), object.get());
    run(clear.get());
    ASSERT_EQ(highlight->Get(current.put()), S_OK);
    EXPECT_EQ(current.get(), nullptr);

    // A registered context that has no highlight holder gives the same E_FAIL as a missing
    // context.
    fake->highlightHolder = nullptr;
    EXPECT_EQ(set->Invoke(0, nullptr), E_FAIL);
    EXPECT_EQ(createSetHighlightTask(nullptr, object.get()), E_POINTER);
}

} // namespace
} // namespace vm
