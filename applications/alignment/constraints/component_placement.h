// Components in the engine's earth-centred frame: the ground control points
// a component measures placed into it at their known positions, the
// component-level absolute orientation and closed-form georeferencing, and
// the parallel loops that run them over lists of components.
#pragma once

#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/engine/sfm_engine.h"

#include <cstdint>

namespace vm {

// What one thread of the orientation loops works with.
struct OrientationThreadState {
    RayAlignmentEstimator estimator{};
    GrowableArray<RayPointCorrespondence> items;
};

// Every known, not excluded ground control point measured by a camera of
// the component becomes one new point of the component (flags of the
// control point plus 0x1000, weight its weight's first element) at
// F (G - origin), bound to all its observations in the component; points
// those observations were bound to before are dissolved. Takes the main
// lock while it changes points. E_OUTOFMEMORY when the pools cannot grow.
HRESULT placeControlPointsInComponent(SfmEngine& engine, GroundControlSet& control, SfmComponent& component,
                                      const Matrix3& frame);

// Orients the component absolutely (see orientComponentAbsolutely) and,
// once it is oriented, places its ground control points with the local
// frame at its origin.
HRESULT orientComponentInEngine(SfmEngine& engine, GroundControlSet& control, SfmComponent& component,
                                OrientationThreadState& state);

// The closed-form similarity from the component's ground control points
// (one per control point of the component, position known) and from the
// distance constraints whose two ends the component measures; applied to
// the component, which becomes oriented (with ground control) and scale
// known (with a usable length), and its ground control points are placed.
HRESULT georeferenceComponentFromControl(SfmEngine& engine, GroundControlSet& control, SfmComponent& component);

// The loops over lists of components: one component per iteration, each
// thread with its own state; after a failure the remaining iterations do
// nothing and the first failure is returned.
HRESULT orientComponentsParallel(SfmEngine& engine, GroundControlSet& control, SfmComponent* const* components,
                                 std::uint64_t count);
HRESULT georeferenceComponentsParallel(SfmEngine& engine, GroundControlSet& control,
                                       SfmComponent* const* components, std::uint64_t count);

} // namespace vm
