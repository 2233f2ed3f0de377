// The small functions through which panels, views, tools and commands
// change the current selection and the highlight.
//
// Posting: each function builds an `IObjectSelection` from the holder's
// current selection as it stands at the call (read through the registered
// application context), wraps it in a "SetSelection" command and submits
// that to the main task queue, so that every change is undoable and is
// applied, and filtered by the holder, only when the queue runs it. Each
// posts at most one command and answers the first failure (then nothing is
// posted), E_INVALIDARG when no selection was produced, else the submit
// result.
//
// Highlight: `selectIds` and `clearSelection` post a task that sets the
// highlight (hot items); the selection itself is not changed.
//
// Selecting all or inverting the cameras of the current component needs
// the component list and is in app (app/jobs/common/camera_selection.h).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/selection/object_selection.h"

#include <cstdint>

namespace vm {

// The key bits these functions read: the same values as the views'
// ViewInputModifier bits and as the key bits of a mouse message.
inline constexpr std::uint32_t kSelectionKeyShift = 0x04;
inline constexpr std::uint32_t kSelectionKeyControl = 0x08;

// The combine mode of a drag from the keys held at its release (the Shift
// and Control bits of `heldKeys`, other bits ignored): none 0 replace,
// Control 1 union, Control+Shift 2 intersection, Shift 3 difference.
std::uint32_t selectionModeFromKeys(std::uint32_t heldKeys);

// The combine mode of a click from the key bits of its mouse message:
// none 0, Control 1, Shift 3, Control+Shift 4 symmetric difference. Unlike
// `selectionModeFromKeys` for Control+Shift.
std::uint32_t selectionModeFromFlags(std::uint32_t flags);

// A one-member selection of `object` (E_INVALIDARG for null).
HRESULT postSelectionFromObject(IUnknown* object);

// A selection of the `count` objects in order (E_INVALIDARG for null
// objects with a nonzero count).
HRESULT postSelectionOfObjects(IUnknown* const* objects, std::uint32_t count);

// The empty selection (no members).
HRESULT postClearSelection();

// The current selection without its members that answer `kind`; with no
// current selection nothing is posted and E_INVALIDARG is returned.
HRESULT postDeselectKind(const IID& kind);

// `object` (an id set or any other object) combined with the current
// selection: mode 0 a one-member selection of it, 1 to 4 as
// `buildSelectionByMode` (union, intersection, difference, symmetric
// difference), 5 `replaceKindInCurrent`; another mode E_NOTIMPL, nothing
// posted. E_INVALIDARG for a null object.
HRESULT postSelectionByKind(IUnknown* object, std::uint32_t mode);

// `combineSelection` (selection, current selection, mode), posted.
HRESULT combineWithSelection(IObjectSelection* selection, std::uint32_t mode);

// Makes a camera set (null scope) of the `count` ids (repeats held once)
// and posts a task on the main queue that makes it the highlight.
// E_INVALIDARG for null ids with a nonzero count.
HRESULT selectIds(std::uint32_t count, const std::uint32_t* ids);

// Posts a task on the main queue that clears the highlight.
HRESULT clearSelection();

} // namespace vm
