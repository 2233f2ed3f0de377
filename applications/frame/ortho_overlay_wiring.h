// The 2-D views' pointer events as the ortho overlays take them: moves go
// to the cursor readout, and a press on an elevation-scale handle starts a
// drag that the handler owns until the release.
//
// User-interface thread only.
#pragma once

#include "applications/render/scene/view_input.h"

namespace vm {

// The handler for the 2-D views' handler set (one reference).
HRESULT createOrthoOverlayInput(IViewInputHandler** out);

} // namespace vm
