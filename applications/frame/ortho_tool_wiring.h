// How the main window opens and closes the "Ortho Projection Tool" panel
// for the ortho direction tool: the hooks the tool's widget calls while it
// is in the 3-D views.
//
// User-interface thread only.
#pragma once

#include "applications/ui/panels/ortho_direction.h"

namespace vm {

class ApplicationContext;

// The hooks over `context` (borrowed, outliving the tool).
OrthoToolPanelHooks frameOrthoToolPanelHooks(ApplicationContext& context);

} // namespace vm
