// Rigs of an alignment run built from the project's rig definitions, the
// baseline test that decides whether a rig's cameras share one centre, and
// the centring of a pre-assembled component on the mean of its cameras.
#pragma once

#include "applications/alignment/constraints/rig_containers.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/imaging/input/alignment_front_end.h"

namespace vm {

// A rig from the pools with the definition's id and its camera poses
// relative to the first (pose 0 the identity).
HRESULT createRigFromDefinition(RigPools& pools, IRigDefinition* definition, SfmRig** out);

// An instance with one empty camera slot per pose of its rig.
HRESULT createRigInstance(RigPools& pools, SfmRig* rig, SfmRigInstance** out);

// True when a camera of the rig has its centre -R^T t more than sqrt(0.001)
// away from the given camera's centre.
HRESULT rigHasBaseline(IRigDefinition* definition, const Matrix3& rotation, const Vector3& translation,
                       bool* baseline);

// Moves the component's frame to the mean of its camera centres (a camera
// from a run component counts with that component's origin): the origin is
// stored, each camera's translation becomes t + R (origin - its run
// component's origin), and the saved copies take the working poses.
void centreComponent(SfmComponent& component);

// The link pair of two cameras whose relative pose is known (a rig or pose
// group) or that a repair joined, under the engine's main lock: a pair of
// the map flagged kPairSameComponent is marked (kPairMarked); a retired
// pair (the dead-pair marker included) leaves the map for a new pair; any
// other takes a reference. The pair ends with flags 0x280001 and in both
// cameras' pair lists; a new pair starts with a pair's creation values and
// the map's one reference. E_INVALIDARG for equal or missing cameras.
HRESULT linkRigCameras(SfmEngine& engine, SfmCamera* a, SfmCamera* b);

} // namespace vm
