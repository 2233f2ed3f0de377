/*
 * Builds the resetting signal from one mutex, a condition variable and a flag, and finds the
 * queues by querying the registered application context.
 */
#include "applications/core/tasks/task_queues.h"

#include "applications/core/tasks/application_context_registry.h"

#include <new>

namespace vm {

HRESULT CompletionSignal::create(CompletionSignal** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) CompletionSignal();
    return *out ? S_OK : E_OUTOFMEMORY;
}

void CompletionSignal::set()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void CompletionSignal::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

void CompletionSignal::wake()
{
    // Taking the lock orders the wake after a waiter's look at its flag.
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

bool CompletionSignal::waitOrCancel(const std::atomic<bool>& cancel)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so a signal set earlier returns at once. Raising
    // cancel alone wakes nobody; it needs wake() after it.
    changed_.wait(lock, [&] { return set_ || cancel.load(std::memory_order_acquire); });
    // A signal that is set wins over a cancel that holds at the same time.
    if (!set_)
        return false;
    set_ = false;
    return true;
}

HRESULT getTaskQueues(ITaskQueues** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())))
        return E_UNEXPECTED;
    // A context without queues looks the same to callers as no context.
    if (FAILED(context->QueryInterface(ITaskQueues::IID_, reinterpret_cast<void**>(out))) || !*out)
        return E_UNEXPECTED;
    return S_OK;
}

} // namespace vm
