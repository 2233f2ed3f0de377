/*
 * Submitted on the executor's own thread while another command executes and no group is open, the
 * command here is invoked at once and chained to the running command's history entry, so that
 * undoing or redoing that entry replays it too.
 */
#include "applications/core/tasks/project_modified_command.h"

#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/task_queues.h"

namespace vm {

namespace {

class SetProjectModifiedCommand final : public UndoableCommandObject<SetProjectModifiedCommand> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<ITaskQueues> queues;
        VM_RETURN_IF_FAILED(getTaskQueues(queues.put()));
        // One call both sets the bit and yields its former value, so no separate read can fall out
        // of step with the write.
        previous_ = queues->markProjectModified(true);
        tookEffect_ = true;
        return S_OK;
    }
    HRESULT Undo() override { return apply(previous_); }
    HRESULT Redo() override { return apply(true); }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"SetProjectModifiedCommand"); }

private:
    HRESULT apply(bool modified)
    {
        // Without this test, Undo after a failed Invoke would write the initial false of previous_
        // and clear a bit this command never set.
        if (!tookEffect_)
            return S_OK;
        Holder<ITaskQueues> queues;
        VM_RETURN_IF_FAILED(getTaskQueues(queues.put()));
        (void)queues->markProjectModified(modified);
        return S_OK;
    }

    bool previous_ = false;
    bool tookEffect_ = false;
};

} // namespace

HRESULT createSetProjectModifiedCommand(IUndoableCommand** out)
{
    return createObject<IUndoableCommand, SetProjectModifiedCommand>(out);
}

HRESULT markModifiedInCommand()
{
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())))
        return S_OK;
    Holder<ITaskExecutor> executor;
    Holder<ITaskQueues> queues;
    if (FAILED(context->getTaskExecutor(executor.put())) || FAILED(getTaskQueues(queues.put())))
        return S_OK;
    // A bit already set needs no second child. With two commands in a row, the first records false
    // and the second submits nothing, so undoing the second leaves the project modified and
    // undoing the first clears it.
    if (executor->GetState() != kExecutorExecuting || queues->isProjectModified())
        return S_OK;
    Holder<IUndoableCommand> command;
    if (SUCCEEDED(createSetProjectModifiedCommand(command.put())))
        (void)executor->Submit(command.get());
    return S_OK;
}

} // namespace vm
