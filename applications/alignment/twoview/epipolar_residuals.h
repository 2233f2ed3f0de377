// Residuals of a correspondence under an epipolar matrix, all as squared
// pixel distances in single precision, and the lifting of correspondences
// into rays through known division-model lenses.
//
// A lifted ray of a point (x, y) through a lens of focal length f and
// division coefficient k is (f x, f y, f² + k (x² + y²)); projecting it back
// through the same lens (projectDivisionFocal) gives (x, y) again.
//
// Re-entrant; nothing allocates.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/numerics/point_correspondence.h"

#include <cstdint>

namespace vm {

// The Sampson distance measured in pixels of each image:
// (bᵀMa)² sA² sB² / (sA² (l0² + l1²) + sB² (l'0² + l'1²)) with l = M a,
// l' = Mᵀ b, points divided by their w; a zero denominator gives 0.
float sampsonError(const Matrix3& m, const PointCorrespondence& c, double scaleA, double scaleB);

// Writes n lifted ray records (the six point fields hold the rays of image
// A and image B, computed in double and stored as float; `reference` is
// left as zero).
void liftCorrespondences(const CameraIntrinsics& lensA, const CameraIntrinsics& lensB,
                         const PointCorrespondence* correspondences, std::uint32_t n, PointCorrespondence* out);

// The shared kernel: the foot point of ray B on the epipolar line M rA,
// projected through lens B, against (x2, y2), and the foot point of ray A on
// Mᵀ rB through lens A against (x1, y1); ½ (|eA|² sA² + |eB|² sB²) with the
// scales arriving squared.
float divisionEpipolarErrorOfRays(const Matrix3& m, const CameraIntrinsics& lensA, const CameraIntrinsics& lensB,
                                  const double rayA[3], const double rayB[3], const PointCorrespondence& c,
                                  double scaleASq, double scaleBSq);

// The kernel with the rays of a lifted record and the image points of the
// unlifted correspondence of the same index.
float divisionEpipolarError(const Matrix3& m, const CameraIntrinsics& lensA, const CameraIntrinsics& lensB,
                            const PointCorrespondence& lifted, const PointCorrespondence& c, double scaleASq,
                            double scaleBSq);

// The kernel with the rays lifted from (x1, y1) and (x2, y2) through the
// lenses passed, in double (w is not read).
float divisionEpipolarErrorOwnLens(const Matrix3& m, const CameraIntrinsics& lensA, const CameraIntrinsics& lensB,
                                   const PointCorrespondence& c, double scaleASq, double scaleBSq);

} // namespace vm
