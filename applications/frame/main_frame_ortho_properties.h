// The main frame's side of the ortho properties: what the properties ask
// of the window (the Alt key, the direction tool of a selected projection)
// and the selection reactions that open and close their panel.
//
// User-interface thread only.
#pragma once

#include "applications/ui/panels/ortho_properties.h"

namespace vm {

class ApplicationContext;
class MainFrame;

// The hooks over `frame` and `context`, which outlive them.
OrthoPropertiesHooks frameOrthoPropertiesHooks(MainFrame& frame, ApplicationContext& context);

// Shows the direction tool on the reconstruction box for the ortho
// projection `id`, with its parameters in the tool's panel: S_OK without
// doing anything while the tool is already there; the look-up's failure
// when no component holds the projection; else the show task's posting.
HRESULT showFrameOrthoDirection(ApplicationContext& context, const GUID& id);

} // namespace vm
