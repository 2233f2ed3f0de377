// One attempt to start a component from a seed pair of two single cameras:
// the pair's inlier correspondences are judged by the seed test (a pair
// that one plane explains too well is no seed), the two focal lengths are
// taken or estimated, the relative pose comes from the essential matrix,
// and the two-camera problem is refined. Only an accepted attempt reaches
// the cameras' saved blocks; any other outcome leaves them untouched and
// puts the saved parameters back into the current blocks.
//
// Outcomes: 0 accepted, 7 kill the pair, 8 and 9 pend it in both
// components, 10 requeue it (or pend it once components exist), 103
// requeue it.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/alignment/twoview/calibrated_estimators.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/numerics/point_correspondence.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class SfmEngine;
struct PairGeometryContext;

inline constexpr std::int32_t kSeedAccepted = 0;
inline constexpr std::int32_t kSeedKill = 7;
inline constexpr std::int32_t kSeedPend = 8;
inline constexpr std::int32_t kSeedPendFocal = 9;
inline constexpr std::int32_t kSeedRequeueOrPend = 10;
inline constexpr std::int32_t kSeedRequeue = 103;

// Control matches a seed pair needs when its inliers fall short, and the
// control matches below which the essential matrix of all matches decides.
inline constexpr std::uint32_t kSeedControlMatches = 10;

// Correspondences of a new component carry these flags (control matches
// 0x1004000, inlier matches 0x4000 with the match's 0x200000).
inline constexpr std::uint32_t kSeedControlLinkFlags = 0x1004000;
inline constexpr std::uint32_t kSeedLinkFlags = 0x4000;

// The intrinsics proposed for the first and the second camera.
struct SeedFocalRecord {
    CameraIntrinsics first;
    CameraIntrinsics second;
};

// Camera-pair record of the two cameras' current blocks (scales and
// intrinsics); the first c correspondences are control matches.
CameraPairPrior seedPairPrior(const SfmCameraPair& pair, std::uint32_t controlCount);

// The seed test: the six-correspondence estimator of one plane with one
// division coefficient per image over the n correspondences. Its model
// becomes the pair's raw pose, flag 0x200 is set and inliers / n is kept
// as `seedRatio` and answered in `ratio`. The estimator's failure is
// returned and leaves the pair as it was.
HRESULT fitSeedTestModel(SeedEstimators& estimators, SfmCameraPair& pair, std::uint32_t controlCount,
                         std::uint32_t count, PointCorrespondence* correspondences, float* ratio);

// The focal lengths and distortion values of the two cameras: taken from
// the pair's geometry when it estimated both, from the cameras when both
// are known, else estimated from the pair's epipolar matrix. 0, or 9 when
// no usable focal length came out.
std::int32_t estimateSeedFocals(const SfmCameraPair& pair, SeedFocalRecord& out);

// The relative pose from the essential matrix under the proposed
// intrinsics: the first camera's current block becomes the identity pose,
// the second camera's the chosen decomposition, both with the proposed
// intrinsics. *outcome is 0, 7, 8 or 103; the estimator's failure is
// returned.
HRESULT estimateSeedPose(SeedEstimators& estimators, const AlignmentSettings& settings, SfmCameraPair& pair,
                         std::uint32_t controlCount, std::uint32_t count, const PointCorrespondence* correspondences,
                         const SeedFocalRecord& focals, std::int32_t* outcome);

// The correspondences that start the new component's points: every control
// match and every kept inlier match, first camera first.
HRESULT collectSeedLinks(const SfmCameraPair& pair, CorrespondenceList& out);

// The attempt on thread `thread` (its pair-geometry context, estimators,
// workspace and correspondence list) with the current seed ratio limit.
// On outcome 0 both cameras' current parameters are saved and the pair's
// links are in the thread's list; on any other outcome of an estimate the
// current parameters are restored from the saved ones. The component
// bookkeeping that follows is the caller's.
HRESULT attemptSeedPair(SfmEngine& engine, std::uint32_t thread, SfmCameraPair& pair, float seedRatioLimit,
                        std::int32_t* outcome);

} // namespace vm
