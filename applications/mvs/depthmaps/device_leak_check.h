// The check that ends every per-image pass of the depth maps: device
// allocations still live on the current device after a pass that succeeded
// (or was cancelled) are a leak, reported once and answered as
// kGpuMemoryLeak.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The per-image depth map's text: device number, then image index.
inline constexpr char16_t kDepthMapLeakMessage[] =
    u"GPU %i memory leak detected when processing image $componenImageName#%i$.\n";

// Runs only when `result` is a success or E_ABORT; otherwise answers
// `result` untouched. With allocations live on the current device, formats
// `message` with (device, imageIndex), reports it through the sink (may be
// absent) and answers kGpuMemoryLeak; else `result`. `keptAllocations`
// live allocations that outlast the pass on purpose (the prepared images a
// stage run keeps for later views) are not a leak.
HRESULT checkDeviceLeak(HRESULT result, IProgressReportCallback* progress, int device, std::int32_t imageIndex,
                        const char16_t* message, std::int32_t keptAllocations = 0);

} // namespace vm
