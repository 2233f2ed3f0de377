// Shared set-up of the GPU tests: a device table for the test's duration
// (the environment's table back afterwards), cleared counters and failures.
#pragma once

#include "applications/mvs/gpu/gpu_device_counters.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/testing/device_table_test.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm::testing {

class GpuTest : public DeviceTableTest {
protected:
    void useDevices(const std::vector<cuda::DeviceDescription>& table)
    {
        cuda::setDeviceTable(table);
        for (int d = 0; d < kGpuCounterDevices; ++d)
            clearGpuDeviceCounters(d);
        (void)cuda::setDevice(0);
        (void)cuda::getLastError();
    }
    void TearDown() override
    {
        DeviceTableTest::TearDown();
        for (int d = 0; d < kGpuCounterDevices; ++d)
            clearGpuDeviceCounters(d);
    }

    static std::int32_t liveCount(int device)
    {
        return gpuDeviceCounters(device)->liveAllocationCount.load();
    }
    static std::uint64_t liveBytes(int device) { return gpuDeviceCounters(device)->liveAllocatedBytes.load(); }
    static std::int32_t liveStreams(int device) { return gpuDeviceCounters(device)->liveStreamCount.load(); }
};

} // namespace vm::testing
