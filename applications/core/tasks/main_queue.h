// Handing work to the application's main task queue (run on the
// user-interface thread) in one call, through the registered application
// context.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/closures.h"
#include "applications/core/tasks/task.h"

#include <cstdint>

namespace vm {

// Submits to the main executor (`Submit`: nested submissions on the
// user-interface thread run at once). E_INVALIDARG for a null task; the
// failure of `getApplicationContext` or `getTaskExecutor`; else `Submit`'s.
HRESULT submitTask(ITask* task);

// As `submitTask`, but E_UNEXPECTED when no application context is
// registered: the posting helpers below report a missing context so.
HRESULT submitToMainQueue(ITask* task);

// True when a context is registered, has a main executor and that
// executor is running a command.
bool isMainQueueExecuting();

// Queues object->member(worker index, sink) on the main queue. The object
// is not held: the caller guarantees it outlives the task. The task's
// creation failure, E_UNEXPECTED without a context, else `Submit`'s result.
template <class T>
HRESULT postBoundCall(T* object, typename detail::PostedMemberCall<T>::Member member)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createPostedMemberCall(task.put(), object, member));
    return submitToMainQueue(task.get());
}

// Queues object->member(argument, null); the task holds the object. The
// holder passed in is released before returning.
template <class T>
HRESULT postBoundCallArgs(Holder<T> object, typename detail::BoundMemberTask<T>::Member member,
                          std::uint32_t argument)
{
    Holder<ITask> task;
    HRESULT hr = createBoundMemberTask(task.put(), object.get(), member, argument);
    object.reset();
    VM_RETURN_IF_FAILED(hr);
    return submitToMainQueue(task.get());
}

// Queues object->member(true); the task holds the object.
template <class T>
HRESULT postBoundFlagCall(Holder<T> object, typename detail::BoundFlagMemberTask<T>::Member member)
{
    Holder<ITask> task;
    HRESULT hr = createBoundMemberTask2(task.put(), object.get(), member);
    object.reset();
    VM_RETURN_IF_FAILED(hr);
    return submitToMainQueue(task.get());
}

} // namespace vm
