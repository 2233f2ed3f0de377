// The control-point ids a command works on: those of a selection, or every
// point of the store.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <cstdint>
#include <vector>

namespace vm {

// With a non-empty set its ids in the set's iteration order; otherwise the
// ids of all points of the store in index order. E_FAIL without a store,
// E_OUTOFMEMORY (`out` then empty).
HRESULT getControlPointIds(IControlPointStore* store, IControlPointSet* set, std::vector<std::int32_t>& out);

} // namespace vm
