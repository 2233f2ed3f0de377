// The coordinate system the model tools show their lengths in: the work
// system when the active item's component is georeferenced, else the local
// Euclidean system in plain units. The tools' panels read it from their
// store's "modelToolCs", "modelToolCsName", "modelToolCsUnitsLongName"
// and "modelToolUnitsToMeter".
//
// Main thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "platform/hresult.h"

namespace vm {

struct IPropertySet;

// The component flag of a georeferenced component.
inline constexpr std::uint32_t kComponentFlagGeoreferenced = 0x20000;

// Writes the four values into `store`: from the per-user store's
// "CoordinateSystemWork" (with "CoordinateSystemWorkType" as its name) for
// a georeferenced component of the active item; the local values when
// there is no active item, its component is not georeferenced or the work
// system cannot be made. Answers the last write (E_FAIL without a store).
HRESULT setModelToolCoordinateSystem(const AppServices& services, IPropertySet* store);

} // namespace vm
