// The transform handler of a selection of control points: the box of the
// selected points' triangulated positions as the 3-D views draw them
// (through the world transform of "reconstruction\geometry"), for the pivot
// manager to place its widgets at and the framing commands to frame.
//
// Points that are not found, not triangulated or whose defined measurement
// list is disabled are left out. The boxes go through the shared
// BoundsCache; a change of the current component's transform identity
// (another component, or a new georeferencing of the same one) makes them
// computed again.
//
// User-interface thread only, as the pivot manager's boxes.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/tools/pivot_manager.h"

#include <functional>

namespace vm {

struct IComponent;

// Hands out the project's control-point store with a reference; its
// failure is the failure of the box that needs it, and so is a null store
// (E_FAIL).
using ControlPointStoreLookup = std::function<HRESULT(IControlPointStore** out)>;

// A 16-byte value that changes whenever what places the component's points
// changes: its id, its similarity, its georeferencing rotation and origin,
// its scene scale and its georeferencing flags. Zero for a null component.
GUID componentTransformIdentity(IComponent* component);

// A handler for `points`, owned by `manager` (which forgets it when its
// last use ends). `components` gives the current component at every
// request and is borrowed: it outlives the manager. The scene is kept with
// a reference; `store` is asked at every computation. The transform
// identity starts as that of the current component, zero without one.
// E_INVALIDARG without a set, a component list, a scene or a store lookup;
// E_POINTER for a null out.
//
// `computeBounds` returns the scene lookup's or the store lookup's failure
// and leaves min and max at +-1e38 when no point is left.
HRESULT createControlPointTransformHandler(ITransformHandler** out, IPivotManager* manager, IComponentList* components,
                                           IRenderScene* scene, const ControlPointStoreLookup& store,
                                           IControlPointSet* points);

} // namespace vm
