// The minimal solver of similarity absolute orientation from a generalized
// camera: four rays with arbitrary origins and four scene points that should
// lie on them fix rotation, translation and scale. The unknowns are the four
// depths; the six pairwise distances of the scene points, known up to the
// common scale, give five equations once the scale is eliminated through the
// pair (2, 3). They are solved through a 48 x 60 elimination template (23 KB
// on the stack: fine on worker threads with stacks of 1 MiB or more) and a
// 12 x 12 action matrix; the root whose similarity best fits all four rays
// wins. Stateless and re-entrant; no heap memory.
#pragma once

#include "applications/bundle/solver/ray_point_correspondence.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/similarity_transform.h"

namespace vm {

inline constexpr int kPoseAndScaleTemplateRows = 48;
inline constexpr int kPoseAndScaleTemplateCols = 60;

extern const int kPoseAndScaleRowBounds[2 * (kPoseAndScaleTemplateRows + 1)];
extern const int kPoseAndScaleReducedRows[10];

// Reads origin, direction and X, Y, Z of the four records (the points
// already divided by W). Writes the similarity x -> s R x + t into the
// frame of the rays and returns 1, or returns 0 when the sample gives none
// (see solveGeneralizedPoseAndScale) or an input read is not finite.
int solveSimilarityFromRays(const RayPointCorrespondence sample[4], SimilarityTransform& out);

// Origins, directions (scaled to unit length in place) and points of four
// correspondences; writes [R | t] and s with s R X_k + t on ray k and
// returns 1. Returns 0 when the four points coincide, the four rays leave
// one point, two of the rays 0, 1, 2 (after the reordering that moves the
// farthest point pair last when points 2 and 3 coincide) are perpendicular,
// or no root with non-negative depths gives a finite similarity.
int solveGeneralizedPoseAndScale(const Vector3 origins[4], Vector3 directions[4], const Vector3 points[4],
                                 Matrix34& out, double& scale);

// Fills the template from the normalised origins, the unit directions and
// the six squared point distances (D01, D02, D03, D12, D13, D23, divided by
// the largest); every entry is written. Each equation is divided by its
// leading coefficient: the caller makes sure d0.d1, d0.d2 and d1.d2 are not
// near zero.
void buildPoseAndScaleTemplate(const Vector3 origins[4], const Vector3 directions[4], const double distances[6],
                               double* templ);

// The similarity Y ~ s R X + t of four point pairs: s the ratio of the
// summed distances from the centroids, R from their correlation (det R =
// +1). Returns false, the outputs untouched, for a non-finite result.
bool similarityFromFourPointPairs(Matrix34& out, double& scale, const Vector3 x[4], const Vector3 y[4]);

} // namespace vm
