// The dot and cross products of double-precision points, the one spelling
// the geometry code uses for them. Each sum runs left to right, x first,
// like the matrix products, so a hand-written copy replaced by these
// gives the same bits.
#pragma once

#include "applications/core/math/matrix.h"

namespace vm {

inline double dot3(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vector3 cross3(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

} // namespace vm
