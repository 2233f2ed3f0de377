/*
 * Wraps a task queue so that handing it a task also sets an event, which lets a thread sleep until
 * there is work. Calls pass straight through to the inner queue, and only Submit and Enqueue add
 * the signal. The pump function is the waiting side: it runs pending tasks on the calling thread
 * and sleeps on that event between rounds.
 */
#include "applications/ui/loader/signalling_queue.h"

#include <chrono>

namespace vm {

namespace {

class SignallingQueue final : public ComObject<SignallingQueue, ITaskExecutor> {
public:
    HRESULT init(ITaskExecutor* inner, Event* signal)
    {
        if (!inner || !signal)
            return E_INVALIDARG;
        // The inner queue is retained, but the event is only pointed to and must outlive this
        // object.
        inner_.retain(inner);
        signal_ = signal;
        return S_OK;
    }
    HRESULT Submit(ITask* task) override { return signalled(inner_->Submit(task)); }
    HRESULT Enqueue(ITask* task) override { return signalled(inner_->Enqueue(task)); }
    HRESULT Undo() override { return inner_->Undo(); }
    HRESULT Redo() override { return inner_->Redo(); }
    HRESULT RunPending() override { return inner_->RunPending(); }
    HRESULT ClearHistory() override { return inner_->ClearHistory(); }
    std::uint32_t GetState() override { return inner_->GetState(); }
    std::uint32_t GetRunDepth() override { return inner_->GetRunDepth(); }
    bool IsBusy(bool ignoreCoalescing) override { return inner_->IsBusy(ignoreCoalescing); }
    bool CanUndo() override { return inner_->CanUndo(); }
    bool CanRedo() override { return inner_->CanRedo(); }
    HRESULT BeginGroup(const char16_t* name) override { return inner_->BeginGroup(name); }
    HRESULT EndGroup() override { return inner_->EndGroup(); }
    bool HasPending() override { return inner_->HasPending(); }

private:
    HRESULT signalled(HRESULT hr)
    {
        // The inner call has already returned when this runs, so a woken thread finds the task
        // queued. The event is set even if that call failed.
        signal_->set();
        return hr;
    }
    Holder<ITaskExecutor> inner_;
    Event* signal_ = nullptr;
};

} // namespace

HRESULT createSignallingQueue(ITaskExecutor* inner, Event* signal, ITaskExecutor** out)
{
    return createObject<ITaskExecutor, SignallingQueue>(out, inner, signal);
}

bool pumpSignallingQueueUntil(ITaskExecutor* inner, Event& signal, std::uint32_t timeoutMs,
                              const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        inner->RunPending();
        // Tested before the deadline, so a time-out of 0 still gets one round of tasks and one
        // check.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Waiting at most a second lets a condition that changes without a signal be noticed. It
        // can also overrun the deadline: with 2500 ms and no signals, the function gives up at
        // about 3000 ms.
        signal.wait(1000);
    }
}

} // namespace vm
