// The undoable delete and disable commands: an input taken out of
// processing (or put back), a model, an ortho projection or a whole
// component removed. Each Redo stores the index its item had, so Undo puts
// it back there; -1 means that nothing was removed, and Undo then changes
// nothing.
//
// Threads: the commands run on the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/ortho_document.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kAppEventComponentRemoved = 0x5015;
inline constexpr std::uint32_t kAppEventModelAdded = 0x5090;
inline constexpr std::uint32_t kAppEventModelRemoved = 0x5091;
inline constexpr std::uint32_t kAppEventModelChanged = 0x5092;
inline constexpr std::uint32_t kAppEventOrthoAdded = 0x5095;
inline constexpr std::uint32_t kAppEventOrthoRemoved = 0x5096;
inline constexpr std::uint32_t kAppEventInputsChanged = 0x5100;

// "DeleteImageCommand": Redo disables the input (`enable` false) or enables
// it (`enable` true), Undo the opposite; both announce the input (0x5100
// with an id set of its index) and mark the project modified. The index is
// looked up when the command runs: E_INVALIDARG past the input count, with
// nothing changed. S_FALSE without a main window. Reads the alignment
// front end, the broadcast, the project state and the shell (E_INVALIDARG
// when one is missing); posting also needs the queues.
HRESULT createDeleteImageCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t inputIndex,
                                 bool enable);
HRESULT postDeleteImageCommand(const AppServices& services, std::uint32_t inputIndex, bool enable);

// "Delete Model": the model leaves its entry (null: the entry whose
// component carries the model's component id; that search's failure is
// returned). Redo clears the active item when it was the model (0x5093
// with no data), hides a shown model and removes it (0x5091); Undo puts it
// back at its index (0x5090), makes it active again (0x5093 with {entry,
// model}) and makes the entry's current model the one it was. Reads the
// component list, the broadcast and the views (E_INVALIDARG when one is
// missing); posting also needs the queues.
HRESULT createDeleteModelCommand(IUndoableCommand** out, const AppServices& services, IModelDocument* model,
                                 IComponentEntry* entry);
HRESULT postDeleteModelCommand(const AppServices& services, IModelDocument* model, IComponentEntry* entry);

// "Delete Ortho Projection": the projection leaves its entry (0x5096 with
// a pointer to its id), Undo puts it back at its index (0x5095, the same);
// both mark the project modified. Reads the broadcast and the project
// state (E_INVALIDARG when one is missing).
HRESULT createDeleteOrthoProjectionCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry,
                                           IOrthoDocument* ortho);

// "Delete Component": the entry at `componentIndex` leaves the project
// (0x5015 with its index), and a selection command made as a child makes
// the component current that takes the place of the current one: the same
// one when an earlier component goes, the one before when the current one
// goes (the new first one when the first goes), none when no component is
// left. Undo puts the entry back at its
// index (0x5013) and the child's undo makes the earlier current component
// current again. E_INVALIDARG for an index that names no component, and
// without the component list, the broadcast or the project state.
HRESULT createDeleteComponentCommand(IUndoableCommand** out, const AppServices& services, std::int32_t componentIndex);

} // namespace vm
