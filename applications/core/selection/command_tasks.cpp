#include "applications/core/selection/command_tasks.h"

#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"

#include <atomic>

namespace vm {

namespace {

std::atomic<ReplaceObjectCommandFactory> gReplaceObjectFactory{nullptr};
std::atomic<SetSelectionCommandFactory> gSetSelectionFactory{nullptr};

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
        command_.retain(command);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<ITaskExecutor> executor;
        if (FAILED(mainExecutor(executor)) || !executor)
            return S_OK;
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

ReplaceObjectCommandFactory setReplaceObjectCommandFactory(ReplaceObjectCommandFactory factory)
{
    return gReplaceObjectFactory.exchange(factory, std::memory_order_acq_rel);
}

HRESULT createReplaceObjectCommandChecked(IUnknown* parent, IUnknown* object, IUndoableCommand** out)
{
    if (!parent || !object)
        return E_INVALIDARG;
    const ReplaceObjectCommandFactory factory = gReplaceObjectFactory.load(std::memory_order_acquire);
    if (!factory)
        return E_NOTIMPL;
    return factory(out, parent, object);
}

SetSelectionCommandFactory setSetSelectionCommandFactory(SetSelectionCommandFactory factory)
{
    return gSetSelectionFactory.exchange(factory, std::memory_order_acq_rel);
}

HRESULT createSetSelectionCommandChecked(ITask** out, std::uint32_t count, IUnknown* const* members)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (count && !members)
        return E_INVALIDARG;
    const SetSelectionCommandFactory factory = gSetSelectionFactory.load(std::memory_order_acquire);
    if (!factory)
        return E_NOTIMPL;
    return factory(out, count, members);
}

} // namespace vm
