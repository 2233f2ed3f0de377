// Homographies between the two images of a pair (b ~ H a, image A to image
// B), their transfer errors, and the test whether a seven-point sample lies
// mostly on one scene plane compatible with its fundamental matrix.
//
// Two error measures exist: the symmetric transfer error between normalised
// image points, and the division transfer error, the same measured in the
// distorted images of two division-model lenses, for homographies between
// lifted rays (epipolar_residuals.h). An error of 100000 marks a point sent
// to infinity, or a homography without an inverse: an outlier for any
// threshold up to about 316 pixels.
//
// Re-entrant; stack only.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/numerics/point_correspondence.h"

#include <cstdint>

namespace vm {

inline constexpr float kUnboundedTransferError = 100000.0f;

// H = M - t nᵀ with n chosen so that b × (H a) is orthogonal to b × t for the
// three correspondences; for correspondences consistent with (M, t), H maps
// each a exactly onto b. Returns 0 on a degenerate configuration (some
// |b × t|² < 1e-15, or the three image-A points nearly dependent).
int homographyThroughThreePoints(const Matrix3& m, const double t[3], const PointCorrespondence* three[3], Matrix3& h);

// The homography of five correspondences by the null vector of their 10 x 9
// design matrix (products in single precision). With both transforms
// requested the points are Hartley-normalised first and H relates the
// normalised points (map back with T_b⁻¹ H T_a). Returns 1, or 0 when the
// decomposition fails (for instance on a non-finite coordinate).
int fitHomographyFivePoints(const PointCorrespondence* five, Matrix3* firstTransform, Matrix3* secondTransform,
                            Matrix3& h);

// ½ (sB² |H a - b|² + sA² |H⁻¹ b - a|²) over dehomogenised points, in single
// precision; 100000 when a transferred point lies at infinity.
float symmetricTransferError(const Matrix3& h, const Matrix3& inverse, const PointCorrespondence& c, double scaleA,
                             double scaleB);

// The same in the distorted images: H rA projected through lens B against
// (x2, y2)/w2, H⁻¹ rB through lens A against (x1, y1)/w1, rA and rB the rays of
// the lifted record; the scales arrive squared.
float divisionTransferError(const Matrix3& h, const Matrix3& inverse, const CameraIntrinsics& lensA,
                            const CameraIntrinsics& lensB, const PointCorrespondence& lifted,
                            const PointCorrespondence& c, double scaleASq, double scaleBSq);

// Heap sort of the indices 0 .. count-1 by ascending key.
void siftDownIndices(const float* keys, std::uint32_t* indices, std::uint32_t start, std::uint32_t end);
void sortIndicesByKey(const float* keys, std::uint32_t* indices, std::uint32_t count);

// Whether at least five of the seven sample correspondences are explained by
// a homography compatible with F. Triplets (0,1,2), (3,4,5), (0,1,6), (3,4,6)
// and (2,5,6) each give a homography through the epipole; the first whose
// fifth-smallest error is below t² ends the test with 5; otherwise the best
// one is refitted on its five best points unless its fifth error reached
// 1000 t². Returns 0 (not planar) or the number of points within t² (5 to
// 7), with H and the seven indices ordered by error (`order` may be null).
std::uint32_t testPlanarSample(const Matrix3& f, const PointCorrespondence* seven, float threshold, Matrix3& h,
                               std::uint32_t* order, double scaleA, double scaleB);

// The same test in the distorted images of two division-model lenses: the
// homographies relate the lifted rays of the sample and are judged with the
// division transfer error against the unlifted points.
std::uint32_t testPlanarSampleDivision(const Matrix3& f, const CameraIntrinsics& lensA, const CameraIntrinsics& lensB,
                                       const PointCorrespondence* liftedSeven, const PointCorrespondence* seven,
                                       float threshold, Matrix3& h, std::uint32_t* order, double scaleA, double scaleB);

} // namespace vm
