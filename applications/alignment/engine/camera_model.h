// Camera-model set-up of the engine: moving a calibration between lens
// distortion models (the engine refines every camera with the division
// model; the user's model is applied when a component is finalised), the
// pixel scale that turns normalised reprojection errors into pixels, and
// the comparison of two distortion coefficient sets.
//
// Stateless and re-entrant.
#pragma once

#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/lens/camera_intrinsics.h"

#include <cstdint>

namespace vm {

// Converts the distortion of `calibration` (distortion index `sourceModel`,
// the low byte of a model code) into `targetModel`: the calibration with
// its principal point at the centre is sampled on the 7 x 7 grid over
// (-0.5, -0.5) .. (0.5, 0.5) and the target fitted to the pairs. `out`
// gets k1..k4, p1, p2 (all 0 for target 0). E_INVALIDARG for a source
// above 5 (before any grid), E_UNEXPECTED for a target above 5.
HRESULT convertDistortion(const CameraIntrinsics& calibration, std::uint32_t sourceModel, std::uint32_t targetModel,
                          double out[6]);

// Whether the radial coefficients of the model and its two tangential
// values are exactly equal (a NaN makes them unequal).
bool equalDistortion(const double a[6], const double b[6], std::uint32_t model);

// min(A, e pixelScale / s) with A = max(w, h) / downscale: the pixel scale
// of the input's camera for reprojection thresholds of `errorPixels`. An
// input whose size cannot be read gives 0; a pixel scale that is not a
// positive finite number counts as 1.
double imageSamplingScale(ISfmInput* input, float downscale, double limitFactor, double errorPixels);

} // namespace vm
