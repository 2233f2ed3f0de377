// Small dense 3-D algebra shared by the geometric solvers and the alignment:
// the singular value decomposition of a 3 x 3 matrix (through the eigen-
// decomposition of A A^T), its steps, relative poses, a perpendicular vector
// and the epipole of a fundamental matrix. Matrices are row-major Matrix3
// (applications/core/math/matrix.h); the inverse of a similarity is
// invertSimilarity (applications/core/math/similarity_transform.h). Nothing
// allocates; all functions are re-entrant.
#pragma once

#include "applications/core/math/matrix.h"

namespace vm {

// A camera pose as the relative-pose operations read it: rotation, then the
// camera position.
struct PoseRecord {
    Matrix3 rotation;
    Vector3 position;
};
static_assert(sizeof(PoseRecord) == 96);

// A = U diag(s) V^T with s in decreasing order; returns the rank 0..3.
// It works on A A^T, so small singular values lose relative accuracy: they
// are good to about 1e-8 of s[0], not of themselves. Eigenvalues of A A^T
// below 1e-12 of the largest (or, when the largest is below 1e-12, all of
// them) count as zero: they lower the rank and their s is the eigenvalue
// itself, clamped at 0, not its root. V's columns follow from U by rank:
// the identity for rank 0, a completed frame for rank 1, and for rank >= 2
// V3 = V1 x V2 with its sign turned to agree with A^T U3.
int svdMatrix3(const Matrix3& a, Matrix3& u, double s[3], Matrix3& v);

// G = A A^T.
void gramMatrix3(const Matrix3& a, Matrix3& g);

// Householder reduction of the symmetric `z` to tridiagonal form, processing
// rows from the last to the second: diagonal to d, off-diagonal to e (e[0] =
// 0, e[i] couples rows i - 1 and i); z is overwritten by the orthogonal
// transform.
void tridiagonalizeSymmetric3(Matrix3& z, double d[3], double e[3]);

// QL iteration with implicit shifts on the tridiagonal (d, e) of
// tridiagonalizeSymmetric3: d becomes the eigenvalues (unsorted), e is
// destroyed, z's columns become the eigenvectors. Returns 0 when an
// eigenvalue did not converge within 30 iterations (the values reached are
// left in place), else 1.
int eigenTridiagonal3(double d[3], double e[3], Matrix3& z);

// Scales elements 0, 3 and 6 of `column` (a column of a row-major 3 x 3
// matrix) to unit length; a zero column stays zero. Returns true.
bool normalizeColumn3(double* column);

// out.rotation = A.R^T B.R, out.position = A.R^T (B.C - A.C).
void relativePose(const PoseRecord& a, const PoseRecord& b, PoseRecord& out);

// M = M N^T.
void multiplyMatrix3TransposedInPlace(Matrix3& m, const Matrix3& n);

// A vector perpendicular to v, not normalised: v x (1, -1, -1), or
// v x (-1, 1, -1) when the first is nearly zero.
void perpendicular3(const Vector3& v, Vector3& w);

// The unit cross product of M's second and third columns: the epipole of
// image B for a singular fundamental matrix (M^T e = 0). A zero cross product
// leaves e zero. Returns true.
bool epipoleOfFundamental(const Matrix3& m, double e[3]);

} // namespace vm
