/*
 * Runs load and work side by side on two alternating slots, so part s is worked on while part s +
 * 1 is loaded into the other slot.
 */
#include "applications/texturing/setup/part_pipeline.h"

namespace vm {

HRESULT runTwoSlotPartPipeline(std::uint32_t partCount, ParallelTeam team, IProgressReportCallback* progress,
                               FunctionRef<HRESULT(std::uint32_t, std::uint32_t)> load,
                               FunctionRef<HRESULT(std::uint32_t, std::uint32_t, ParallelTeam)> work)
{
    FirstFailure failure;
    const std::int64_t last = std::int64_t{partCount} - 1;
    // Three parts take four steps: load 0; work 0 and load 1; work 1 and load 2; work 2.
    for (std::int64_t s = -1; s <= last && !failure.failed(); ++s) {
        const HRESULT hr = parallelForOnShares(team, 2, 2, [&](std::uint64_t section, int) -> HRESULT {
            if (failure.failed())
                return S_OK;
            HRESULT result = S_OK;
            if (section == 1 && s >= 0)
                result = work(static_cast<std::uint32_t>(s % 2), static_cast<std::uint32_t>(s),
                              ParallelTeam::ofThisThread());
            else if (section == 0 && s < last)
                result = load(static_cast<std::uint32_t>((s + 1) % 2), static_cast<std::uint32_t>(s + 1));
            failure.record(result);
            return S_OK;
        });
        failure.record(hr);
        // Step -1 reports 1, so three parts run from 1 to 4 of 4. With no parts a single empty
        // step reports 1 of 1.
        if (progress && !failure.failed())
            progress->ReportProgress(static_cast<std::uint32_t>(s + 2), partCount + 1);
    }
    return failure.result();
}

} // namespace vm
