// Merging two components that a selected pair joins: the pairs between
// them are judged from both sides, an anchor image is chosen on each side,
// the second component is carried into the first one's frame (resection of
// an anchor against the other side's tracks, the scale about the resected
// camera from tracks seen on both sides), the joining pairs are tested
// again in the common frame and the second component is absorbed.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class SfmEngine;
struct GrowthThreadState;

// The work-item body of a merge item; the outcome drives the pair
// bookkeeping as for an added camera.
HRESULT mergeComponents(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth, GrowthWorkItem& item);

} // namespace vm
