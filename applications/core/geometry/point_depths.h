// Depths of homogeneous points along a direction, for the selection tools and
// the camera fly-through.
#pragma once

#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

struct HomogeneousPoint {
    double x, y, z, w;
};
static_assert(sizeof(HomogeneousPoint) == 32);

// For each of the n listed points (indices into `points`, which the caller
// keeps in range): depth = (x d.x + y d.y + z d.z) / w, where a point with
// w = 0 counts as already divided. Written as floats; returns n.
std::uint64_t projectPointsOnDirection(const Vector3& d, const HomogeneousPoint* points, const std::uint32_t* indices,
                                       std::uint64_t n, float* depths);

} // namespace vm
