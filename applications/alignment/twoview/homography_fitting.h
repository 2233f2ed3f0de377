// Homographies fitted to correspondences of a pair: exactly through four,
// by least squares through many, and the lists of correspondences a
// homography explains (inliers) or not (outliers), judged with the
// symmetric or the division transfer error (plane_homography.h).
//
// A homography without an inverse (|det| < 1e-15) gives every
// correspondence the unbounded error 100000: it explains nothing.
//
// Re-entrant as long as each thread passes its own workspace.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/numerics/point_correspondence.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The storage of a least-squares fit over n correspondences: the gathered
// points and the 2n x 9 design matrix with the decomposition's scratch. An
// estimator keeps one and reserves it for its sampling set once per run, so
// that fits inside the iterations do not allocate.
struct HomographyFitWorkspace {
    GrowableArray<PointCorrespondence> points;
    GrowableArray<double> values;

    // Room for fits over up to n correspondences; E_OUTOFMEMORY when the
    // storage cannot be had (the workspace keeps what it held).
    HRESULT reserve(std::uint32_t n);
};

// The homography between the Hartley-normalised listed points, from the
// null vector of the DLT design matrix (entries formed in single
// precision), and the two normalising transforms. Returns 1, or 0 for fewer
// than 4 points, when the workspace cannot be sized or when the
// decomposition fails.
int solveHomographyDlt(const PointCorrespondence* correspondences, const std::uint32_t* indices, std::uint32_t n,
                       Matrix3& firstTransform, Matrix3& secondTransform, Matrix3& normalised,
                       HomographyFitWorkspace& workspace);

// H = T_B⁻¹ H_n T_A of solveHomographyDlt. Returns 1, or 0 when the fit
// failed (H is then not written).
int fitHomographyLeastSquares(const PointCorrespondence* correspondences, const std::uint32_t* indices, std::uint32_t n,
                              Matrix3& h, HomographyFitWorkspace& workspace);

// The matrix B with columns α p2 - p1, β p3 - p1 and p1, which maps the frame
// e3, e1 + e3, e2 + e3, e1 + e2 + e3 onto multiples of p1 .. p4. False when
// |det[p2 p3 p4]| < 1e-15.
bool projectiveFrameBasis(const double points[4][3], Matrix3& basis);

// The homography through four correspondences, B_B B_A⁻¹. Returns 1, or 0
// when either image's four points are degenerate.
int homographyFromFourPoints(const PointCorrespondence four[4], Matrix3& h);

// How the correspondences of a set are judged against a homography: the
// symmetric transfer error of the records themselves, or (with `lifted`)
// the division transfer error of the lifted rays through the two lenses.
struct TransferErrorSource {
    const PointCorrespondence* points = nullptr;
    const PointCorrespondence* lifted = nullptr; // null: normalised points
    const CameraIntrinsics* lensA = nullptr;
    const CameraIntrinsics* lensB = nullptr;
    double scaleA = 1.0;
    double scaleB = 1.0;

    // The records homographies relate: the lifted rays when there are some.
    const PointCorrespondence* fitPoints() const { return lifted ? lifted : points; }
    float error(const Matrix3& h, const Matrix3& inverse, std::uint32_t i) const;
};

// Appends to `list` the indices i < n whose error is below t² (formed in
// double, then narrowed), in increasing order; the 32-bit sum of their
// errors goes to *errorSum when asked. Returns the count.
std::uint32_t countHomographyInliers(const TransferErrorSource& source, std::uint32_t n, const Matrix3& h,
                                     float threshold, std::uint32_t* list, float* errorSum);

// Appends to `list` the indices whose error is at least t² (formed in single
// precision), at most `limit` of them, lowest first. Returns the number
// listed.
std::uint32_t listHomographyOutliers(const TransferErrorSource& source, std::uint32_t n, const Matrix3& h,
                                     std::uint32_t* list, std::uint32_t limit, float threshold);

} // namespace vm
