// The pose side of every observation kernel: derivatives of a residual with
// respect to the six pose parameters (chained from its derivative with
// respect to the camera-space point q), the Jacobian of q with respect to
// the three free coordinates of a homogeneous point, and the update of a
// pose from a solver step.
//
// Pose parameter kind 0: a homogeneous point (X, W) maps to q = R X + t W,
// and a step (omega, dt) gives R' = dR(omega) R, t' = dR(omega) t + dt, so
// the rotation acts on the left and the camera centre moves only with dt.
// dR is built from the three step values read as sines (Rz Ry Rx), which is
// I + [omega]x to first order; the pose Jacobians are the derivatives at a
// zero step.
//
// Pure functions on caller-owned memory; none can fail.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

// Columns of n doubles each, written one after another: three rotation
// columns unless kFixRotation, then three translation columns (W times the
// Jacobian's columns) unless kFixTranslation. Returns 0, 3 or 6. The
// Homogeneous and RigDepth forms take a Jacobian with rows of 4 and ignore
// the fourth column.
std::uint32_t poseJacobian(const double q[3], const double j[6], const double point[4], std::uint32_t flags,
                           double* out);
std::uint32_t poseJacobianHomogeneous(const double q[3], const double j[8], const double point[4],
                                      std::uint32_t flags, double* out);
std::uint32_t poseJacobianDepthModel(const double q[3], const double j[9], const double point[4],
                                     std::uint32_t flags, double* out);
std::uint32_t poseJacobianRigDepthModel(const double q[3], const double j[12], const double point[4],
                                        std::uint32_t flags, double* out);

// dq / d(free coordinates) for point form 0..3 (the held coordinate): the
// columns of R other than the held one, then t; form 3 gives R. Any other
// form leaves `out` untouched.
void planeHomographyFromPose(const Matrix3& rotation, const Vector3& translation, std::uint32_t form, Matrix3& out);

// q = R (X, Y, Z) + W t and the row-major 4 x 4 [R t; 0 0 0 1].
void projectDepthModelPoint(const Matrix3& rotation, const Vector3& translation, const double point[4], double q[3],
                            double m[16]);

// Re-orthonormalises the rows in place: row 0 normalised, row 1 made
// orthogonal to it and normalised, row 2 = row 0 x row 1.
void orthonormalizeRotation(Matrix3& rotation);

// Writes the new pose from the old one and the pose block of the step (at
// step[offsets[0]]). With kFixRotation the pose is copied and the block, if
// any, holds only the translation. Rotation values outside [-1, 1] count as
// +-1 with a zero cosine. Returns the number of offsets used: 1 when the
// pose has a block (either part free), else 0.
std::uint32_t updateCameraFromStep(const Matrix3& oldRotation, const Vector3& oldTranslation, Matrix3& newRotation,
                                   Vector3& newTranslation, const double* step, const std::uint32_t* offsets,
                                   std::uint32_t flags);
inline std::uint32_t updateCameraFromStep(const AdjustedCamera& source, AdjustedCamera& destination,
                                          const double* step, const std::uint32_t* offsets, std::uint32_t flags)
{
    return updateCameraFromStep(source.rotation, source.translation, destination.rotation, destination.translation,
                                step, offsets, flags);
}

// The intrinsic step of the rig-mounted brown3 model: focal (at least 0.1),
// principal point, k1..k3. Writes only the free fields of `next`; returns
// the offsets used.
std::uint32_t applyIntrinsicsStep(const CameraIntrinsics& previous, CameraIntrinsics& next, const double* step,
                                  const std::uint32_t* offsets, std::uint32_t flags);

} // namespace vm
