#include "applications/core/tasks/task_posting.h"

namespace vm {

namespace {

bool isQueueType(std::uint32_t queue) { return queue <= kQueueBackground; }

HRESULT submitThroughQueues(std::uint32_t queue, ITask* task)
{
    Holder<ITaskQueues> queues;
    VM_RETURN_IF_FAILED(getTaskQueues(queues.put()));
    return queues->submitToQueue(queue, task);
}

class QueueDispatchTask final : public ComObject<QueueDispatchTask, ITask> {
public:
    HRESULT init(ITask* task, std::uint32_t target)
    {
        if (!task)
            return E_INVALIDARG;
        task_ = Holder<ITask>(task);
        target_ = target;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (!isQueueType(target_))
            return E_FAIL;
        return submitThroughQueues(target_, task_.get());
    }

private:
    Holder<ITask> task_;
    std::uint32_t target_ = 0;
};

class ArgCallTask final : public ComObject<ArgCallTask, ITask> {
public:
    HRESULT init(ArgCallFunction function, void* argument)
    {
        if (!function)
            return E_INVALIDARG;
        function_ = function;
        argument_ = argument;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return function_(argument_); }

private:
    ArgCallFunction function_ = nullptr;
    void* argument_ = nullptr;
};

// Sets its signal; holds a reference to it for as long as it lives.
class SignalTask final : public ComObject<SignalTask, ITask> {
public:
    HRESULT init(CompletionSignal* signal)
    {
        if (!signal)
            return E_INVALIDARG;
        signal->AddRef();
        signal_ = signal;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        signal_->set();
        return S_OK;
    }

protected:
    friend class ComObject<SignalTask, ITask>;
    ~SignalTask() override
    {
        if (signal_)
            signal_->Release();
    }

private:
    CompletionSignal* signal_ = nullptr;
};

} // namespace

HRESULT createQueueDispatchTask(ITask** out, ITask* task, std::uint32_t targetQueue)
{
    return createObject<ITask, QueueDispatchTask>(out, task, targetQueue);
}

HRESULT createQueueDispatchTaskTaking(ITask** out, ITask** task, std::uint32_t targetQueue)
{
    Holder<ITask> taken;
    if (task && *task)
        taken = Holder<ITask>::adopt(*task);
    if (task)
        *task = nullptr;
    return createQueueDispatchTask(out, taken.get(), targetQueue);
}

HRESULT createMainQueueDispatchTaskTaking(ITask** out, ITask** task)
{
    return createQueueDispatchTaskTaking(out, task, kQueueMain);
}

HRESULT createArgCallTask(ITask** out, ArgCallFunction function, void* argument)
{
    return createObject<ITask, ArgCallTask>(out, function, argument);
}

HRESULT postTaskToQueue(ITask* task, std::uint32_t hopQueue, std::uint32_t queue)
{
    if (!task)
        return E_INVALIDARG;
    if (!isQueueType(queue))
        return S_OK;
    Holder<ITask> dispatch;
    VM_RETURN_IF_FAILED(createQueueDispatchTask(dispatch.put(), task, hopQueue));
    return submitThroughQueues(queue, dispatch.get());
}

HRESULT postSignalTask(CompletionSignal* signal, std::uint32_t queue)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, SignalTask>(task.put(), signal)));
    return postTaskToQueue(task.get(), kQueueMain, queue);
}

HRESULT waitForMainQueue()
{
    Holder<ITaskQueues> queues;
    VM_RETURN_IF_FAILED(getTaskQueues(queues.put()));
    CompletionSignal* signal = nullptr;
    VM_RETURN_IF_FAILED(CompletionSignal::create(&signal));
    HRESULT hr = postSignalTask(signal, kQueueMain);
    if (SUCCEEDED(hr)) {
        const HRESULT waited = queues->waitForSignal(signal);
        hr = waited == E_ABORT ? E_ABORT : (FAILED(waited) ? E_FAIL : S_OK);
    }
    signal->Release();
    return hr;
}

} // namespace vm
