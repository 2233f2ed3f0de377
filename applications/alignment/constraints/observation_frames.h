// Observation frames: registration and the early adjustments see every image
// through the simple division model of the camera's working block. A camera
// whose stored calibration is richer (another distortion kind, a principal
// point away from the centre, an aspect other than 1 or a skew) has its
// measured positions re-expressed once, at constraint set-up, as the
// positions that division model gives; before the final optimisation the
// measured positions are put back.
//
// A camera's stored model is its prior model word (`priorModelWord`: the
// full camera-model code, 0x400 | distortion kind for an input's prior, the
// run component's code for a calibrated camera of a run component), with
// focal, principal point, aspect and skew from its current calibration and
// the six distortion values from its working prior copy
// (`priorDistortionWork`). The measured feature positions stay in the
// camera's retained positions array (`featureArrays[3]`, one (x, y) pair of
// floats per feature index); a control observation keeps its own measured
// position.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/imaging/lens/camera_intrinsics.h"

#include <cstdint>

namespace vm {

// Camera flag: the working positions were re-expressed.
inline constexpr std::uint32_t kCameraObservationsReexpressed = 0x8000;

// Whether the radial coefficients of the kind (from the first) and its
// tangential ones (the fifth and sixth) are all exactly 0. Kinds past 5 are
// looked at in all six values.
bool isDistortionZero(const double coefficients[6], std::uint32_t distortionKind);

// The camera's stored calibration: the current calibration with the
// prior's six distortion values.
CameraIntrinsics storedIntrinsics(const SfmCamera& camera);

// Whether the camera's stored model differs from the working division
// model (so its observations are to be re-expressed).
bool needsReexpression(const SfmCamera& camera);

// One camera: re-expresses its features and control observations (flag
// 0x8000, the feature box becomes that of the new positions), or releases
// its retained positions when its model is the working one. A camera-model
// code without a projector is returned (nothing changes).
HRESULT reexpressCameraObservations(SfmCamera& camera);

// One camera in state 2 with flag 0x8000: the measured positions go back
// into its features and control observations.
void restoreCameraObservations(SfmCamera& camera);

// The two bodies over every camera in use (one camera per iteration of a
// parallel loop); the first failure is returned.
HRESULT reexpressObservations(CameraInputs& inputs);
HRESULT restoreObservations(CameraInputs& inputs);

} // namespace vm
