// Greedy ordering of items (cameras, in practice) so that each one shares as
// much as possible with the one before it: the next item is always the
// unplaced one whose observed values overlap most with the current item's.
#pragma once

#include "applications/core/math/observation_source.h"
#include "applications/core/tasks/parallel.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// `items` lists n row numbers of the owner table (each below rowCount); the
// order starts with items[0]. The overlap of items i and j is min(c / f,
// c / g), with c the values both observe and f, g the numbers each observes;
// ties go to the lower item. An item that observes nothing still joins the
// order once it is reached. E_INVALIDARG for an item outside the table,
// E_UNEXPECTED when the order does not come to exactly n items (an item
// listed twice), failures of the source passed on; `order` (n values) is
// written only on success. The scores of a step are worked out on `team`.
HRESULT orderByOverlap(std::uint32_t n, const std::uint32_t* items, std::uint32_t rowCount, IObservationSource* source,
                       std::uint32_t* order, ParallelTeam team);

} // namespace vm
