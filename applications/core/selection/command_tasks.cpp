/*
 * Wraps history and highlight operations as tasks whose work happens in Invoke and not at
 * creation. Init stores the operand, with a reference when it is an object, and Invoke then looks
 * up the application context and goes from it to the executor or the highlight holder. The history
 * tasks report S_OK even when that lookup fails, while the highlight task passes the failure on.
 */
#include "applications/core/selection/command_tasks.h"

#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"

namespace vm {

namespace {

// Gives E_FAIL when there is no context, else whatever the context answers. Success alone does not
// promise an executor, so callers test the pointer as well.
HRESULT mainExecutor(Holder<ITaskExecutor>& executor)
{
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())) || !context)
        return E_FAIL;
    return context->getTaskExecutor(executor.put());
}

enum class HistoryStep { Undo, Redo };

class HistoryStepTask final : public ComObject<HistoryStepTask, ITask> {
public:
    HRESULT init(HistoryStep step)
    {
        step_ = step;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<ITaskExecutor> executor;
        if (SUCCEEDED(mainExecutor(executor)) && executor) {
            if (step_ == HistoryStep::Undo)
                (void)executor->Undo();
            else
                (void)executor->Redo();
        }
        return S_OK;
    }

private:
    HistoryStep step_ = HistoryStep::Undo;
};

class TakeBackTask final : public ComObject<TakeBackTask, ITask> {
public:
    HRESULT init(ITask* command)
    {
        // The reference keeps the command alive while the task waits, so the pointer given to the
        // history at run time still names the same object.
        command_.retain(command);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<ITaskExecutor> executor;
        if (FAILED(mainExecutor(executor)) || !executor)
            return S_OK;
        // An executor that does not answer the history interface makes the task a no-op that still
        // returns S_OK.
        Holder<ITaskExecutorHistory> history;
        if (SUCCEEDED(executor.queryTo(history)) && history)
            (void)history->UndoAndDiscard(command_.get());
        return S_OK;
    }

private:
    Holder<ITask> command_;
};

class SetHighlightTask final : public ComObject<SetHighlightTask, ITask> {
public:
    HRESULT init(IUnknown* object)
    {
        object_.retain(object);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IApplicationContext> context;
        if (FAILED(getApplicationContext(context.put())) || !context)
            return E_FAIL;
        Holder<ISelectionProvider> provider;
        VM_RETURN_IF_FAILED(context.queryTo(provider));
        Holder<IHighlightHolder> holder;
        VM_RETURN_IF_FAILED(provider->GetHighlightHolder(holder.put()));
        // The lookup can succeed and still hand back no holder; that case becomes E_FAIL before
        // the pointer is used.
        if (!holder)
            return E_FAIL;
        (void)holder->Set(object_.get());
        return S_OK;
    }

private:
    Holder<IUnknown> object_;
};

} // namespace

HRESULT createUndoTask(ITask** out) { return createObject<ITask, HistoryStepTask>(out, HistoryStep::Undo); }
HRESULT createRedoTask(ITask** out) { return createObject<ITask, HistoryStepTask>(out, HistoryStep::Redo); }

HRESULT createTakeBackTask(ITask** out, ITask* command) { return createObject<ITask, TakeBackTask>(out, command); }

HRESULT createSetHighlightTask(ITask** out, IUnknown* object)
{
    return createObject<ITask, SetHighlightTask>(out, object);
}

} // namespace vm
