// The rotation step shared by the rigid and similarity fits of the
// absolute-orientation solvers.
#pragma once

#include "applications/core/math/matrix.h"

namespace vm::detail {

// det A by cofactor expansion along the first row.
double cofactorDeterminant3(const Matrix3& a);

// The rotation R = U diag(1, 1, det U det V) V^T nearest to the correlation
// H = U diag(s) V^T (svdMatrix3, whose singular values are never negative),
// so that det R = +1.
Matrix3 rotationFromCorrelation(const Matrix3& h);

// True when every entry of the 3 x 4 matrix is finite.
bool allFinite(const Matrix34& m);

} // namespace vm::detail
