// Regular scan grids (range, azimuth, elevation) in scan order, column by
// column, for the sampling tests and the conversion's fixtures.
#pragma once

#include "libraries/laserscan/scan_records.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace vm::laserscan::testing {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

inline std::vector<ScanPoint> scanGrid(std::uint32_t columns, std::uint32_t rows, double azimuth0, double elevation0,
                                       double step)
{
    std::vector<ScanPoint> points;
    for (std::uint32_t c = 0; c < columns; ++c)
        for (std::uint32_t r = 0; r < rows; ++r) {
            double az = azimuth0 + c * step;
            if (az > 3.14159265358979323846)
                az -= 2 * 3.14159265358979323846;
            points.push_back(
                ScanPoint{5.0f, static_cast<float>(az), static_cast<float>(elevation0 + r * step), 0, 0, 0, 0, 0});
        }
    return points;
}

} // namespace vm::laserscan::testing
