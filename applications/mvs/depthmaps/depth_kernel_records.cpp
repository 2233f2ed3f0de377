/*
 * Packs a kernel's float cost and ratios into the one-byte codes of a depth sample, and turns
 * device allocations left over after a step into an error result.
 */
#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/device_leak_check.h"

#include "applications/mvs/gpu/gpu_device_counters.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/wide_format.h"

namespace vm {

namespace {

// Truncates toward zero after clamping; NaN gives the low bound.
std::uint8_t clampedCode(float value, float low, float high)
{
    // Negated so that NaN, for which each comparison is false, leaves here and never reaches the
    // cast.
    if (!(value >= low))
        return static_cast<std::uint8_t>(low);
    if (value >= high)
        return static_cast<std::uint8_t>(high);
    return static_cast<std::uint8_t>(value);
}

} // namespace

std::uint8_t depthCostCode(float cost)
{
    // A cost of 5000 gives 127.5, stored as 127.
    return clampedCode(cost * 255.0f / 10000.0f, 0.0f, 255.0f);
}

std::uint8_t depthSupportCode(float ratio) { return clampedCode(ratio * 16.0f, 16.0f, 255.0f); }

std::uint8_t depthSpreadCode(float ratio) { return clampedCode(ratio * 6.0f, 1.0f, 255.0f); }

HRESULT checkDeviceLeak(HRESULT result, IProgressReportCallback* progress, int device, std::int32_t imageIndex,
                        const char16_t* message, std::int32_t keptAllocations)
{
    // Other failures pass through unchanged; success and E_ABORT are both replaced by the leak
    // code when a leak is found.
    if (FAILED(result) && result != E_ABORT)
        return result;
    int current = -1;
    const GpuDeviceCounters* counters = currentGpuDeviceCounters(&current);
    // Without counters for the current device the result stands.
    if (!counters || counters->liveAllocationCount.load(std::memory_order_relaxed) <= keptAllocations)
        return result;
    if (progress && message) {
        char16_t text[512];
        formatText(text, sizeof text / sizeof text[0], message, device, imageIndex);
        (void)progress->ReportError(kGpuMemoryLeak, textArgument(text), nullptr);
    }
    return kGpuMemoryLeak;
}

} // namespace vm
