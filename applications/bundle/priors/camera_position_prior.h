// Camera position priors: the per-axis weighted difference between a
// camera's centre C = -R^T t and a prior centre P, under one of the seven
// error metrics, for a free camera and for a rig-mounted one (whose centre
// also moves with its rig master's pose), for pose parameter kinds 0 and 1.
//
// Kind 0 turns a pose on the left about its centre (R' = dR R, t' = dR t +
// dt), so only translations move the centre; kind 1 turns it on the right
// (R' = R dR, t' = t + dt), so the rotation moves the centre too: dC/d omega
// = [C]x for a free camera, R_m^T [C_rel]x for a rig camera's own rotation
// and [C]x for its master's. A kind-1 pose block whose owner holds its
// translation fixed is left out entirely.
//
// Where the translation (and the master's rotation) sit in the camera's
// parameter vector is read from its block list when the prior is built: a
// pose block of six values holds rotation then translation, one of three
// values holds whichever part is free. Terms go only to parameters the
// camera lists; the rig part uses the master's listed pose block.
//
// Kept as designed: the free camera and the rig part use the diagonal of
// the robust correction matrix, the rig camera part the full matrix, so
// the linearised gradient of metrics 1 to 4 is not the exact cost's.
#pragma once

#include "applications/bundle/priors/metric_state.h"
#include "applications/bundle/priors/residual_block.h"
#include "applications/bundle/records/bundle_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kPositionPriorFreeKind = 128;
inline constexpr std::uint32_t kPositionPriorRigKind = 2048;
inline constexpr std::uint32_t kNoOffset = 0xFFFFFFFFu;

struct CameraPositionPrior {
    const ResidualBlockOps* ops;
    std::uint32_t cameraIndex;
    std::uint32_t poseOffset; // the camera's own pose block; kNoOffset when it lists none
    double priorCentre[3];
    double axisWeights[3];
    MetricState metric;
    std::uint32_t rigPoseOffset;        // the master's pose block; kNoOffset when none is listed
    std::uint32_t translationOffset;    // the camera's translation values; kNoOffset when fixed
    std::uint32_t rigRotationOffset;    // the master's rotation values; kNoOffset when fixed
    std::uint32_t rigTranslationOffset; // the master's translation values; kNoOffset when fixed
    std::uint32_t rotationOffset;       // kind 1: the camera's rotation values; kNoOffset when not moved
};
static_assert(isResidualRecord<CameraPositionPrior>());

// The operation table of a metric (0..6) for a free or a rig-mounted camera
// of pose kind 0 or 1; null for any other metric or kind.
const ResidualBlockOps* cameraPositionPriorOps(std::uint32_t metric, bool rigMounted, std::uint32_t poseKind = 0);

// The offsets of a rig-mounted camera's own pose block and of its master's
// pose block in the camera's parameter vector (kNoOffset for a block not
// listed). E_UNEXPECTED above 16 blocks or for a listed pose block whose
// size does not match its camera's flags.
HRESULT findRigPoseBlocks(const AdjustedCamera& camera, const AdjustedCamera& master, std::uint32_t* own,
                          std::uint32_t* rig);

// Builds a free camera's prior (ops set by the caller). E_UNEXPECTED when
// any pose part is fixed or the camera lists more than 16 blocks, E_FAIL
// without a pose block.
HRESULT buildCameraPositionPrior(CameraPositionPrior* prior, const AdjustedCamera& camera, std::uint32_t cameraIndex,
                                 const double centre[3], const double weights[3], const float params[4]);
// Builds a rig-mounted camera's prior. E_UNEXPECTED when the camera and its
// master hold the same pose part fixed, when the list has more than 16
// blocks or when a listed pose block does not match its camera's flags.
HRESULT initRigPositionPrior(CameraPositionPrior* prior, const AdjustedCamera& camera, const AdjustedCamera& master,
                             std::uint32_t cameraIndex, const double centre[3], const double weights[3],
                             const float params[4]);

} // namespace vm
