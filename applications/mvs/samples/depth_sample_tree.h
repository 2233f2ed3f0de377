// Building the box tree of a depth-sample object from the data objects of a
// calculation: every non-empty piece becomes a frustum box in the object's
// frame, and the boxes are split recursively at a low-density plane near the
// middle of the longest axis of their centres until a leaf holds at most
// 700000 samples (or cannot be split: a single piece, all centres on one
// side, or centres without extent along the axis).
//
// The build runs with rounding toward negative infinity and every
// floating-point exception masked, on the calling thread and on every worker
// of its parallel loop; each restores its previous state on every path.
#pragma once

#include "applications/mvs/samples/depth_sample_object.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kDepthSampleTreeStage = 0x1000;
inline constexpr std::uint64_t kDepthSampleLeafLimit = 700000;

// buildDepthSampleObject is declared with the object. Data objects whose
// pieces are all empty (or no data objects) give E_INVALIDARG; a data
// object's failure is returned unchanged; E_OUTOFMEMORY. `regionRotation`
// is nine floats row by row, or null for the identity.

} // namespace vm
