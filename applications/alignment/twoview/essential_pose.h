// The relative pose held in an essential matrix: one of its four
// decompositions into a rotation and a translation direction, without a
// cheirality test (the caller, which holds the correspondences, resolves
// the twisted-pair and reflection ambiguity).
//
// Re-entrant; nothing allocates.
#pragma once

#include "applications/core/math/matrix.h"

namespace vm {

// U and V are the left and right singular vectors (columns) of an essential
// matrix with singular values in descending order (svdMatrix3). V is
// overwritten by V W with W = [[0, 1, 0], [-1, 0, 0], [0, 0, 1]]; rotation =
// det(R') R' for R' = U (V W)ᵀ, translation = U's third column. Always
// returns 1: a rank below 2 is for the caller to treat as a failed
// decomposition before it calls.
int poseFromEssential(Matrix3& rotation, Vector3& translation, const Matrix3& u, Matrix3& v);

} // namespace vm
