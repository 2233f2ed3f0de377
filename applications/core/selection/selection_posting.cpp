/*
 * Turns held keys into a combine mode, and requests to change the selection or the highlight into
 * tasks for the main queue. The selection functions first build a new IObjectSelection and then
 * meet in postBuilt, which wraps it in a command and submits it. The highlight functions meet in
 * postHighlight, which submits a plain task instead of an undoable command.
 */
#include "applications/core/selection/selection_posting.h"

#include "applications/core/selection/command_tasks.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_combine.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/main_queue.h"

namespace vm {

namespace {

std::uint32_t heldModifiers(std::uint32_t bits, std::uint32_t both)
{
    const bool control = (bits & kSelectionKeyControl) != 0;
    const bool shift = (bits & kSelectionKeyShift) != 0;
    // The pair has to be tested before the single keys: bits 0x0C would otherwise count as Control
    // alone and give union. With this order 0x0C gives `both`, 0x08 union, 0x04 difference and 0
    // replace.
    if (control && shift)
        return both;
    if (control)
        return kSelectUnion;
    return shift ? kSelectDifference : kSelectReplace;
}

// Wraps a built selection in the undoable command and hands it to the main
// queue; `built` is the result of building it.
HRESULT postBuilt(HRESULT built, IObjectSelection* selection)
{
    // The build result is looked at before the pointer, so a failed build reports its own code and
    // not E_INVALIDARG.
    VM_RETURN_IF_FAILED(built);
    if (!selection)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetSelectionCommand(command.put(), selection));
    return submitTask(command.get());
}

HRESULT postHighlight(IUnknown* object)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createSetHighlightTask(task.put(), object));
    return submitTask(task.get());
}

} // namespace

std::uint32_t selectionModeFromKeys(std::uint32_t heldKeys) { return heldModifiers(heldKeys, kSelectIntersection); }

std::uint32_t selectionModeFromFlags(std::uint32_t flags) { return heldModifiers(flags, kSelectSymmetricDifference); }

HRESULT postSelectionFromObject(IUnknown* object)
{
    if (!object)
        return E_INVALIDARG;
    return postSelectionOfObjects(&object, 1);
}

HRESULT postSelectionOfObjects(IUnknown* const* objects, std::uint32_t count)
{
    if (count && !objects)
        return E_INVALIDARG;
    // One null member refuses the whole list before anything is built.
    for (std::uint32_t i = 0; i < count; ++i)
        if (!objects[i])
            return E_INVALIDARG;
    Holder<IObjectSelection> selection;
    const HRESULT built = createObjectSelection(selection.put(), count, objects);
    return postBuilt(built, selection.get());
}

HRESULT postClearSelection() { return postSelectionOfObjects(nullptr, 0); }

HRESULT postDeselectKind(const IID& kind)
{
    Holder<IObjectSelection> current = currentHeldSelection();
    if (!current)
        return E_INVALIDARG;
    Holder<IObjectSelection> selection;
    const HRESULT built = removeKindFromSelection(current.get(), kind, selection.put());
    return postBuilt(built, selection.get());
}

HRESULT postSelectionByKind(IUnknown* object, std::uint32_t mode)
{
    if (!object)
        return E_INVALIDARG;
    if (mode == kSelectReplace)
        return postSelectionFromObject(object);
    Holder<IObjectSelection> selection;
    // A mode above kSelectReplaceKind matches neither branch below, so this value reaches
    // postBuilt and is returned before the empty selection is looked at.
    HRESULT built = E_NOTIMPL;
    // Replace has already returned above, so this range covers the four set operations, 1 to 4.
    if (mode <= kSelectSymmetricDifference)
        built = buildSelectionByMode(object, mode, selection.put());
    else if (mode == kSelectReplaceKind)
        built = replaceKindInCurrent(object, selection.put());
    return postBuilt(built, selection.get());
}

HRESULT combineWithSelection(IObjectSelection* selection, std::uint32_t mode)
{
    Holder<IObjectSelection> current = currentHeldSelection();
    Holder<IObjectSelection> combined;
    // `current` may be null here and is passed on as it is; unlike postDeselectKind, this function
    // does not refuse a missing selection itself.
    const HRESULT built = combineSelection(selection, current.get(), mode, combined.put());
    return postBuilt(built, combined.get());
}

HRESULT selectIds(std::uint32_t count, const std::uint32_t* ids)
{
    if (count && !ids)
        return E_INVALIDARG;
    Holder<ICameraSet> cameras;
    VM_RETURN_IF_FAILED(createIdSetFrom(cameras.put(), count, ids));
    return postHighlight(cameras.get());
}

// A null object is what tells the highlight task to clear.
HRESULT clearSelection() { return postHighlight(nullptr); }

} // namespace vm
