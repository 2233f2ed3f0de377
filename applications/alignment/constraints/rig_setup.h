// Rigs of an alignment run built from the project's rig definitions, the
// baseline test that decides whether a rig's cameras share one centre, and
// the centring of a pre-assembled component on the mean of its cameras.
#pragma once

#include "applications/alignment/constraints/rig_containers.h"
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

} // namespace vm
