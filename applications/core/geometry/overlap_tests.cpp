/*
 * Tests rectangles by classing the ends of one against the range of the other, and oriented boxes
 * by looking for a separating axis. orientedBoxesOverlap tries the box axes first, then the
 * edge-pair axes, and stops at the first one that separates.
 */
#include "applications/core/geometry/overlap_tests.h"

#include <cmath>

namespace vm {

namespace {

// 0 before `low`, 1 within [low, high], 2 beyond `high`.
int rangeClass(std::int32_t v, std::int32_t low, std::int32_t high)
{
    if (v < low)
        return 0;
    return v <= high ? 1 : 2;
}

} // namespace

bool rectsOverlap(const IntRect& a, const IntRect& b)
{
    const int l = rangeClass(b.left, a.left, a.right);
    const int r = rangeClass(b.right, a.left, a.right);
    const int t = rangeClass(b.top, a.top, a.bottom);
    const int u = rangeClass(b.bottom, a.top, a.bottom);
    // Against [0, 10], the span [11, 20] classes as 2 and 2 and is apart, while [-5, 15] classes
    // as 0 and 2 and covers the range. Equal classes mean contact only when both are 1.
    if (l == r && l != 1)
        return false;
    if (t == u && t != 1)
        return false;
    return true;
}

bool axisSeparatesBoxes(const Vector4f& axis, const Matrix4f& a, const Matrix4f& b, const Vector4f& d)
{
    const float reach = std::fabs(dot3f(axis, a.row(0))) + std::fabs(dot3f(axis, a.row(1))) +
                        std::fabs(dot3f(axis, a.row(2))) + std::fabs(dot3f(axis, b.row(0))) +
                        std::fabs(dot3f(axis, b.row(1))) + std::fabs(dot3f(axis, b.row(2)));
    const float gap = std::fabs(dot3f(axis, d)) - reach;
    // Written as a negation so that a NaN gap, for which every comparison is false, counts as
    // separating.
    return !(gap <= kBoxTestEpsilon);
}

bool orientedBoxesOverlap(const Matrix4f& a, const Matrix4f& b)
{
    const Vector4f ca = a.row(3);
    const Vector4f cb = b.row(3);
    const Vector4f d = {cb.x - ca.x, cb.y - ca.y, cb.z - ca.z, cb.w - ca.w};
    Vector4f ua[3], ub[3];
    for (int i = 0; i < 3; ++i) {
        ua[i] = normalize3f(a.row(i));
        ub[i] = normalize3f(b.row(i));
        if (axisSeparatesBoxes(ua[i], a, b, d) || axisSeparatesBoxes(ub[i], a, b, d))
            return false;
    }
    // The edge-pair axes come from the unit axes, so whether a pair counts as
    // parallel does not depend on the size of the boxes.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const Vector4f c = cross3f(ua[i], ub[j]);
            // Nearly parallel edges leave a cross product too short to give a reliable direction.
            if (!(dot3f(c, c) > kBoxTestEpsilon))
                continue;
            if (axisSeparatesBoxes(normalize3f(c), a, b, d))
                return false;
        }
    }
    return true;
}

} // namespace vm
