// A test fixture with a device table of its own: device 0 current and no
// last error at the start; planted failures cleared and the environment's
// table back afterwards.
#pragma once

#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vm::testing {

class DeviceTableTest : public ::testing::Test {
protected:
    // An empty table leaves the set-up to the test (or a fixture deriving).
    explicit DeviceTableTest(std::vector<cuda::DeviceDescription> table = {}) : table_(std::move(table)) {}

    void SetUp() override
    {
        if (table_.empty())
            return;
        cuda::setDeviceTable(table_);
        ASSERT_EQ(cuda::setDevice(0), cuda::kSuccess);
        (void)cuda::getLastError();
    }
    void TearDown() override
    {
        cuda::testing::clearFailures();
        (void)cuda::setDevice(0);
        (void)cuda::getLastError();
        cuda::restoreDefaultDeviceTable();
    }

private:
    std::vector<cuda::DeviceDescription> table_;
};

} // namespace vm::testing
