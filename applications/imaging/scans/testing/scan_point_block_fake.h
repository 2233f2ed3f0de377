// Test support: a laser-scan point block holding the points and the angular
// step a test sets.
#pragma once

#include "applications/imaging/scans/laser_scan_file.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vm::testing {

class FakeScanPointBlock final : public ComObject<FakeScanPointBlock, ILaserScanPointBlock> {
public:
    std::vector<ScanPoint> points;
    float step = 0;
    std::uint32_t getPointCount() override { return std::uint32_t(points.size()); }
    HRESULT copyPoints(std::uint64_t capacity, ScanPoint* buffer, float* angularStep) override
    {
        if (capacity < points.size())
            return E_INVALIDARG;
        std::copy(points.begin(), points.end(), buffer);
        *angularStep = step;
        return S_OK;
    }
};

} // namespace vm::testing
