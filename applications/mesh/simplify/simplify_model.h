// The model-level entries of the simplification that read only the model
// record: whether reducing a whole model as one mesh fits in memory.
#pragma once

#include "applications/mesh/simplify/simplify_budget.h"
#include "platform/hresult.h"

#include <cstdint>
#include <vector>

namespace vm {

struct IReconstruction;

// The recorded counts and stored byte sizes of every part of `model`.
std::vector<PartFigures> modelPartFigures(IReconstruction* model);

// The estimate of estimateSimplifyMemoryFromTotals with the model header's
// triangle and vertex totals, the parts' records, 0.6 of the physical
// memory as the budget and the physical memory itself. S_OK; E_POINTER for
// a missing model or output.
HRESULT estimateSimplifyMemory(IReconstruction* model, std::uint64_t target, std::uint8_t* fits,
                               std::uint32_t* largest);

} // namespace vm
