/*
 * Wraps plain functions, together with the arguments they need, as ITask objects that can be run
 * later through Invoke. Each create function hands its arguments to createObject along with the
 * matching task class, whose init takes the same list, refuses a null function with E_INVALIDARG
 * and stores the rest. Invoke then calls the stored function without checking it again, so a task
 * must pass init before it is run.
 */
#include "applications/core/tasks/closures.h"

#include <cstring>

namespace vm {

namespace {

class FunctionTask final : public ComObject<FunctionTask, ITask> {
public:
    HRESULT init(TaskFunction function)
    {
        if (!function)
            return E_INVALIDARG;
        function_ = function;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override
    {
        return function_(this, workerIndex, sink);
    }

private:
    TaskFunction function_ = nullptr;
};

class ValueTask final : public ComObject<ValueTask, ITask> {
public:
    HRESULT init(ValueTaskFunction function, std::uint32_t value)
    {
        if (!function)
            return E_INVALIDARG;
        function_ = function;
        value_ = value;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override
    {
        return function_(value_, workerIndex, sink);
    }

private:
    ValueTaskFunction function_ = nullptr;
    std::uint32_t value_ = 0;
};

// The function gets both values and the sink; the worker index is dropped.
class PairTask final : public ComObject<PairTask, ITask> {
public:
    HRESULT init(PairTaskFunction function, std::uint32_t x, std::uint32_t y)
    {
        if (!function)
            return E_INVALIDARG;
        function_ = function;
        x_ = x;
        y_ = y;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override { return function_(x_, y_, sink); }

private:
    PairTaskFunction function_ = nullptr;
    std::uint32_t x_ = 0;
    std::uint32_t y_ = 0;
};

// Copies the caller's bytes, so the block may go away once the task exists. The copy is bytewise:
// a pointer inside the block is kept as it is, and what it points to must live until the task has
// run.
class ArgumentBlockTask final : public ComObject<ArgumentBlockTask, ITask> {
public:
    HRESULT init(BlockTaskFunction function, const void* block, std::size_t bytes)
    {
        // A null block is accepted only with 0 bytes.
        if (!function || bytes > kMaxArgumentBlockBytes || (!block && bytes))
            return E_INVALIDARG;
        function_ = function;
        bytes_ = bytes;
        // memcpy must not be given a null pointer, even for 0 bytes.
        if (bytes)
            std::memcpy(block_, block, bytes);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override
    {
        // Each run works on a fresh, aligned copy, so a function that changes its arguments leaves
        // block_ as it was for another Invoke. Bytes past bytes_ are zero, and the pointer is
        // valid only during the call.
        alignas(std::max_align_t) unsigned char copy[kMaxArgumentBlockBytes] = {};
        std::memcpy(copy, block_, bytes_);
        return function_(copy, workerIndex, sink);
    }

private:
    BlockTaskFunction function_ = nullptr;
    std::size_t bytes_ = 0;
    alignas(std::max_align_t) unsigned char block_[kMaxArgumentBlockBytes] = {};
};

class InterfaceTask final : public ComObject<InterfaceTask, ITask> {
public:
    HRESULT init(IUnknown* first, InterfaceTaskFunction function, IUnknown* second)
    {
        // Checked before the interfaces are retained, so a refused call holds neither.
        if (!function)
            return E_INVALIDARG;
        first_.retain(first);
        function_ = function;
        second_.retain(second);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override
    {
        return function_(first_.get(), second_.get(), sink);
    }

private:
    // The destructor is private, so the base needs this to destroy the object.
    friend class ComObject<InterfaceTask, ITask>;
    // Members go in reverse order of declaration: the second interface
    // before the first.
    ~InterfaceTask() override = default;

    Holder<IUnknown> first_;
    InterfaceTaskFunction function_ = nullptr;
    Holder<IUnknown> second_;
};

} // namespace

HRESULT createFunctionTask(ITask** out, TaskFunction function)
{
    return createObject<ITask, FunctionTask>(out, function);
}

// Without a value the function receives 0.
HRESULT createFunctionTask1(ITask** out, ValueTaskFunction function)
{
    return createObject<ITask, ValueTask>(out, function, std::uint32_t{0});
}

HRESULT createFunctionTask1(ITask** out, ValueTaskFunction function, std::uint32_t value)
{
    return createObject<ITask, ValueTask>(out, function, value);
}

HRESULT createFunctionTaskEx(ITask** out, PairTaskFunction function, std::uint32_t x, std::uint32_t y)
{
    return createObject<ITask, PairTask>(out, function, x, y);
}

HRESULT createArgumentBlockTask(ITask** out, BlockTaskFunction function, const void* block, std::size_t bytes)
{
    return createObject<ITask, ArgumentBlockTask>(out, function, block, bytes);
}

HRESULT createInterfaceTask(ITask** out, IUnknown* first, InterfaceTaskFunction function, IUnknown* second)
{
    return createObject<ITask, InterfaceTask>(out, first, function, second);
}

} // namespace vm
