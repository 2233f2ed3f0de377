// Control correspondences: two image measurements of one control point
// tie their cameras like a match that is never doubted. Each becomes a
// control match of the cameras' pair and, inside one component slot, a
// point built from the two measurements.
#pragma once

#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/engine/sfm_engine.h"

namespace vm {

inline constexpr std::uint32_t kMatchControl = 0x1000000;

// The measurement features A and B (either order: A is taken as the one of
// the higher camera). Finds or creates the cameras' pair; 1 when the pair
// was given up, else the pair is activated, a control match {B, A} pushed
// (the first one adds the pair's required inliers to its inlier count,
// every one adds 1) and, when both cameras share a component slot, a point
// is made from the two (flags 0x1000000) whose weight is the control
// point's.
HRESULT addControlCorrespondence(SfmEngine& engine, SfmFeature* a, SfmFeature* b);

// Every two observations of every control point (each with every later
// one in its list) become a control correspondence; the first failure is
// returned.
HRESULT linkControlPointObservations(SfmEngine& engine, GroundControlSet& control);

} // namespace vm
