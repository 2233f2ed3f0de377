// The two-slot part pipeline of the texturing set-up: while part s is
// worked on from one slot, part s + 1 is loaded into the other. Steps
// s = -1 .. P - 1 each run the two sections side by side on two pieces of
// the team (the work of step s on slot s mod 2 when s >= 0, the loading of
// part s + 1 into slot (s + 1) mod 2 when s < P - 1); each piece gets its
// share of the team for the regions it opens. After each step the sink
// hears done = s + 2 of P + 1. The first failure of either section is kept
// in one atomic slot, skips every later section and is the result.
#pragma once

#include "applications/core/tasks/parallel.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>

namespace vm {

// load(slot, part) and work(slot, part, team).
HRESULT runTwoSlotPartPipeline(std::uint32_t partCount, ParallelTeam team, IProgressReportCallback* progress,
                               FunctionRef<HRESULT(std::uint32_t, std::uint32_t)> load,
                               FunctionRef<HRESULT(std::uint32_t, std::uint32_t, ParallelTeam)> work);

} // namespace vm
