// The selection finders: "Find points" turns the selected images into the
// tie points they observe, "Find control points" into the control points
// measured in them, and Find Images turns selected tie points, control
// points and measurements into the images that see them.
//
// The two "Find" commands change nothing themselves: the SetSelection they
// submit while running becomes their child in the history and carries the
// change. Find Images runs at once and submits its SetSelection to the
// main queue.
//
// Ids that no longer fit the project (a selection made before the
// component or the inputs changed) are skipped: input ids at or beyond the
// input count, point ids at or beyond the component's point count, camera
// indices at or beyond its camera count.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <cstdint>

namespace vm {

// The tie points, in point order, with an observation by a camera whose
// input is in `images`; the set is owned by the component's id.
// E_POINTER for a null out, E_INVALIDARG without a component or images.
HRESULT collectPointsOfImages(IComponent* component, ICameraSet* images, IPointSet** out);

// The ids, in the store's order, of the control points with a measurement
// on an input that is in `images` and is the input of one of the
// component's cameras (`inputCount` inputs in the project); the set is
// owned by the component's id. E_POINTER for a null out, E_INVALIDARG
// without a component, images or store.
HRESULT collectControlPointsOfImages(IComponent* component, ICameraSet* images, IControlPointStore* store,
                                     std::uint32_t inputCount, IControlPointSet** out);

// The images that see what `held` (a selection, or a single set) holds: the
// inputs of the cameras observing its tie points when the point set is
// owned by `current`, the inputs of every measurement (defined or
// suggested) of its control points, and the inputs of its measurements; in
// increasing order. The set is owned by the current component's id when
// every image found is a camera of it, else by no one. `current` and
// `store` may be null (then those parts find nothing). E_POINTER for a null
// out, E_INVALIDARG for a null `held`.
HRESULT collectImagesOfSelection(IUnknown* held, IComponent* current, IControlPointStore* store,
                                 std::uint32_t inputCount, ICameraSet** out);

// The commands read the component list's current entry and selection and,
// for control points, the front end's input count and the project's store
// (E_INVALIDARG without the component list).
HRESULT createFindPointsCommand(IUndoableCommand** out, const AppServices& services);
HRESULT createFindControlPointsCommand(IUndoableCommand** out, const AppServices& services);
// Create the command and submit it to the main queue (E_INVALIDARG
// without the queues).
HRESULT postFindPoints(const AppServices& services);
HRESULT postFindControlPoints(const AppServices& services);

// Replaces the image part of the current selection by the images of
// `collectImagesOfSelection`, keeping its other parts, through a
// SetSelection submitted to the main queue. S_OK and nothing submitted
// without a current selection; E_INVALIDARG without the component list or
// the queues, E_FAIL without a front end.
HRESULT findImagesOfSelection(const AppServices& services);

} // namespace vm
