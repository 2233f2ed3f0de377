// A plane homography between two images seen through division-model lenses
// with unknown coefficients: from six correspondences, H and one coefficient
// per image (λ_A, λ_B) such that H (x1, y1, 1 + λ_A r1²) is proportional to
// (x2, y2, 1 + λ_B r2²), focal length 1 and the distortion centre at the
// origin (Kukelova, Heller, Bujnak and Pajdla's six-point form: a linear
// stage in eight unknowns closed by a quadratic, then a 4 x 4 least-squares
// stage for H's third row and λ_B). And the transfer error that judges such
// a hypothesis through its own lenses.
//
// Re-entrant; nothing allocates.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/numerics/point_correspondence.h"

namespace vm {

// Reads x1, y1, x2, y2 of six correspondences (w taken as 1). Of the at most
// two candidates (the roots of the quadratic, (√Δ - m) / 2l first) the one
// with the smaller transfer error over the six points is written: H to
// `model`, the coefficients to *lambdaA and *lambdaB; the second replaces the
// first only when strictly better. Returns 1 when a model was written, 0
// otherwise (negative discriminant, vanishing leading coefficient, no
// candidate, or only candidates with a non-finite entry, an all-zero H or a
// non-finite error sum); on 0 nothing is written.
int solveDistortedHomographySixPoint(const PointCorrespondence six[6], Matrix3& model, double* lambdaA,
                                     double* lambdaB);

// The symmetric transfer error of a correspondence under H through the
// lenses' focal lengths and division coefficients (k1): the rays
// r1 = (fA x1, fA y1, fA² + λA (x1² + y1²)) and r2 alike, each component
// narrowed to float; H r1 is projected through lens B against
// (x2 / w2, y2 / w2), H⁻¹ r2 through lens A against (x1 / w1, y1 / w1):
// ½ (sA² |eA|² + sB² |eB|²) with the scales arriving squared. 100000 when
// either transferred ray has a zero third component. `inverse` is H⁻¹,
// formed by the caller once per hypothesis.
float divisionTransferErrorOwnLens(const Matrix3& h, const Matrix3& inverse, const CameraIntrinsics& lensA,
                                   const CameraIntrinsics& lensB, const PointCorrespondence& c, float scaleASq,
                                   float scaleBSq);

} // namespace vm
