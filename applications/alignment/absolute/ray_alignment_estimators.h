// Robust estimators of the transform that puts scene points on observed
// rays (georeferencing a reconstruction, joining two):
//
// - estimateRigidFromRays / estimateSimilarityFromRays: four-record samples
//   solved by the generalized three-point (scale 1) or four-point
//   (similarity) solver; the cost of a record is the angle between its ray
//   and the direction to its transformed point, E = 1 - cos.
// - estimateScaleAboutCamera: the rotation R_p, translation t_p and a camera
//   centre C are fixed; one record gives the scale m of
//   x -> R_p (C + m (x - C)) + t_p; the cost is the reprojection error of the
//   point in the record's camera.
//
// Records come in two groups. For the first g1 (group 1) the transform S
// maps the point onto the ray; for the rest (group 2) the frames are
// exchanged (the ray lies in the point frame) and S^-1 maps the point onto
// the ray. Within each group the leading k1 (group 1) or k2 (group 2)
// records are scored with the second threshold T2, the others with T1.
// Hypotheses of a round are scored preemptively on blocks of a call-wide
// random permutation of the scoring list with the saturating cost
// F / (F + 5.064281 t^2) t^2; the lowest-cost round winner is the result.
//
// One estimator per worker thread; the arrays keep their capacity between
// calls, so a call allocates only when it needs more room. Random numbers
// come from the calling thread's generator (platform/runtime_random.h).
#pragma once

#include "applications/alignment/absolute/absolute_records.h"
#include "applications/alignment/twoview/two_view_records.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/core/containers/growable_array.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The caller's grouping: g1 records of group 1 first in both lists, then
// group 2; k1 and k2 leading records of each group use the second
// threshold. The other three words are carried, not read.
struct RayGrouping {
    std::uint32_t g1;
    std::uint32_t k1;
    std::uint32_t k2;
    std::uint32_t carried[3];
};

struct RayEstimatorState {
    std::uint32_t rounds = 25;
    std::uint32_t hypothesesPerRound = 50;
    std::uint32_t blockSize = 50;
    float T1 = 3.0f;
    float T2 = 24.0f;
    // Scoring state of the current call.
    RayGrouping grouping{};
    std::uint32_t scoringCount = 0;
    ThresholdSet first{};
    ThresholdSet second{};
    GrowableArray<SimilarityHypothesis> hypotheses;
    GrowableArray<std::uint32_t> candidates;
    GrowableArray<std::uint32_t> order;
    const RayPointCorrespondence* sampleList = nullptr;
    std::uint32_t sampleCount = 0;
    const RayPointCorrespondence* scoringList = nullptr;
};

// The engine sets 20 hypotheses per round, T1 = 1 - cos 1 degree and
// T2 = 1 - cos 3 degrees (single-precision cosines) before use.
struct RayAlignmentEstimator {
    RayEstimatorState state;
};

// What the scale estimator is given besides the records.
struct ScaleAlignmentSetup {
    RayGrouping grouping;
    const AdjustedCamera* cameras; // the records' camera indices point here
    std::uint32_t cameraCount;     // records with a camera index beyond it are never used
    const Matrix3* rotation;       // R_p
    const Vector3* translation;    // t_p
    const Vector3* centre;         // C, about which the scale acts
};

struct ScaleAlignmentEstimator {
    RayEstimatorState state;
    ScaleAlignmentSetup setup{};
    Vector3 movedCentre{};   // C' = R_p C + t_p
    Vector3 rotatedCentre{}; // R_p C
};

// Both change the lists in place: the direction of every scoring record is
// scaled to unit length and the point of every sample record divided by its
// W (W set to 1; the rigid estimator leaves a point with W = 0 as it is).
// Returns S_OK after the rounds, S_FALSE (1) when sampleCount is below 5
// (the result is the identity with scale 1, cost 1e10 and no inliers),
// E_OUTOFMEMORY, and E_INVALIDARG, before changing anything, for a grouping
// that does not fit the lists (g1 above either count, k1 above g1, k2 above
// scoringCount - g1) or a null list with a count. The similarity estimator
// returns E_FAIL for a sample record with W = 0, with the lists unchanged
// and the result untouched. An inlier count of 0 means nothing was found.
HRESULT estimateRigidFromRays(RayAlignmentEstimator& estimator, const RayGrouping& grouping,
                              RayPointCorrespondence* sampleList, std::uint32_t sampleCount,
                              RayPointCorrespondence* scoringList, std::uint32_t scoringCount,
                              SimilarityHypothesis& result);
HRESULT estimateSimilarityFromRays(RayAlignmentEstimator& estimator, const RayGrouping& grouping,
                                   RayPointCorrespondence* sampleList, std::uint32_t sampleCount,
                                   RayPointCorrespondence* scoringList, std::uint32_t scoringCount,
                                   SimilarityHypothesis& result);

// Divides the point of every scoring record by its W (W set to 1); a record
// with W = 0 is left as it is and is never used: drawn, it is a failed draw;
// scored, it adds no cost and no inlier. Records whose camera index lies
// beyond setup.cameraCount are treated the same way. Returns S_OK after the
// rounds, S_FALSE (1) when sampleCount is below 2 (scale -1, cost 1e10, no
// inliers), E_OUTOFMEMORY, E_INVALIDARG (as above, or null pose pointers or
// cameras). A result scale of -1 means nothing was found (callers test for
// a scale above 0).
HRESULT estimateScaleAboutCamera(ScaleAlignmentEstimator& estimator, const ScaleAlignmentSetup& setup,
                                 RayPointCorrespondence* sampleList, std::uint32_t sampleCount,
                                 RayPointCorrespondence* scoringList, std::uint32_t scoringCount,
                                 SimilarityHypothesis& result);

// The scale of the hypothesis from one record (index i in the sample list):
// writes it and returns 1, or returns 0 when the record gives no positive
// finite scale. Exposed for tests.
int solveScaleAboutCamera(const ScaleAlignmentEstimator& estimator, const RayPointCorrespondence& record,
                          std::uint32_t index, SimilarityTransform& out);

// The 3 x 4 row-major matrix (1/s) [R^T | -R^T t] of S^-1.
void inverseSimilarityMatrix(const SimilarityTransform& s, Matrix34& out);

// M (X, Y, Z, W) for a 3 x 4 row-major M.
Vector3 transformPoint3x4(const Matrix34& m, const double point[4]);

// The angular cost terms of the listed records, added to the listed
// hypotheses. Exposed for tests.
void scoreRayHypotheses(const RayEstimatorState& state, SimilarityHypothesis* hypotheses,
                        const std::uint32_t* listed, std::uint32_t listedCount, const std::uint32_t* records,
                        std::uint32_t count);

} // namespace vm
