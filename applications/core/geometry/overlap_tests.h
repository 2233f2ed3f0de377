// Overlap tests of integer rectangles and oriented boxes, for the image views,
// the 3-D selection tools and the region code.
#pragma once

#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

// Bounds included on every side.
struct IntRect {
    std::int32_t left, top, right, bottom;
};

// True when the rectangles share at least one point (touching counts).
bool rectsOverlap(const IntRect& a, const IntRect& b);

// Below this a projected gap, or a squared cross-product length, counts as
// nothing.
inline constexpr float kBoxTestEpsilon = 1.1920929e-7f;

// Whether the unit `axis` separates boxes A and B (half-axis rows 0 to 2) whose
// centres differ by d: the projected centre distance exceeds the sum of the
// projected half-axes by more than kBoxTestEpsilon. A NaN anywhere in the
// test counts as separating. Single precision; w components are ignored.
bool axisSeparatesBoxes(const Vector4f& axis, const Matrix4f& a, const Matrix4f& b, const Vector4f& d);

// Oriented boxes given by half-axis rows 0 to 2 and centre row 3. True when
// none of the fifteen candidate axes separates them: the three axes of each
// box and the cross product of every pair, leaving out pairs that are
// parallel.
bool orientedBoxesOverlap(const Matrix4f& a, const Matrix4f& b);

} // namespace vm
