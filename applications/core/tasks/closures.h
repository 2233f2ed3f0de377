// Closures: tasks that bind a plain function or an object's member function
// and their arguments, so that code can hand work to a queue or a pool in
// one line. Their state is fixed at creation, so they may be invoked any
// number of times and on any thread; what the bound function touches is
// its own affair. Teardown releases the held interfaces in reverse order of
// declaration.
//
// Factories follow the factory convention: the caller owns one reference of
// the result; an object passed in gets the task's own reference and the
// caller's is not consumed. A null function or member is refused with
// E_INVALIDARG, since the task could only crash when run.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// function(task itself, worker index, sink)
using TaskFunction = HRESULT (*)(ITask* task, std::uint32_t workerIndex, IProgressReportCallback* sink);
// function(value, worker index, sink)
using ValueTaskFunction = HRESULT (*)(std::uint32_t value, std::uint32_t workerIndex, IProgressReportCallback* sink);
// function(x, y, sink)
using PairTaskFunction = HRESULT (*)(std::uint32_t x, std::uint32_t y, IProgressReportCallback* sink);
// function(address of a private copy of the block, worker index, sink)
using BlockTaskFunction = HRESULT (*)(void* block, std::uint32_t workerIndex, IProgressReportCallback* sink);
// function(first, second, sink)
using InterfaceTaskFunction = HRESULT (*)(IUnknown* first, IUnknown* second, IProgressReportCallback* sink);

HRESULT createFunctionTask(ITask** out, TaskFunction function);
// Binds the value 0, or the value given.
HRESULT createFunctionTask1(ITask** out, ValueTaskFunction function);
HRESULT createFunctionTask1(ITask** out, ValueTaskFunction function, std::uint32_t value);
HRESULT createFunctionTaskEx(ITask** out, PairTaskFunction function, std::uint32_t x, std::uint32_t y);

// The largest argument block a task copies.
inline constexpr std::size_t kMaxArgumentBlockBytes = 64;

// Copies `bytes` bytes of `block` into the task. Each run hands the function
// a fresh copy, so nothing it writes reaches the next run. E_INVALIDARG for
// a block above kMaxArgumentBlockBytes or a null block with a size.
HRESULT createArgumentBlockTask(ITask** out, BlockTaskFunction function, const void* block, std::size_t bytes);

// Holds both interfaces (either may be null); releases the second first.
HRESULT createInterfaceTask(ITask** out, IUnknown* first, InterfaceTaskFunction function, IUnknown* second);

// ---------------------------------------------------------------------------
// Member-function closures. T is a reference-counted class (AddRef/Release).

namespace detail {

// Calls member(argument, null) on a held object; `Invoke`'s own arguments
// are not passed on.
template <class T>
class BoundMemberTask final : public ComObject<BoundMemberTask<T>, ITask> {
public:
    using Member = HRESULT (T::*)(std::uint32_t argument, IProgressReportCallback* sink);

    HRESULT init(T* object, Member member, std::uint32_t argument)
    {
        if (!object || !member)
            return E_INVALIDARG;
        object->AddRef();
        object_ = object;
        member_ = member;
        argument_ = argument;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return (object_->*member_)(argument_, nullptr); }

private:
    friend class ComObject<BoundMemberTask<T>, ITask>;
    ~BoundMemberTask() override
    {
        if (T* object = object_) {
            object_ = nullptr;
            object->Release();
        }
    }

    T* object_ = nullptr;
    Member member_ = nullptr;
    std::uint32_t argument_ = 0;
};

// Calls member(true) on a held object: S_FALSE when it answers true, S_OK
// when false.
template <class T>
class BoundFlagMemberTask final : public ComObject<BoundFlagMemberTask<T>, ITask> {
public:
    using Member = bool (T::*)(bool flag);

    HRESULT init(T* object, Member member)
    {
        if (!object || !member)
            return E_INVALIDARG;
        object->AddRef();
        object_ = object;
        member_ = member;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return (object_->*member_)(true) ? S_FALSE : S_OK;
    }

private:
    friend class ComObject<BoundFlagMemberTask<T>, ITask>;
    ~BoundFlagMemberTask() override
    {
        if (T* object = object_) {
            object_ = nullptr;
            object->Release();
        }
    }

    T* object_ = nullptr;
    Member member_ = nullptr;
};

// Calls member(worker index, sink) on an object it does not hold: whoever
// posts it guarantees that the object outlives the task.
template <class T>
class PostedMemberCall final : public ComObject<PostedMemberCall<T>, ITask> {
public:
    using Member = HRESULT (T::*)(std::uint32_t workerIndex, IProgressReportCallback* sink);

    HRESULT init(T* object, Member member)
    {
        if (!object || !member)
            return E_INVALIDARG;
        object_ = object;
        member_ = member;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override
    {
        return (object_->*member_)(workerIndex, sink);
    }

private:
    T* object_ = nullptr;
    Member member_ = nullptr;
};

} // namespace detail

template <class T>
HRESULT createBoundMemberTask(ITask** out, T* object, typename detail::BoundMemberTask<T>::Member member,
                              std::uint32_t argument)
{
    return createObject<ITask, detail::BoundMemberTask<T>>(out, object, member, argument);
}

template <class T>
HRESULT createBoundMemberTask2(ITask** out, T* object, typename detail::BoundFlagMemberTask<T>::Member member)
{
    return createObject<ITask, detail::BoundFlagMemberTask<T>>(out, object, member);
}

template <class T>
HRESULT createPostedMemberCall(ITask** out, T* object, typename detail::PostedMemberCall<T>::Member member)
{
    return createObject<ITask, detail::PostedMemberCall<T>>(out, object, member);
}

} // namespace vm
