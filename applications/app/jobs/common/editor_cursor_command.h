// The editor cursors: the four slots of the context that the cursor views
// follow, each holding one id set. SetEditorCursor puts an object into a
// slot as an undoable command on the main queue; the toggles build that
// object from one image, one measurement or one 16-byte item id, or empty
// the slot when it already holds exactly that element.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// "SetEditorCursor": Execute keeps the object the slot holds (none for an
// empty slot) and puts `cursor` (null empties the slot) into it; Undo puts
// the kept object back, Redo `cursor` again. The slot's change is
// announced by the context (0x5010). A slot above 3 fails each step with
// E_INVALIDARG. E_INVALIDARG without the 3-D views.
HRESULT createSetEditorCursorCommand(IUndoableCommand** out, const AppServices& services, IUnknown* cursor,
                                     std::uint32_t slot);
// Creates the command and submits it to the main queue: the submit's
// result (E_INVALIDARG without the queues).
HRESULT postSetEditorCursorCommand(const AppServices& services, IUnknown* cursor, std::uint32_t slot);

// With `toggle` set and the slot holding a set of the kind with just this
// element, posts the emptying of the slot; otherwise posts a new set of
// the kind holding just the element (through its ISelectionKind). The
// element: an image id (camera set); a measurement id with its image and
// point (measurement set; all three compared); a 16-byte item id
// (document set).
HRESULT toggleEditorTool(const AppServices& services, std::uint32_t imageId, std::uint32_t slot, bool toggle);
HRESULT toggleEditorToolTriple(const AppServices& services, std::uint32_t imageId, std::uint32_t pointId,
                               std::uint32_t measurementId, std::uint32_t slot, bool toggle);
HRESULT toggleEditorToolById(const AppServices& services, const GUID& id, std::uint32_t slot, bool toggle);

} // namespace vm
