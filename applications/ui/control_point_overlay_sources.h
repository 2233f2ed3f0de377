// The control-point overlay's sources in the running application: the
// project's store, the hovered and selected sets of the selection holders,
// the computed lengths of the distance constraints and their units text,
// and the current component's camera of a photograph. The collectors of
// the other view kinds are not among them: those views bring their own.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/views2d/control_point_overlay.h"

namespace vm {

// Units: the work coordinate system's short name when the current
// component is georeferenced, else "unit"; lengths in those units.
ControlPointOverlaySources applicationControlPointOverlaySources(const AppServices& services);

} // namespace vm
