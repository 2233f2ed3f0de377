// The first pass of a model's simplification: every part reduced on its
// own towards its share of a target, its seam vertices fixed so that the
// parts still join. The budget holds the run's shared counts and the
// per-part shares taken from the processor's current part records, which
// the group pass reads too.
#pragma once

#include "applications/core/pools/pool_task.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mesh/simplify/simplify_engine.h"
#include "applications/mesh/simplify/simplify_model.h"

#include <cstdint>
#include <vector>

namespace vm {

struct ModelProcessor;

inline constexpr std::uint32_t kStageSimplifyParts = 0x2037;
inline constexpr std::uint32_t kStageSimplifyCollect = 0x2038;
inline constexpr std::uint32_t kStageSimplifyGroups = 0x2039;

struct SimplificationBudget {
    double edgeLengthLimit = 0.0;
    // The target, the model's recorded total and the processor's current
    // total, which the engines of every job decrement.
    SimplificationCounts counts;
    std::vector<std::uint32_t> partTargets;
    // target / model total; 0 for a model without triangles.
    double ratio = 0.0;
    // When nonzero, the total the shares are taken of instead of the
    // model's recorded one (a selected region's triangle count).
    std::uint64_t baseTotal = 0;
};

// Fills the totals, the per-part shares (from the processor's current
// records) and the ratio for the stored target. E_INVALIDARG without a
// processor, E_FAIL when it holds no model, E_OUTOFMEMORY.
HRESULT prepareBudget(SimplificationBudget& budget, ModelProcessor* processor);
HRESULT initSimplificationBudget(SimplificationBudget& budget, std::uint64_t target, double edgeLengthLimit,
                                 ModelProcessor* processor);

// One job per part, each with the part's working-memory estimate as its
// cost, run within `memory` bytes; nothing runs when the target is not
// below the model's total.
HRESULT runPartSimplification(SimplificationBudget& budget, ModelProcessor& processor, std::uint64_t memory,
                              IProgressReportCallback* progress);

// Reduces every part alone towards max(N / 10, 4 N x relative, 4 x
// absolute) of the model's N triangles; nothing for a model of fewer than
// two parts.
// `baseTotal` (when nonzero) stands for N, as for a selected region.
HRESULT simplifyPartsFirst(std::uint64_t jobBudget, ModelProcessor& processor, const SimplificationParams& params,
                           IProgressReportCallback* progress, std::uint64_t baseTotal = 0);

// The job of one part: pins it, reduces it to its target (its seam
// triangles kept in the count, its shared vertices fixed) and stores it
// with its colours. E_FAIL when the processor holds no model.
HRESULT createPartSimplificationJob(IPoolTask** out, SimplificationBudget* budget, std::uint32_t part,
                                    ModelProcessor* processor);

} // namespace vm
