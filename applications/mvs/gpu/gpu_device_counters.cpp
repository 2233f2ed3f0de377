/*
 * Keeps the counters in one zero-initialised static table; both lookups pass through the same
 * range check, so a failed device query or an unlisted number ends as null.
 */
#include "applications/mvs/gpu/gpu_device_counters.h"

#include "platform/cuda/cuda_runtime.h"

namespace vm {
namespace {

GpuDeviceCounters gCounters[kGpuCounterDevices];

} // namespace

GpuDeviceCounters* gpuDeviceCounters(int device)
{
    return device >= 0 && device < kGpuCounterDevices ? &gCounters[device] : nullptr;
}

GpuDeviceCounters* currentGpuDeviceCounters(int* device)
{
    int current = -1;
    if (cuda::getDevice(&current) != cuda::kSuccess)
        return nullptr;
    // Stored before the range check, so with device 64 current the caller gets null and the number
    // 64.
    if (device)
        *device = current;
    return gpuDeviceCounters(current);
}

void clearGpuDeviceCounters(int device)
{
    if (GpuDeviceCounters* c = gpuDeviceCounters(device)) {
        c->liveAllocationCount.store(0, std::memory_order_relaxed);
        c->liveAllocatedBytes.store(0, std::memory_order_relaxed);
        c->liveStreamCount.store(0, std::memory_order_relaxed);
    }
}

} // namespace vm
