// Derivatives that whole-camera residuals (camera-pair constraints, position
// priors) need of a camera's rotation and centre C = -R^T t, for the two
// pose parameter kinds they are written for, and where the pose block sits
// in the camera's parameter vector.
//   kind 0 (every shipped model): R' = dR(omega) R, t' = dR(omega) t + dt;
//   kind 1:                       R' = R dR(omega), t' = t + dt.
// The patterns write only entries that can be non-zero; entries that are
// zero by construction are left as the caller had them (callers clear the
// buffer once). Pure functions; findPoseParameterBlock may fail.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "applications/core/math/matrix.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// 27 doubles, three row-major 3 x 3 blocks. Kind 1: block i = [r_i]x (r_i
// row i of R; column k is d r_i / d omega_k), diagonals unwritten. Kind 0:
// block k = R^T [e_k]x, column k unwritten.
void poseRotationDerivativeKind1(const Matrix3& rotation, double out[27]);
void poseRotationDerivativeKind0(const Matrix3& rotation, double out[27]);

// 3 x 6 row-major dC / d(omega, dt). Kind 1: [-[c]x | -R^T], c = R^T t, the
// left diagonal unwritten. Kind 0: [0 | -R^T], the left half unwritten.
void positionJacobianKind1(const Matrix3& rotation, const Vector3& translation, double out[18]);
void positionJacobianKind0(const Matrix3& rotation, double out[18]);

// The position of the first pose parameter in the camera's parameter
// vector (the sizes of the blocks listed before it), and a copy of its entry
// when `entry` is not null. E_UNEXPECTED when the camera lists more than 16
// blocks, E_FAIL when it has no pose block; nothing is written then.
HRESULT findPoseParameterBlock(const AdjustedCamera& camera, std::uint32_t* offset, ParameterBlockEntry* entry);

} // namespace vm
