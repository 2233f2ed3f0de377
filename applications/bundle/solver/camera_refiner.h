// The camera refiner: refines every free parameter of one camera (pose and
// intrinsics, as its model lists them) against 2-D/3-D correspondences with
// fixed points, optionally pulled towards calibration priors (up to four
// intrinsics priors), by dense Levenberg-Marquardt on the camera's n x n
// normal equations. The camera-model kernels give every cost, Jacobian
// product and step, so it works for every free camera model; rig-mounted
// cameras (families 0x01 and 0x03) are refused.
//
// The record is stateful: its parameters (iteration limit and the like)
// persist across refinements. Under the truncated metrics the kernels see
// a point weight and factor of 1. One object per thread.
#pragma once

#include "applications/bundle/priors/intrinsics_prior.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/solver/pose_correspondence.h"
#include "applications/bundle/solver/solver_params.h"
#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kMaxCameraRefinerPriors = 4;

struct ICameraRefiner : IUnknown {
    static constexpr IID IID_ = makeGuid("a9a10b75-f41b-47f8-a0bc-b16db7b41f66");
    // E_INVALIDARG for a metric outside 0..6; the parameters are copied.
    virtual HRESULT setup(std::uint32_t metric, const float lossParameters[4]) = 0;
    // Refines the camera's 23 parameter doubles in place over the listed
    // items (or items 0..count-1). E_INVALIDARG for a rig-family camera,
    // E_NOTIMPL for a model whose kernels this build lacks, E_OUTOFMEMORY. n = 0 parameters: S_OK without allocating.
    virtual HRESULT refineSubset(AdjustedCamera* camera, const PoseCorrespondence* items, const std::uint32_t* indices,
                                 std::uint32_t count) = 0;
    virtual HRESULT refine(AdjustedCamera* camera, const PoseCorrespondence* items, std::uint32_t count) = 0;
    virtual LevenbergMarquardtParams* parameters() = 0;
    virtual void clearPriors() = 0;
    // E_INVALIDARG for a bad metric, E_UNEXPECTED for a fifth prior (nothing
    // added) or a failed set-up.
    virtual HRESULT addPrior(const ConstraintRecord* metric, const AdjustedCamera* camera,
                             const CameraIntrinsics* values, const CameraIntrinsics* weights) = 0;
};

HRESULT createCameraRefiner(ICameraRefiner** out);

} // namespace vm
