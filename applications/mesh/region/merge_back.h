// Welding a processed region back into its source: every source part with
// selected triangles loses them (the cut line kept as shared vertices, with
// its colours and texture map filtered alike) and is merged with the
// region part of the same part identifier, so that the cut line, which
// carries the same keys on both sides, becomes one seam of vertices again.
#pragma once

#include "applications/core/pools/pool_task.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/selection/model_selection.h"

#include <cstdint>

namespace vm {

// Part `part` of the model processor merged with part `regionPart` of the
// region processor; the job holds one part of each at a time. E_INVALIDARG
// when a processor or the selection is null.
HRESULT createMergeBackJob(IPoolTask** out, std::uint32_t part, ModelProcessor* model,
                           ITriangleSelectionParts* selection, std::uint32_t regionPart, ModelProcessor* region);

// One merge-back job per model part that has selected triangles and a
// region part of its identifier (the last such region part when several
// carry it).
HRESULT runMergeBack(ModelProcessor& model, ModelProcessor& region, ITriangleSelectionParts* selection,
                     IProgressReportCallback* progress);

} // namespace vm
