// Calibration priors: a residual that pulls the free intrinsic parameters
// of one camera towards prior values, one robust term per scalar, under one
// of the seven error metrics. It lives in a slot of the adjuster's residual
// store (through addIntrinsicsPrior) or in the camera refiner's own storage.
//
// The constrained scalars are the entries of the camera's intrinsics blocks
// in listing order; each is matched to its place among the eleven
// intrinsics of the camera record (0 focal .. 10 p2). A distortion block's
// scalars follow the model's own coefficient list, so a Brown3T2 block
// (k1, k2, k3, p1, p2) constrains intrinsics 5, 6, 7, 9 and 10.
//
// A prior couples no two scalars: it adds to diagonal entries of its
// camera's diagonal block only. The truncated metrics (5, 6) shrink every
// term by one common factor so that the largest squared weighted residual
// equals p3; the factor starts at 1 when the record is set up, and the
// scaled truncated metric uses a further factor of 1 (it equals metric 5).
#pragma once

#include "applications/bundle/priors/residual_block.h"
#include "applications/bundle/records/bundle_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kMaxIntrinsicsPriorScalars = 12;
// The first kind word of an intrinsics prior.
inline constexpr std::uint32_t kIntrinsicsPriorKind = 2;

struct IntrinsicsPrior {
    const ResidualBlockOps* ops;
    std::uint32_t camera;
    std::uint32_t firstPosition; // of the first intrinsics scalar in the camera's parameter vector
    std::uint32_t count;
    float target[kMaxIntrinsicsPriorScalars];
    float weight[kMaxIntrinsicsPriorScalars];
    std::uint32_t position[kMaxIntrinsicsPriorScalars]; // among the eleven intrinsics
    float params[4];
    float scale;      // metrics 5 and 6: common factor of the last preparation
    float maxSquared; // metrics 5 and 6: largest squared weighted residual then
};
static_assert(isResidualRecord<IntrinsicsPrior>());

// The operation table of a metric; null outside 0..6.
const ResidualBlockOps* intrinsicsPriorOps(std::uint32_t metric);

// Position among the eleven intrinsics of the k-th scalar of a distortion
// block of the given distortion model; 0xFFFFFFFF past the model's list.
std::uint32_t distortionCoefficientPosition(std::uint32_t distortion, std::uint32_t k);

// Fills `prior` (whose ops the caller has set) for `camera` at `cameraIndex`
// from prior values and weights laid out like CameraIntrinsics and the four
// metric parameters. E_UNEXPECTED when the camera lists more than 16 blocks
// or more than 12 intrinsics scalars; E_POINTER for a null argument.
HRESULT setupIntrinsicsPrior(IntrinsicsPrior* prior, const AdjustedCamera* camera, std::uint32_t cameraIndex,
                             const CameraIntrinsics* target, const CameraIntrinsics* weights, const float params[4]);

} // namespace vm
