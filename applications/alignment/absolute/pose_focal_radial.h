// The minimal solver of camera pose with unknown focal length and one
// division-model distortion coefficient: from five image points and their
// 3-D points it finds up to four cameras, and a sixth correspondence picks
// one. Radial distortion keeps the direction of an image point from the
// centre, so the first two rows of the projection come from a linear system
// (a 3-D null space) and two quadratic constraints combined into a quartic;
// focal length, third translation and the coefficient then follow from a
// 3 x 3 linear least-squares problem (after Kukelova, Bujnak and Pajdla,
// "Real-time solution to the absolute pose problem with unknown radial
// distortion and focal length", ICCV 2013).
//
// Camera model: X projects to the undistorted point f (r1 X + t1, r2 X + t2)
// / (r3 X + t3); the observed point p_d relates to it by
// p_u = p_d / (1 + k |p_d|^2). Image points are normalised image coordinates.
//
// Stateless and re-entrant; fixed arrays on the stack, no allocation.
// Degenerate input gives no solution rather than an error.
#pragma once

#include "applications/alignment/absolute/absolute_records.h"
#include "applications/core/math/matrix.h"

namespace vm {

inline constexpr int kPoseFocalRadialMaxSolutions = 4;

// A squared residual norm below this marks a dependent vector in the
// Gram-Schmidt steps; rows are built from points of unit mean distance.
inline constexpr double kNullSpaceThreshold = 1e-17;

// The null space of five 8-vectors (rows[5][8]) by modified Gram-Schmidt.
// Returns its dimension; when it is 3 (the rows independent) writes three
// orthonormal basis vectors, otherwise no basis.
int nullSpace5x8(const double rows[5][8], double basis[3][8], double threshold);

// The pairs (alpha, beta) for which alpha N1 + beta N2 + N3 has orthogonal
// first and second rows of equal length (entries 0-2 and 4-6). Returns the
// number of real roots of the quartic in alpha (0, 2 or 4; at most 3 when it
// degenerates to a cubic); a root with a zero denominator gets a non-finite
// beta.
int radialPoseQuartic(const double basis[3][8], double alpha[4], double beta[4]);

// Up to four solutions: pose rows (r1 | t1, r2 | t2, r3 | t3), focal length
// f > 0 and division coefficient k (normalised image units). Returns the
// number written.
int solvePoseFocalRadial(const double image[5][2], const Vector3 points[5], Matrix34 poses[4], double focal[4],
                         double k[4]);

// Six records (points and image points already divided by W and w): solves
// the first five and keeps the solution that puts all six in front of the
// camera and predicts the sixth image point best. Writes rotation,
// translation and intrinsics (focal f, aspect 1, k1 = f^2 k, the rest 0)
// and returns 1, or returns 0 leaving the hypothesis untouched.
int solvePoseSample(const PoseCorrespondence sample[6], PoseHypothesis& hypothesis);

} // namespace vm
