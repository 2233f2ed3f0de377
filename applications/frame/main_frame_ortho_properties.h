// The main frame's side of the ortho properties: what the properties ask
// of the window (the Alt key, the direction tool of a selected projection)
// and the selection reactions that open and close their panel.
//
// User-interface thread only.
#pragma once

#include "applications/ui/panels/ortho_properties.h"

namespace vm {

class MainFrame;

// The hooks over `frame`, which outlives them.
OrthoPropertiesHooks frameOrthoPropertiesHooks(MainFrame& frame);

// Shows the direction tool on the reconstruction box for the ortho
// projection `id` selected in a 2-D ortho view; S_FALSE while the window
// has no direction tool to show.
HRESULT showFrameOrthoDirection(MainFrame& frame, const GUID& id);

} // namespace vm
