// Questions the export and region commands ask of the project before they
// are offered: whether there are control points to export as ground
// control or as measurements, and whether the current component has a
// reconstruction region in the scene. Each reads the services at the
// moment of the call and keeps nothing.
//
// Threads: the user-interface thread (the scene is read there); the
// control-point store is read under its own lock.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"

#include <cstdint>

namespace vm {

// Above this many control points the store is not searched: there is
// always something to export.
inline constexpr std::uint32_t kControlPointSearchLimit = 10000;

// True when the store holds more than 10,000 control points; otherwise
// when some point has a non-zero ground-control word and, with a filter,
// the filter holds its id. False without a store. `filter` may be null.
bool hasGroundControlToExport(const AppServices& services, IControlPointSet* filter);

// As hasGroundControlToExport, but a point counts when it has at least one
// measurement.
bool hasMeasurementsToExport(const AppServices& services, IControlPointSet* filter);

// True when there is a current component and the render scene holds
// "reconstruction\reconstructionBox".
bool hasReconstructionBox(const AppServices& services);

} // namespace vm
