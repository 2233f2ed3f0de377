// Per-device counters of what the GPU stage holds on a device: live
// allocations and their bytes (kept by the allocation operations of
// device_memory.h) and live streams (cuda_error_check.h). A device reset
// sets them to zero; a per-image pass compares them before and after to find
// leaks.
//
// Counters exist for device numbers 0 to 63, the range the device reset
// enumerates; operations on a higher device number are refused as an
// invalid device. The entries are relaxed atomics: each device is driven by
// one thread at a time, so they only need to be readable from elsewhere.
#pragma once

#include <atomic>
#include <cstdint>

namespace vm {

inline constexpr int kGpuCounterDevices = 64;

struct GpuDeviceCounters {
    std::atomic<std::int32_t> liveAllocationCount{0};
    std::atomic<std::uint64_t> liveAllocatedBytes{0};
    std::atomic<std::int32_t> liveStreamCount{0};
};

// The counters of `device`, or null outside 0 to 63.
GpuDeviceCounters* gpuDeviceCounters(int device);

// The counters of the device current on the calling thread, or null (no
// device, or one without counters).
GpuDeviceCounters* currentGpuDeviceCounters(int* device = nullptr);

// Zeroes the three counters of `device` (nothing outside 0 to 63).
void clearGpuDeviceCounters(int device);

} // namespace vm
