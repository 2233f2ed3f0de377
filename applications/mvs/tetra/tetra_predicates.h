// Orientation and in-sphere tests of the tetrahedralisation, on float
// positions. Every test answers the exact sign: a double-precision value
// (coordinates taken relative to the query point) is trusted when it clears
// its rounding-error bound, which holds in every rounding mode, and
// otherwise the determinant is evaluated exactly in floating-point
// expansions under round-to-nearest, which the evaluation sets for itself
// and puts back.
//
// orient(a, b, c, d) = ((a - d) x (b - d)) . (c - d). A tetrahedron
// (v0, v1, v2, v3) is positive when orient(v0, v1, v2, v3) > 0; face k lies
// opposite corner k with the corners kTetraFaces[k], and a point p is on the
// inner side of face k of a positive tetrahedron when
// orient(face corners, p) > 0.
#pragma once

#include <cstdint>

namespace vm {

inline constexpr int kTetraFaces[4][3] = {{3, 2, 1}, {3, 0, 2}, {3, 1, 0}, {0, 1, 2}};

// -1, 0 or +1: the exact sign of orient(a, b, c, d).
int orientSign(const float* a, const float* b, const float* c, const float* d);

// The exact sign of the in-sphere value of p against the positive
// tetrahedron (a, b, c, d): -1 when p lies strictly inside its circumsphere,
// 0 on it, +1 outside. (For a negative tetrahedron the sign flips.)
int inSphereSign(const float* a, const float* b, const float* c, const float* d, const float* p);

// The orientation in single precision, as the location walk uses it; its
// sign is not exact.
float orientSingle(const float* a, const float* b, const float* c, const float* d);

} // namespace vm
