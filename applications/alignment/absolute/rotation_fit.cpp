/*
 * Turns a 3 x 3 correlation into the nearest proper rotation by way of its SVD, with determinant
 * and finiteness helpers alongside.
 */
#include "applications/alignment/absolute/rotation_fit.h"

#include "applications/numerics/small_algebra3.h"

#include <cmath>

namespace vm::detail {

double cofactorDeterminant3(const Matrix3& a)
{
    return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) - a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
           a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

Matrix3 rotationFromCorrelation(const Matrix3& h)
{
    Matrix3 u, v;
    double s[3];
    svdMatrix3(h, u, s, v);
    // Orthogonal U and V each have determinant +1 or -1 up to rounding, so a negative product
    // marks a reflection.
    const double sign = cofactorDeterminant3(u) * cofactorDeterminant3(v);
    Matrix3 ud = u;
    for (int r = 0; r < 3; ++r)
        ud(r, 2) *= sign;
    return productWithTransposed(ud, v);
}

bool allFinite(const Matrix34& m)
{
    for (double value : m.m) {
        if (!std::isfinite(value))
            return false;
    }
    return true;
}

} // namespace vm::detail
