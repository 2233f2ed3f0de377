// "Expand point selection": grows the selection of tie points of the
// current component to every point seen by a camera that sees a selected
// point. The command itself changes nothing; the SetSelection it submits
// while running becomes its child and carries the change, so even a
// command that found nothing to do enters the history.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/component/component.h"

#include <cstdint>

namespace vm {

// A point set of `count` indices tagged with the component's id.
// E_POINTER for a null out; E_INVALIDARG for null indices with a count.
HRESULT createPointSelection(IPointSet** out, std::uint32_t count, const std::uint32_t* indices,
                             const GUID& componentId);

// The points, in component order, that have an observation by a camera
// observing a selected point. Selected indices at or beyond the point
// count (a selection made before the component changed) and observations
// of cameras beyond the camera count are skipped.
HRESULT expandPointSelection(IComponent* component, IPointSet* selection, IPointSet** out);

// The command reads the component list's current entry and selection
// (E_INVALIDARG without the list).
HRESULT createExpandPointSelectionCommand(IUndoableCommand** out, IComponentStore* components);
// Creates the command and submits it to the main queue (E_INVALIDARG
// without the queues).
HRESULT postExpandPointSelection(const AppServices& services);

} // namespace vm
