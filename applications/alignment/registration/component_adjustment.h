// Adjustment passes over a whole component: the cameras alone against held
// points, and cameras with points in passes that drop the points with large
// errors between them, pooling the intrinsics of cameras that share a
// calibration group. Also the calibration-group residuals of a component
// problem, the pooling of group values into problem blocks and the
// normalisation of a component's frame.
//
// Both adjustments write the refined parameters into the current and the
// saved block of every camera (the next problem is built from the current
// block); a failed or cancelled solve writes nothing.
#pragma once

#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/engine/engine_records.h"
#include "applications/bundle/solver/bundle_adjuster.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Camera flags: no pose priors at all (0x1000), no orientation prior
// (0x2000); together they mark an anchored camera.
inline constexpr std::uint32_t kCameraNoPosePriors = 0x1000;
inline constexpr std::uint32_t kCameraNoOrientationPrior = 0x2000;

// Weight of the equal-parameter residuals between parts of one lens group.
inline constexpr double kGroupTieWeight = 1000.0;

// The cameras of a component in list order (their block index); null past
// the end. Counts the cameras.
std::uint32_t countComponentCameras(const SfmComponent& component);

// Ungrouped cameras get their known prior values (focal, principal point,
// skew, aspect); grouped ones the means of their group, whose dense index
// (first appearance order) becomes their focal, principal point, aspect and
// skew block ids. Stores the group count; sets kCameraAloneInIntrinsicsGroup
// on single members and clears it on the others.
HRESULT poolGroupIntrinsics(AdjustedCamera* blocks, SfmComponent* component);
// The same for the six distortion coefficients (ungrouped cameras with a
// known first coefficient take their prior coefficients).
HRESULT poolGroupDistortion(AdjustedCamera* blocks, SfmComponent* component);

// The same over a window's problem cameras (blocks at their problem block
// index); no counts are stored.
HRESULT poolWindowGroupIntrinsics(AdjustedCamera* blocks, SfmCamera* const* cameras, std::uint32_t count);
HRESULT poolWindowGroupDistortion(AdjustedCamera* blocks, SfmCamera* const* cameras, std::uint32_t count);

// Equal-parameter residuals (weight 1000) between the blocks of one lens
// whose problem groups differ. 0 when a residual was added; 1 when none was
// needed and every camera with a focal (first distortion) prior still
// holds exactly its prior value in its saved block; 0 otherwise; or the
// adjuster's failure.
HRESULT addComponentGroupResiduals(BundleAdjustmentWorkspace& workspace, IBundleAdjuster* adjuster,
                                   const AdjustedCamera* blocks, SfmComponent* component);

// The same over the workspace's problem cameras, clones whose root camera
// is in the problem left out.
HRESULT addWindowGroupResiduals(BundleAdjustmentWorkspace& workspace, IBundleAdjuster* adjuster,
                                const AdjustedCamera* blocks);

// Moves the component to the frame with its origin at the mean camera
// centre and the inner 80 % of the squared centre distances (divided by
// 0.8) equal to 1. A laser-scan camera keeps the scale (translation only);
// cameras whose position and orientation are held fix the frame; points
// with a known position are not moved. Returns S_FALSE when unchanged.
HRESULT normaliseComponent(SfmComponent* component);

// Position priors (0x400, precisions "s224" to "s226") and orientation
// priors (0x800, precision "s230") of the component's cameras on their
// blocks (list order), under a truncated loss of 0.25 "s222" times the
// square root of the camera's observation count in the problem.
HRESULT addComponentPosePriors(IBundleAdjuster* adjuster, const AdjustedCamera* blocks, const SfmComponent* component,
                               const AlignmentSettings& settings);

// Drops from the first `count` problem points those whose worst observation
// error exceeds `limit`, moving the last point (and its owner) into the gap;
// points whose metric is `keep` always stay. `count` becomes the kept count;
// answers the largest error among the kept points that were measured.
float trimPointsAbove(ProblemPoints& points, std::uint32_t& count, const AdjustedCamera* blocks,
                      const ConstraintRecord* keep, SfmPoint** owners, float limit);

HRESULT adjustComponentCameras(BundleAdjustmentWorkspace& workspace, SfmComponent* component);
HRESULT adjustComponentWithRejection(BundleAdjustmentWorkspace& workspace, SfmComponent* component);

} // namespace vm
