// The in-memory records a scan reader hands on for conversion into scan
// point files: one ScanDescription and one array of ScanPoints per scan.
#pragma once

#include "platform/guid.h"

#include <cstdint>

namespace vm::laserscan {

// While reading, x, y, z hold range, azimuth and elevation; after the
// sampling estimation the scanner-frame coordinates.
struct ScanPoint {
    float x;
    float y;
    float z;
    std::uint8_t blue;
    std::uint8_t green;
    std::uint8_t red;
    std::uint8_t intensity;
    std::uint32_t link;
};
static_assert(sizeof(ScanPoint) == 20);

struct ScanDescription {
    float azimuthMax = 0;
    float elevationMax = 0;
    float pixelsPerRadianX = 0;
    float pixelsPerRadianY = 0;
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // column by column
    double translation[3] = {0, 0, 0};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pointCount = 0;
    std::uint32_t scanIndex = 0;
    std::int32_t flags = 0;
    const char16_t* coordinateSystemType = nullptr;
    const char16_t* coordinateSystemDefinition = nullptr;
    GUID scanId{};
};

struct ScanImportOptions {
    std::int32_t flags = 0;
    const char16_t* coordinateSystemType = nullptr;
    const char16_t* coordinateSystemDefinition = nullptr;
    std::int32_t featureInputChannel = 0;
};

} // namespace vm::laserscan
