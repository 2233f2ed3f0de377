/*
 * Implements the undoable change of the current selection and the functions that create and post
 * it. The command is built with the wanted selection, and when invoked it saves the holder's
 * present value, filters the wanted one and stores the result. Undo and Redo then store one of the
 * two values it kept. The holder is looked up again on each run instead of being kept in the
 * command, so creating a command needs no application context.
 */
#include "applications/core/selection/set_selection_command.h"

#include "applications/core/base/string_object.h"
#include "applications/core/selection/command_tasks.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/main_queue.h"

namespace vm {

namespace {

// Goes from the registered context through its ISelectionProvider face to the holder. A success
// code with a null holder is turned into E_FAIL, so callers can use the holder without a test of
// their own.
HRESULT currentSelectionHolder(Holder<ISelectionHolder>& holder)
{
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())) || !context)
        return E_FAIL;
    Holder<ISelectionProvider> provider;
    VM_RETURN_IF_FAILED(context.queryTo(provider));
    VM_RETURN_IF_FAILED(provider->GetSelectionHolder(holder.put()));
    return holder ? S_OK : E_FAIL;
}

class SetSelectionCommand final : public UndoableCommandObject<SetSelectionCommand> {
public:
    HRESULT init(IObjectSelection* selection)
    {
        // Null is accepted here; the checked creation functions refuse it earlier.
        next_.retain(selection);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<ISelectionHolder> holder;
        VM_RETURN_IF_FAILED(currentSelectionHolder(holder));
        // The old value has to be read before Set replaces it, since Undo has no other source for
        // it. A failure here or in the filter returns before Set, leaving the holder's value as it
        // was.
        VM_RETURN_IF_FAILED(holder->Get(previous_.put()));
        Holder<IUnknown> filtered;
        VM_RETURN_IF_FAILED(holder->Filter(next_.get(), filtered.put()));
        // Redo stores next_ directly, so it must hold the filtered object from here on.
        next_ = filtered;
        return holder->Set(next_.get());
    }
    HRESULT Undo() override { return store(previous_.get()); }
    HRESULT Redo() override { return store(next_.get()); }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"SetSelection"); }

private:
    friend class ComObject<SetSelectionCommand, IUndoableCommand>;
    ~SetSelectionCommand() override = default;

    // Shared by Undo and Redo; `value` may be null, which is how Undo restores the state of having
    // no selection.
    static HRESULT store(IUnknown* value)
    {
        Holder<ISelectionHolder> holder;
        VM_RETURN_IF_FAILED(currentSelectionHolder(holder));
        return holder->Set(value);
    }

    Holder<IUnknown> next_;
    Holder<IUnknown> previous_;
};

// Does not clear or check `out`; its caller has done both. The command is handed out through its
// ITask base, and ownership moves to the caller only after both creations have succeeded.
HRESULT membersFactory(ITask** out, std::uint32_t count, IUnknown* const* members)
{
    Holder<IObjectSelection> selection;
    VM_RETURN_IF_FAILED(createObjectSelection(selection.put(), count, members));
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetSelectionCommand(command.put(), selection.get()));
    *out = command.detach();
    return S_OK;
}

} // namespace

HRESULT createSetSelectionCommand(IUndoableCommand** out, IObjectSelection* selection)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, SetSelectionCommand>(out, selection);
}

HRESULT createSetSelectionCommandChecked(IUndoableCommand** out, IObjectSelection* selection)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection)
        return E_INVALIDARG;
    return createSetSelectionCommand(out, selection);
}

HRESULT createSetSelectionCommandChecked(ITask** out, std::uint32_t count, IUnknown* const* members)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A count of 0 with null members passes and leads to an empty selection.
    if (count && !members)
        return E_INVALIDARG;
    return membersFactory(out, count, members);
}

HRESULT postSetSelection(std::uint32_t count, IUnknown* const* members)
{
    Holder<ITask> command;
    VM_RETURN_IF_FAILED(createSetSelectionCommandChecked(command.put(), count, members));
    return submitTask(command.get());
}

} // namespace vm
