// Two-view initialisation of a seed pair: every correspondence of the pair
// is triangulated between the two working cameras, the four-fold ambiguity
// of the relative pose (the twisted pair and the reflection through the
// first camera's centre) is settled by cheirality and parallax, pairs whose
// geometry the pair's homography explains or that are too weak are
// refused, and both cameras and the kept points are refined together.
//
// Step codes: 0 accepted, 7 and 8 refused, 10 planar or rotation-dominated,
// 103 too few inliers. A refusal is no error.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/core/math/matrix.h"
#include "applications/numerics/point_correspondence.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::int32_t kSeedRefusedWeak = 7;
inline constexpr std::int32_t kSeedRefused = 8;
inline constexpr std::int32_t kSeedPlanar = 10;
inline constexpr std::int32_t kSeedTooFewInliers = 103;

// Two rays meet at less than about 2.56 degrees above this.
inline constexpr float kSeedParallaxCosine = 0.9995f;
// Largest squared error of a correspondence that may support a hypothesis.
inline constexpr float kSeedMaxError = 256.0f;

// With a and b the centres of blocks A and B (a = -R_A^T p, b = -R_B^T q),
// d = b - a, v = 2 d / |d|^2 (0 for d = 0) and r = -(a . v) - 1:
// M = [[I + a v^T, (r - 1) a], [v^T, r]] (the twisted pair) and
// N = [[I, -2 a], [0, -1]] (the reflection through a).
void reflectionPairTransform(const AdjustedCamera& a, const Vector3& p, const AdjustedCamera& b, const Vector3& q,
                             Matrix4& m, Matrix4& n);
// out = [R | t] M; when the determinant of its 3x3 part is negative all
// twelve values are negated and the negated second translation value is
// returned, else 0.
double transformPose(const AdjustedCamera& block, const Matrix4& m, Matrix34& out);

// The best and second best of four scores: equal scores keep the lower
// hypothesis; the second best starts as hypothesis 0 with score 0.
void orderSeedHypotheses(const float scores[4], std::uint32_t* best, std::uint32_t* second);

// Thresholds of the resolution (the engine's settings by default).
struct SeedThresholds {
    float squaredError = 4.0f; // "s222" squared
    std::int32_t minScore = 20; // "s103"
    std::int32_t growthFloor = 60; // the larger of "s116" and "s113" scaled by the overlap
    std::int32_t minInliers = 35; // "s105"
    float planarShare = 0.6f; // "s123"
    float margin = 0.2f; // "s126"
};
SeedThresholds seedThresholdsOf(const AlignmentSettings& settings);

// Picks the hypothesis, moves the cameras (cameras[0] is A, cameras[1] B)
// and the points to it and removes the later points that contradict it
// (the last point moves into a removed place). `correspondences` and
// `maxErrors` are per point, read before any removal; *count is n in and
// the kept count out. 0 and the code; nothing moves unless the code is 0.
HRESULT resolveTwoViewHypotheses(AdjustedCamera cameras[2], const Matrix3& homography, std::uint32_t trusted,
                                 PointTrack* tracks, AdjustedPoint* points, const PointCorrespondence* correspondences,
                                 const float* maxErrors, float minShare, float maxError,
                                 const SeedThresholds& thresholds, std::uint32_t* count, std::int32_t* code);

// The seed pair's correspondences (control matches first: `trusted` of
// `total`; `reference` holds the FeatureMatch) between the working cameras
// of its two images. On code 0 both working cameras hold the refined
// parameters; the homography is the pair's raw pose model. *kept (may be
// null) receives the number of refined points.
HRESULT initialisePairReconstruction(BundleAdjustmentWorkspace& workspace, SfmCameraPair& pair,
                                     std::uint32_t trusted, std::uint32_t total,
                                     const PointCorrespondence* correspondences, std::int32_t* code,
                                     std::uint32_t* kept = nullptr);

} // namespace vm
