// The seven-point fundamental matrix: the epipolar constraint bᵀ F a = 0 of
// seven correspondences leaves a two-dimensional null space, and det F = 0
// turns its pencil into a cubic with one or three real roots (Hartley and
// Zisserman, "Multiple View Geometry", section 11.1.2).
//
// Re-entrant; stack only.
#pragma once

#include "applications/alignment/twoview/two_view_records.h"
#include "applications/core/math/matrix.h"
#include "applications/numerics/point_correspondence.h"

#include <cstdint>

namespace vm {

// The two null vectors (nine values each, N1 then N2) of the 7 x 9 design
// matrix whose row k holds the products b_i a_j of correspondence k, formed
// in single precision. With both transforms requested the points of each
// image are Hartley-normalised first and the transforms written; pass both
// or neither. Returns 2.
std::uint32_t sevenPointNullSpace(const PointCorrespondence* seven, Matrix3* firstTransform,
                                  Matrix3* secondTransform, double nullVectors[18]);

// Up to three fundamental matrices through seven correspondences (always
// normalised). Each is T_bᵀ F' T_a with F' = s N1 + (1 - s) N2 scaled to unit
// Frobenius norm (when not zero). Returns the number written.
std::uint32_t solveFundamentalSevenPoint(const PointCorrespondence* seven, Matrix3 matrices[3]);

// The solutions as hypothesis records: only `model` of each is written. A
// solution with a non-finite entry or all entries zero is left out, so the
// count may be lower than the solver's.
std::uint32_t makeSevenPointHypotheses(const PointCorrespondence* seven, TwoViewEstimate* records);

} // namespace vm
