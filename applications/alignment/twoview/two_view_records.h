// The records the two-view estimators share: the per-pair input of a run,
// the prepared inlier thresholds and the hypothesis record that is also the
// result handed to the caller.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/numerics/point_correspondence.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

// What the caller knows of a pair when it asks for its epipolar geometry.
// Scoring correspondences with an index below `splitIndex` (the control
// matches the engine places first) are judged with the second threshold.
struct CameraPairPrior {
    double pixelScaleA; // normalised coordinates of image A to pixels
    double pixelScaleB;
    CameraIntrinsics intrinsicsA;
    CameraIntrinsics intrinsicsB;
    std::int32_t firstListCount; // carried along, never read here
    std::int32_t splitIndex;
};
static_assert(sizeof(CameraPairPrior) == 200);

// One inlier threshold prepared for scoring. Residuals are squared pixel
// distances; the robust cost t² r / (r + softScale) is bounded by t².
struct ThresholdSet {
    float thresholdSq;
    float softScale; // 5.064281 t²
    float threshold; // t, pixels
    std::uint32_t scoringCount;
    double pixelScaleA;
    double pixelScaleB;
};

// Fills a set from the threshold t (pixels), the scoring-set size and the
// prior's scales.
ThresholdSet makeThresholdSet(float threshold, std::uint32_t scoringCount, const CameraPairPrior& prior);

// Bits of the flag words: the record's focal length, or its division
// coefficient, of that image is an estimate the caller should adopt.
inline constexpr std::int32_t kEstimatedFocal = 0x03;
inline constexpr std::int32_t kEstimatedDivision = 0x30;

// One hypothesis and also the result of a run. `model` maps points of image
// A to epipolar lines of image B (x2ᵀ M x1 = 0) under the two lenses. The
// first 256 bytes (model, lenses, flags) are what the caller keeps with the
// pair; `score` (lower is better) stays internal.
struct TwoViewEstimate {
    Matrix3 model;
    CameraIntrinsics intrinsicsA;
    CameraIntrinsics intrinsicsB;
    std::int32_t flagsA;
    std::int32_t flagsB;
    double score;
    std::int32_t inlierCount;
};
static_assert(offsetof(TwoViewEstimate, score) == 256 && std::is_trivially_copyable_v<TwoViewEstimate>);

using EstimateArray = GrowableArray<TwoViewEstimate>;
using IndexArray = GrowableArray<std::uint32_t>;

// count = n; growth allocates exactly max(n, 4) records. E_OUTOFMEMORY
// leaves the array unchanged.
inline HRESULT resizeEstimateArray(EstimateArray& array, std::uint32_t n) { return array.setSize(n); }

// Lens with every value 0 but focal length 1 and aspect 1.
CameraIntrinsics unitIntrinsics();

// True when the matrix can stand as a hypothesis: every entry finite and not
// all of them zero. A zero matrix would explain every correspondence with a
// zero Sampson residual.
bool isUsableModel(const Matrix3& m);

} // namespace vm
