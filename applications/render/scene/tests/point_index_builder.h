// Point indexes for the tests that cannot include the point set's header
// beside the selection code's (their point set interfaces share a name).
#pragma once

#include "applications/render/scene/spatial_index.h"

#include <vector>

namespace vm::testing {

// The index of a point set holding `points` (ids ignored), built by its
// cache key outside any cache.
Holder<IPointOctree> buildPointIndex(const std::vector<IndexedPoint>& points);

} // namespace vm::testing
