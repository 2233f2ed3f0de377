// The end of registration: the final optimisation of every component (or a
// light refinement), the camera-model code each component is written with,
// the merge of georeferenced components and the attachment of ground
// control to the components that measure it.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kStageFinalisation = 0x13013;
inline constexpr char16_t kFinalizingOneMessage[] = u"Finalizing 1 component";
inline constexpr char16_t kFinalizingManyMessage[] = u"Finalizing %d components";

// The join of the 16-bit model codes of the component's cameras in list
// order, from the first camera's code (0 without cameras).
std::uint32_t componentModelCode(const SfmComponent& component);

// 0 when every camera holds its distortion fixed and all the prior's
// distortion coefficients of its model are exactly 0; otherwise `given`.
std::uint32_t provisionalModelCode(const SfmComponent& component, std::uint32_t given);

// The component holds cameras whose absolute poses come from their priors.
bool hasGeoreferencedPrior(const SfmComponent& component);

// Provisional codes, camera models set up to "s231", then per component of
// the work list: calibration groups by value, cameras refined with points
// held, the final adjustment and the joined code; then the points above
// the error threshold dissolved and the components that fell apart split.
HRESULT finalizeOptimised(SfmEngine& engine);

// Codes, division camera models, calibration groups by value and cameras
// refined with points held; no adjustment, filtering or splitting.
HRESULT finalizeWithoutOptimisation(SfmEngine& engine);

// Every later component with a georeferenced prior is merged into the
// first by the similarity merge.
HRESULT mergeGeoreferencedComponents(SfmEngine& engine);

// The components (without a georeferenced prior) that measure a distance
// constraint of kind 0 or a known, not excluded control point are
// georeferenced from their ground control in parallel.
HRESULT attachGroundControlToComponents(SfmEngine& engine);

// `SfmEngine::finalizeComponents` runs the registration loop and the
// component passes inside stage 0x13011, then the finalisation below.

// The finalisation after the registration stage: stage 0x13013 around the
// optimisation chosen by "s232", the merge of georeferenced components with
// "s229", and the ground control.
HRESULT finalizeRegisteredComponents(SfmEngine& engine);

} // namespace vm
