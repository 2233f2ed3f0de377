// The tool sets the 3-D views bring up when the selection holds one of
// the scene's two editable nodes:
// - the region box "reconstructionBox": the "Navigation" arrows and rings
//   and the "BoxScale" face discs (both shown in the views of mask 9), and
//   a "Background" tool that leaves them on a right click;
// - the whole reconstruction "reconstruction": the "GroundPosition"
//   arrows, the "RotationRing" and a "Background" tool that leaves them on
//   a right click and keeps the pivot gizmo out of the way meanwhile.
//
// User-interface thread only.
#pragma once

#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/tools/navigation_handlers.h"
#include "applications/render/tools/widget_manager.h"

namespace vm {

// The two sets, each at level 1. E_POINTER for a null out.
HRESULT createRegionBoxToolSet(IToolSet** out);
// `placement` and `scene` go to the pivot keeper (either may be null).
HRESULT createReconstructionToolSet(IToolSet** out, IPivotPlacement* placement, IRenderScene* scene);

// Registers both on `manager`, the region box's first. E_INVALIDARG
// without a manager; the first failure is returned.
HRESULT registerSceneToolSets(IWidgetManager* manager, IPivotPlacement* placement, IRenderScene* scene);

} // namespace vm
