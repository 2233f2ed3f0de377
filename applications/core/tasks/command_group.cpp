#include "applications/core/tasks/command_group.h"

#include <limits>

namespace vm {

HRESULT CommandGroup::init(const char16_t* name)
{
    return setString(name_, name);
}

CommandGroup::~CommandGroup()
{
    name_.reset();
    children_.clear();
}

HRESULT CommandGroup::Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink)
{
    HRESULT hr = S_OK;
    for (std::uint64_t i = 0; i < children_.size(); ++i) {
        hr = children_[i]->Invoke(workerIndex, sink);
        if (FAILED(hr))
            return hr;
    }
    return hr;
}

HRESULT CommandGroup::Undo()
{
    HRESULT hr = S_OK;
    for (std::uint64_t i = children_.size(); i-- > 0;) {
        Holder<IUndoableCommand> command;
        if (FAILED(Holder<ITask>(children_[i]).queryTo(command))) {
            hr = S_OK;
            continue;
        }
        hr = command->Undo();
        if (FAILED(hr))
            return hr;
    }
    return hr;
}

HRESULT CommandGroup::Redo()
{
    HRESULT hr = S_OK;
    for (std::uint64_t i = 0; i < children_.size(); ++i) {
        Holder<IUndoableCommand> command;
        if (FAILED(Holder<ITask>(children_[i]).queryTo(command))) {
            hr = S_OK;
            continue;
        }
        hr = command->Redo();
        if (FAILED(hr))
            return hr;
    }
    return hr;
}

HRESULT CommandGroup::GetName(IString** out)
{
    return name_.copyTo(out);
}

HRESULT CommandGroup::Add(ITask* child)
{
    if (!child)
        return E_INVALIDARG;
    // The count is handed out as 32 bits.
    if (children_.size() >= std::numeric_limits<std::uint32_t>::max())
        return E_OUTOFMEMORY;
    Holder<ITask> holder(child);
    return children_.push(holder);
}

std::uint32_t CommandGroup::GetCount()
{
    return static_cast<std::uint32_t>(children_.size());
}

HRESULT createCommandGroup(ICommandGroup** out, const char16_t* name)
{
    return createObject<ICommandGroup, CommandGroup>(out, name);
}

} // namespace vm
