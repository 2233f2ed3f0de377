// Null spaces of the design matrices of the two-view solvers: the singular
// value decomposition of an m x 9 matrix (over-determined fits), an LQ
// factorisation whose last rows of Q span the null space (minimal fits), and
// the isotropic normalisation of both images' points that conditions them.
// Matrices are dense doubles in row-major order. Nothing allocates; all
// functions are re-entrant.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/numerics/point_correspondence.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kSvdColumns = 9;

// Golub-Reinsch singular value decomposition of the m x 9 matrix `a`: Householder
// bidiagonalisation, then implicit-shift QR sweeps, each singular value
// allowed 30 of them. On success returns 1, `a` holds U (m x 9) and
// a = U diag(w) V^T with w >= 0 sorted in descending order (column k of U and
// V belongs to w[k], so the null vector of a rank-8 matrix is column 8 of V),
// and each column pair of U and V has at most (m + 9) / 2 negative entries.
// Returns 0, outputs undefined, when the sweeps do not converge or an entry
// is not finite. `scratch` holds m + 9 doubles; `eps` is the relative size
// below which a bidiagonal element counts as zero (callers pass 1e-15).
int svdcmp(double* a, std::uint32_t m, double w[kSvdColumns], double v[kSvdColumns * kSvdColumns], double* scratch,
           double eps);

// The reduction step of lqDecompose: Householder reflections applied from the
// right, row by row, each row scaled by its largest magnitude. cValues and
// dValues receive r values each. Returns 1 when some row had nothing left to
// reduce (its reflection is left out), else 0.
std::uint8_t householderRowReduce(double* a, std::uint32_t r, std::uint32_t c, double* cValues, double* dValues);

// A = L Q for an r x c matrix with r <= c. On return `a` holds L (the diagonal
// and the entries left of it; zeros to its right) and q (c x c) is orthogonal,
// so rows r..c-1 of q span the null space of A. `scratch` holds 2c doubles.
// Returns the singular flag of householderRowReduce: with it set the null
// space rows are not exact, though q stays orthogonal.
std::uint8_t lqDecompose(double* a, std::uint32_t r, std::uint32_t c, double* scratch, double* q);

// Hartley's normalisation of each image's points (w is ignored, the points
// are taken as (x, y, 1)): T = [[s, 0, -s cx], [0, s, -s cy], [0, 0, 1]] moves
// the centroid to the origin and the mean distance from it to sqrt(2);
// s = 1 when the points coincide (and for no points).
void normalizeCorrespondences(const PointCorrespondence* correspondences, std::uint32_t n, Matrix3& first,
                              Matrix3& second);

} // namespace vm
