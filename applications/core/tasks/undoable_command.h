// Undoable commands: tasks whose effect can be reverted and repeated. A
// command is queued like any task (its `Execute` is the task's `Invoke`),
// and the task executor keeps it in the undo history after it ran.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/task.h"

namespace vm {

struct IUndoableCommand : ITask {
    static constexpr IID IID_ = makeGuid("3A3D7B05-F7C7-4135-B2F3-C0D15B458F2A");

    // The command's first run is its `Invoke`; the executor passes 0 and no
    // sink, as for any queued task.
    HRESULT Execute() { return Invoke(0, nullptr); }

    virtual HRESULT Undo() = 0;
    virtual HRESULT Redo() = 0;
    // Display name for the undo and redo menus, with a reference.
    virtual HRESULT GetName(IString** out) = 0;
};

using UndoableCommandHolder = Holder<IUndoableCommand>;

// Base of a command class: answers IUndoableCommand and ITask with the one
// table (the command's `Invoke` is its `Execute`), then the extra
// interfaces listed.
template <class Derived, class... Extra>
class UndoableCommandObject : public ComObject<Derived, IUndoableCommand, Extra...> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<IUndoableCommand, ITask, Extra...>(static_cast<Derived*>(this), iid, out);
    }
};

} // namespace vm
