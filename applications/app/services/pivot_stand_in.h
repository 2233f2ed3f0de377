// The pivot of the 3-D views until the selection's pivot manager exists.
// Whatever frame type is asked, it answers the world's axes with the
// origin at the pivot the user placed (the scene's "reconstruction\Pivot")
// when there is one, else at (0, 0, 0): what the manager answers for an
// empty selection. A SceneService hands it out from createPivot; the 3-D
// views' commands reach it through ISelectionFrameSource. It has no
// selection queries (IPivotQueries), so the framing commands find no
// selection to frame through it.
//
// User-interface thread only, as every scene read.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/tools/selection_frame_source.h"

namespace vm {

inline constexpr char16_t kPlacedPivotPath[] = u"reconstruction\\Pivot";

// Keeps the scene with a reference; a null scene always gives the origin.
// E_POINTER for a null out.
HRESULT createPivotStandIn(IRenderScene* scene, IPivot** out);

} // namespace vm
