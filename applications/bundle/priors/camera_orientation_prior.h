// Camera orientation priors: the weighted rotation vector of M = R Q^T
// between a camera's rotation R and a prior rotation Q, under one of the
// seven error metrics, for a free camera and for a rig-mounted one (whose
// rotation also turns with its rig master's), for pose parameter kinds 0 to
// 3: kind 0 turns a rotation on the left, kinds 1 to 3 on the right (one
// linearisation, told apart only by the type id), so their Jacobians are
// the left-step J times R (free camera), R_rel (rig camera's own rotation)
// or R (its master's).
//
// At a satisfied prior (theta = 0) the residual is smooth: the Jacobian is
// the metric's factor at a zero residual times the step's own rotation (I
// for the camera's step, R_rel for the rig master's), so the prior keeps its
// stiffness there; cost and residual are 0 (the Euclidean factor is 0).
// Theta is taken as atan2(|v| / 2, c) to keep small angles' digits.
#pragma once

#include "applications/bundle/priors/camera_position_prior.h"
#include "applications/bundle/priors/metric_state.h"
#include "applications/bundle/priors/residual_block.h"
#include "applications/bundle/records/bundle_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kOrientationPriorFreeKind = 1024;
inline constexpr std::uint32_t kOrientationPriorRigKind = 4096;

struct CameraOrientationPrior {
    const ResidualBlockOps* ops;
    std::uint32_t cameraIndex;
    std::uint32_t poseOffset; // the camera's own pose block; kNoOffset when it lists none
    double priorRotation[9];  // row-major, world to camera
    double weight;
    MetricState metric;
    std::uint32_t rigPoseOffset;     // the master's pose block; kNoOffset when none is listed
    std::uint32_t rotationOffset;    // the camera's rotation values; kNoOffset when fixed
    std::uint32_t rigRotationOffset; // the master's rotation values; kNoOffset when fixed
};
static_assert(isResidualRecord<CameraOrientationPrior>());

// The operation table of a metric (0..6), camera form and pose kind (0..3);
// null for any other metric or kind.
const ResidualBlockOps* cameraOrientationPriorOps(std::uint32_t metric, bool rigMounted, std::uint32_t poseKind = 0);

// The effective residual r, its cost |r|^2 and the Jacobian J of r with
// respect to a left rotation step of R (row-major 3 x 3), for the record's
// metric; metrics 5 and 6 first renew the record's truncation factor.
double orientationPriorResidualWithDerivative(std::uint32_t metric, CameraOrientationPrior& prior,
                                              const Matrix3& rotation, double r[3], double j[9]);

// Free camera: E_UNEXPECTED when its rotation is fixed or it lists more than
// 16 blocks, E_FAIL without a pose block.
HRESULT buildCameraOrientationPrior(CameraOrientationPrior* prior, const AdjustedCamera& camera,
                                    std::uint32_t cameraIndex, const double rotation[9], double weight,
                                    const float params[4]);
// Rig-mounted camera: E_UNEXPECTED when both rotations are fixed, when the
// list has more than 16 blocks or a listed pose block does not match its
// camera's flags.
HRESULT initRigOrientationPrior(CameraOrientationPrior* prior, const AdjustedCamera& camera,
                                const AdjustedCamera& master, std::uint32_t cameraIndex, const double rotation[9],
                                double weight, const float params[4]);

} // namespace vm
