// Point indexes built straight from points, for the tests of code that
// takes an index (the mask filters' octree walk).
#pragma once

#include "applications/render/scene/spatial_index.h"

#include <vector>

namespace vm::testing {

// The index of a point set holding `points` (ids ignored), built by its
// cache key outside any cache.
Holder<IPointOctree> buildPointIndex(const std::vector<IndexedPoint>& points);

} // namespace vm::testing
