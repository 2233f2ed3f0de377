// The ten-point fundamental matrix with one division-model distortion
// parameter per image: every F and (λa, λb) for which
// (xb, yb, 1 + λb rb²) F (xa, ya, 1 + λa ra²)ᵀ = 0 holds for ten
// correspondences. Gauss-Jordan reduction of the 10 x 16 monomial system
// leaves three consistency conditions linear in the two free entries of F;
// eliminating them gives one degree-10 polynomial in λa, whose real roots
// give λb and F by linear algebra (after Kukelova and Pajdla, "A minimal
// solution to radial distortion autocalibration", PAMI 2011).
//
// Re-entrant; stack only.
#pragma once

#include "applications/alignment/twoview/two_view_records.h"
#include "applications/numerics/point_correspondence.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kTenPointMaxSolutions = 10;

// Gauss-Jordan reduction with partial pivoting of the 10 x 16 row-major
// matrix, in place; entries whose square is below tolerance² count as zero.
// Returns true when the pivots fell in columns 0 .. 9 (the matrix is then
// [I | N]).
bool reduceTenPointSystem(double* matrix, double tolerance);

// The real roots of c[0] + ... + c[degree] x^degree: leading coefficients
// that are exactly zero are dropped first, and the zero polynomial has no
// roots. Returns the number written (at most the lowered degree).
std::uint32_t realRootsOfDeterminant(const double* coefficients, std::uint32_t degree, double* roots);

// Writes up to ten solutions with both parameters in [lowest, highest]: F
// row-major (not normalised) and λa, λb. Only x1, y1, x2, y2 are read (w is
// taken as 1). Degenerate samples, whose pivots leave columns 0 .. 9, give
// no solution.
std::uint32_t solveFundamentalTwoDistortions(const PointCorrespondence* ten, Matrix3* matrices, double* lambdaA,
                                             double* lambdaB, double lowest, double highest);

// The solutions in [-20, 20] as hypothesis records: `model` = F and, for each
// image, a lens with focal length 1, aspect 1 and the division coefficient
// as k1. Solutions with a non-finite or all-zero F are left out.
std::uint32_t makeTwoDistortionHypotheses(const PointCorrespondence* ten, TwoViewEstimate* records);

} // namespace vm
