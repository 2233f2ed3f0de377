// Constraints that adjustments add beside the observations: the residuals
// that hold a clone camera to its root camera, the priors that hold a
// window camera near the cameras its link pairs join it to outside the
// window, and the bookkeeping of calibration groups: dense renumbering,
// regrouping by exact values and averaging of group values into the
// cameras' stored blocks.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/bundle/solver/bundle_adjuster.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Weight of the residuals that tie a clone to its root camera.
inline constexpr double kCloneTieWeight = 1000.0;

// Holds clone c to its root camera r (both in the problem: blocks indexed by
// their problem block index; a clone whose root is outside the problem gets
// nothing): a pose tie (or, with r's position held, or where the adjuster
// has no tie for the two cameras, priors towards r's pose), an intrinsics
// prior towards the fixed focal and distortion of either camera, and an
// equal-parameter tie of the values neither camera holds fixed.
HRESULT addCloneResiduals(BundleAdjustmentWorkspace& workspace, SfmCamera* clone, IBundleAdjuster* adjuster,
                          const AdjustedCamera* blocks);

// Position and orientation priors on window camera c towards each camera
// outside the problem that a link pair (0x100000) joins it to.
HRESULT addNeighbourPriors(BundleAdjustmentWorkspace& workspace, IBundleAdjuster* adjuster,
                           const AdjustedCamera* blocks, SfmCamera* camera);

// Dense group indexes of the component's cameras in first-appearance order
// (-1 for none) and the group counts in the component.
HRESULT renumberCalibrationGroups(SfmComponent* component);

// Cameras of one lens id whose values (narrowed to float) differ exactly
// get different dense indexes; the counts go into the component.
HRESULT regroupCalibrationByValue(SfmComponent* component);

// Group averaging into both stored blocks: an ungrouped camera with a
// prior gets its prior value, grouped cameras the mean of their dense group
// (focal, or the first distortion coefficient); lone members get
// kCameraAloneInIntrinsicsGroup / kCameraAloneInDistortionGroup.
HRESULT averageComponentFocal(SfmComponent* component);
HRESULT averageComponentDistortion(SfmComponent* component);
HRESULT averageCamerasFocal(SfmCamera* const* cameras, std::uint32_t count);
HRESULT averageCamerasDistortion(SfmCamera* const* cameras, std::uint32_t count);

} // namespace vm
