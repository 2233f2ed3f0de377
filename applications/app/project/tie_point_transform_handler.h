// The transform handlers of selections of tie points and of cameras: the
// box of the selected sparse points of the current component as the 3-D
// views draw them (through the world transform of
// "reconstruction\geometry"), or of the selected cameras' centres (through
// that of "reconstruction\cameras"), for the pivot manager to place its
// widgets at and the framing commands to frame. Their boxes go through the
// shared BoundsCache; a change of the current component makes them
// computed again.
//
// The selection's handler factory makes one for every tie-point, camera
// and control-point set the selection holds and registers with the pivot
// manager.
//
// User-interface thread only, as the pivot manager's boxes.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/app/project/control_point_transform_handler.h"
#include "applications/core/math/matrix.h"
#include "applications/core/selection/id_set.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/tools/pivot_manager.h"

namespace vm {

// The scene node whose world transform places the tie points.
inline constexpr char16_t kTiePointScenePath[] = u"reconstruction\\geometry";

// What the selection handlers share. `out` = the world transform of the
// scene node at `path` times `frame`: the lookup's failure, E_FAIL when
// the node is absent.
HRESULT frameThroughSceneNode(IRenderScene* scene, const char16_t* path, const float frame[16], Matrix4f& out);
// Unites (p, 1) x m into min and max.
void uniteTransformedPoint(const float p[3], const Matrix4f& m, float min[4], float max[4]);
// Ends one use of `self`, the handler of `set` (null once detached); the
// last one asks `manager` to forget the handler.
HRESULT endHandlerUse(ITransformHandler* self, std::int32_t& uses, IPivotManager* manager, IUnknown* set);

// A handler for `points`, owned by `manager` (which forgets it when its
// last use ends). `components` gives the current component at every
// request and is borrowed: it outlives the manager (the application
// context is both). The scene is kept with a reference. The component
// identity starts as the current component's id, zero without a current
// component; a failure to read that id is the creation's. E_INVALIDARG
// without a set, a component list or a scene; E_POINTER for a null out.
//
// `computeBounds` answers E_FAIL for a set of another component than the
// current one, skips indices beyond the point count and points flagged
// 0x2, and leaves min and max at +-1e38 when nothing is left.
HRESULT createTiePointTransformHandler(ITransformHandler** out, IPivotManager* manager, IComponentList* components,
                                       IRenderScene* scene, IPointSet* points);

// The same for a set of cameras by input key: the box of the centres of
// the current component's cameras with those keys (a key several cameras
// hold counts its last camera; a key none holds is left out).
HRESULT createCameraTransformHandler(ITransformHandler** out, IPivotManager* manager, IComponentList* components,
                                     IRenderScene* scene, ICameraSet* cameras);

// The selection's handler factory: a tie-point handler for every
// tie-point set, a camera handler for every camera set and, given a store
// lookup, a control-point handler for every control-point set while there
// is a current component (control_point_transform_handler.h); E_NOTIMPL
// for any other item, one that is no selection set included. Borrows and
// keeps as above.
HRESULT createSelectionTransformHandlerFactory(ITransformHandlerFactory** out, IComponentList* components,
                                               IRenderScene* scene, ControlPointStoreLookup store = {});

// Registers the selection's handler factory with the pivot `pivot` (an
// object answering IPivotManager), then lets the pivot take the current
// selection again, so that tie points selected before keep their box.
// E_INVALIDARG as above or for a null pivot; E_NOINTERFACE for a pivot
// that is no manager.
HRESULT registerSelectionTransformHandlers(IUnknown* pivot, IComponentList* components, IRenderScene* scene,
                                           ControlPointStoreLookup store = {});

} // namespace vm
