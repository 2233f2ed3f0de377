// A command made of commands: everything submitted between `BeginGroup`
// and `EndGroup` of the task executor becomes one undo entry with one
// display name. The group executes its children in the order added, undoes
// them last first and redoes them first to last. Plain tasks may be
// children too; they run with the group and are skipped by undo and redo.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/containers/interface_array.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstdint>

namespace vm {

struct ICommandGroup : IUndoableCommand {
    static constexpr IID IID_ = makeGuid("4806B8B7-0177-48D3-86CD-67B9A7C43679");

    // Appends a child with a reference. E_INVALIDARG for null,
    // E_OUTOFMEMORY when the list cannot grow (the group is unchanged).
    virtual HRESULT Add(ITask* child) = 0;
    virtual std::uint32_t GetCount() = 0;
};

// Not synchronised: the executor adds children under its own lock while
// the group is open, and afterwards the group only runs on the queue's
// thread.
class CommandGroup final : public ComObject<CommandGroup, ICommandGroup> {
public:
    HRESULT init(const char16_t* name);

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<ICommandGroup, IUndoableCommand, ITask>(this, iid, out);
    }

    // A failing child stops the run at that child; the children handled
    // before it are not rolled back.
    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override;
    HRESULT Undo() override;
    HRESULT Redo() override;
    HRESULT GetName(IString** out) override;
    HRESULT Add(ITask* child) override;
    std::uint32_t GetCount() override;

private:
    ~CommandGroup() override;
    friend class ComObject<CommandGroup, ICommandGroup>;

    StringHolder name_;
    InterfaceArray<ITask> children_;
};

// The group keeps its own copy of the name; a null name leaves it without
// one (`GetName` then answers E_FAIL).
HRESULT createCommandGroup(ICommandGroup** out, const char16_t* name);

} // namespace vm
