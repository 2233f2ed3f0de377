// The 2-D views' pointer events as the ortho overlays take them: moves go
// to the cursor readout, and a press on an elevation-scale handle starts a
// drag that the handler owns until the release.
//
// User-interface thread only.
#pragma once

#include "applications/render/scene/view_input.h"

namespace vm {

// The overlay handler's identifier (the second ortho tool beside the
// measurement tool).
inline constexpr GUID kOrthoOverlayInputId = makeGuid("16DDBC06-1369-45FA-8A53-436B7F3417C1");

// The handler for the 2-D views' handler set (one reference); it also
// answers kOrthoOverlayInputId.
HRESULT createOrthoOverlayInput(IViewInputHandler** out);

} // namespace vm
