// Two small numeric routines on four-float vectors: the angle between two
// 3-D vectors (a fast arc-cosine), and a curve sampled through equally
// spaced control points with a uniform Catmull-Rom spline (the end points
// repeated, so that the curve passes through every control point).
#pragma once

#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

// The angle of a and b (x, y, z) in [0, pi]: the cosine clamped to [-1, 1]
// through the arc-cosine approximation of Abramowitz and Stegun 4.4.46.
// Either vector of length zero is undefined.
float vectorAngle(const Vector4f& a, const Vector4f& b);
// vectorAngle(p - x, q - x).
float angleAtPoint(const Vector4f& p, const Vector4f& q, const Vector4f& x);

// The uniform Catmull-Rom segment between p1 and p2 at t in [0, 1).
Vector4f catmullRom(float t, const Vector4f& p0, const Vector4f& p1, const Vector4f& p2, const Vector4f& p3);

// The curve through `count` (at least 1) points at s in [0, 1]: u = s
// (count - 1), segment i = trunc(u) with its four control points clamped
// to [0, count - 1]. *segment (may be null) receives i clamped.
Vector4f sampleCurve(std::uint64_t count, const Vector4f* points, float s, std::uint64_t* segment);

} // namespace vm
