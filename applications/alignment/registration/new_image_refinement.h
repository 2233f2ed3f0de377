// Refinement of a newly resected image: its pose and intrinsics are
// adjusted together with the tracks it sees (its correspondence items) and
// with new points triangulated from its matches whose partner feature has
// no usable track, every other camera held fixed. The kept and supported
// shares of the refined points decide whether the image is accepted; an
// accepted image updates the positions of the tracks it sees.
//
// Points from control matches use the workspace's wide (control) loss,
// the others the narrow (tie) loss. The image's working camera receives the
// refined parameters even when the image is refused: the caller restores it
// from the saved block.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/bundle/solver/pose_correspondence.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// U bounds the new points (the untracked count of the collection), T of
// the N items come from control matches. Returns a failure, or S_OK with
// the code 0 (accepted), 8 or 104 and the reason on every pair.
HRESULT refineNewImagePose(BundleAdjustmentWorkspace& workspace, SfmCamera* image, SfmComponent* component,
                           AdjustedCamera* camera, std::uint32_t untracked, std::uint32_t trusted, std::uint32_t total,
                           const PoseCorrespondence* items, std::uint64_t pairCount, SfmCameraPair* const* pairs,
                           std::int32_t* code);

// The ray of a normalised image point under focal f and division k1:
// (f x, f y, f^2 + k1 (x^2 + y^2)).
void divisionRay(const CameraIntrinsics& lens, float x, float y, double ray[3]);

} // namespace vm
