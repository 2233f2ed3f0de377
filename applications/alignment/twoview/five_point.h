// The five-point essential matrix (Nistér; Stewénius, Engels and Nistér):
// the epipolar constraints of five calibrated correspondences leave a
// four-dimensional null space E = x X + y Y + z Z + W; the ten cubics
// det E = 0 and 2 E Eᵀ E - trace(E Eᵀ) E = 0 over the twenty monomials of
// degree <= 3 in x, y, z are reduced by Gauss-Jordan elimination, the 10 x 10
// action matrix of multiplication by x is formed, and its real eigenvalues
// (the real roots of its characteristic polynomial, by Danilevsky's reduction
// and Sturm isolation) give x; y and z follow from five reduced equations.
//
// Re-entrant; stack only, nothing allocates.
#pragma once

#include "applications/alignment/twoview/two_view_records.h"
#include "applications/core/math/matrix.h"
#include "applications/numerics/point_correspondence.h"

#include <cstdint>

namespace vm {

// Every real essential matrix through five correspondences (x2ᵀ E x1 = 0 for
// each), at most ten, in the order of the roots; each is x X + y Y + z Z + W
// with the unit-norm null-space basis, not normalised further. A degenerate
// sample (dependent epipolar rows, a null space that does not come out
// four-dimensional, an action matrix whose reduction to companion form meets
// no usable pivot) gives 0. Solutions with a non-finite entry or all entries
// zero are left out. Returns the number written.
std::uint32_t solveFivePoint(const PointCorrespondence* five, Matrix3 solutions[10]);

// The same on points whose w are multiplied by the focal lengths of
// prior.intrinsicsA (w1) and prior.intrinsicsB (w2), narrowed to float; each
// solution E' is rescaled entry by entry to F[i][j] = E'[i][j] s_i t_j with
// t = (1, 1, fA) and s = (1, 1, fB), so that F relates the unscaled points.
// Writes only `model` of records[0..count); room for ten records.
std::uint32_t solveFivePointScaled(const CameraPairPrior& prior, const PointCorrespondence* five,
                                   TwoViewEstimate* records);

namespace detail {

// The unit-norm null-space basis X, Y, Z, W and the reduced 10 x 20
// coefficient matrix of a sample.
struct FivePointSystem {
    double basis[4][9];
    double reduced[10][20];
};

// False for a degenerate sample (dependent epipolar rows, no
// four-dimensional null space).
bool prepareFivePointSystem(const PointCorrespondence* five, FivePointSystem& system);

// The solution for one root x of the characteristic polynomial: y and z from
// five reduced equations, E = x X + y Y + z Z + W. False when a last pivot
// is zero or E has a non-finite entry or is all zero.
bool fivePointSolutionAtRoot(const FivePointSystem& system, double x, Matrix3& e);

// Danilevsky's reduction of the row-major 10 x 10 `m` (destroyed) to
// companion form; on success p[0..10] is its monic characteristic polynomial
// in ascending powers. Returns false when a step finds no pivot of magnitude
// >= 1e-15 on or below the subdiagonal: the polynomial is then not formed.
bool characteristicPolynomial10(double m[100], double p[11]);

} // namespace detail

} // namespace vm
