// One ray-to-point correspondence: a ray (origin and direction, for example
// from a camera centre through an image measurement) and the scene point
// that should lie on it. The absolute-orientation solvers and estimators
// read it, and the bundle adjuster's refiners take it too, so it lives here
// below both. Plain data, copied by value; the caller fills every field.
#pragma once

#include "applications/core/math/matrix.h"

#include <cstdint>
#include <type_traits>

namespace vm {

struct RayPointCorrespondence {
    Vector3 origin;    // ray origin c
    Vector3 direction; // ray direction d, of any length
    double point[4];   // homogeneous scene point X, Y, Z, W
    double callerData; // copied with the record, never read by the solvers (a depth or length)
    std::uint32_t camera;      // the record's camera in the engine's camera-block array
    std::uint32_t secondIndex; // copied, not read by the solvers
    float imagePoint[2];       // measured position in normalised image coordinates
    std::uint64_t callerWord;  // copied, not read by the solvers
};
static_assert(sizeof(RayPointCorrespondence) == 112);
static_assert(std::is_trivially_copyable_v<RayPointCorrespondence>);

} // namespace vm
