// The minimal solver of rigid absolute orientation from a generalized camera:
// rays with arbitrary origins (they may leave many cameras) and the scene
// points that should lie on them. Three ray-point pairs fix the rigid
// transforms (up to eight); a fourth ray picks one. The unknowns are the
// three depths along the rays, bound by the three pairwise distances of the
// scene points: three quadratics solved through a 26 x 34 elimination
// template and an 8 x 8 action matrix, then a rigid fit to the three point
// pairs. Stateless and re-entrant; everything lives on the caller's stack.
#pragma once

#include "applications/bundle/solver/ray_point_correspondence.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/similarity_transform.h"

namespace vm {

inline constexpr int kThreePointTemplateRows = 26;
inline constexpr int kThreePointTemplateCols = 34;
inline constexpr int kThreePointMaxSolutions = 8;

// The row bounds of the three-point template (first columns, sentinel, last
// columns, sentinel) and the rows that feed its action matrix.
extern const int kThreePointRowBounds[2 * (kThreePointTemplateRows + 1)];
extern const int kThreePointReducedRows[6];

// Solves the first three records (origins, directions of any length, points
// X, Y, Z already divided by W) and keeps the solution whose transformed
// fourth point (all four homogeneous coordinates read) lies closest in angle
// to the fourth ray, the squared cosine deciding: a point behind the origin
// scores as one in front, and the first solution stays unless a later one
// scores strictly higher. Writes R, t and scale 1; returns 1, or 0 when no
// solution exists or an input read is not finite.
int solveRigidFromRays(const RayPointCorrespondence sample[4], SimilarityTransform& out);

// The rigid transforms [R | t] (X -> R X + t) putting each X_k on the ray
// c_k + lambda_k d_k with lambda_k > 0. Returns the number written, 0 to 8.
int solveGeneralizedThreePoint(const Vector3 origins[3], const Vector3 directions[3], const Vector3 points[3],
                               Matrix34 solutions[kThreePointMaxSolutions]);

// Fills the template (row-major, every entry written) from the rays and the
// squared distances D01, D02, D12 of the scene points. Each row is one of
// the equations |Y_i - Y_j|^2 - D_ij = 0 (Y_k = c_k + lambda_k d_k) times a
// monomial of the depths.
void buildThreePointTemplate(const Vector3 origins[3], const Vector3 directions[3], double d01, double d02,
                             double d12, double* templ);

// The rotation and translation with Y ~ R X + t fitted to three point pairs
// through their unit directions from the centroids; det R = +1. Returns
// false, `out` untouched, when a point lies on its centroid or the result is
// not finite.
bool rigidFromThreePointPairs(Matrix34& out, const Vector3 x[3], const Vector3 y[3]);

} // namespace vm
