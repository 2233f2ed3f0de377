// The camera-model set-up of finalisation: every camera of a component
// gets its calibration in the user's distortion model ("s231") and the
// adjuster's camera-model type that follows from which of its intrinsics
// are fixed. Two OpenMP loops run it over the components' cameras.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"

#include <atomic>
#include <cstdint>

namespace vm {

// The model-code join of two 16-bit codes (intrinsics kind in the high
// byte, distortion index in the low byte).
std::uint32_t joinModelCodes(std::uint32_t a, std::uint32_t b);

// The descriptor for a camera with `calibration` and the output distortion
// of `targetModel` (its low byte); null when no descriptor exists.
const CameraModelType* selectCameraModelType(const SfmCamera& camera, const CameraIntrinsics& calibration,
                                             std::uint32_t targetModel);

// Moves the camera's calibration into the target distortion model (the
// saved block refitted to the component's model where its division
// coefficient moved away from the prior's) and gives both blocks the
// chosen model type.
void setUpCameraModel(SfmCamera& camera, std::uint32_t componentModel, std::uint32_t targetModel);

// Over every camera of a component slot in state 2 (dynamic, chunks of
// 1): the pixel scale for finalisation and the set-up to "s231". `done`
// counts reports against `total`; a failed report stops the loop and is
// returned.
HRESULT setUpComponentCameras(SfmEngine& engine, std::atomic<std::uint32_t>& done, std::uint32_t total);
// The same into the division model, without the pixel scale.
HRESULT setUpComponentCamerasDivision(SfmEngine& engine, std::atomic<std::uint32_t>& done, std::uint32_t total);

} // namespace vm
