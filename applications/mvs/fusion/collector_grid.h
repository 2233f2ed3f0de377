// The coarse grid of a sample collection: its origin (the lower corner of
// the collected leaves), extent, cell edge, lane strides and cell counts.
// Cell indices are taken to nearest and clamped to the grid, because a
// sample can lie a hair outside its leaf box after rounding.
#pragma once

#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

struct CollectorGrid {
    Vector4f origin{};   // lane 3 is 0
    Vector4f extent{};
    Vector4f cellSize{}; // one edge o in every lane
    std::uint32_t strides[4] = {1, 0, 0, 0}; // 1, nx, nx * ny
    std::uint32_t nx = 0, ny = 0, nz = 0;
    std::uint64_t cellCount = 0;

    // Nearest index of (p - origin) / o per axis, clamped to 0 .. n - 1.
    void cellOf(const Vector4f& p, std::uint32_t (&index)[3]) const;
    std::uint64_t cellNumber(const std::uint32_t (&index)[3]) const
    {
        return std::uint64_t(index[0]) + std::uint64_t(strides[1]) * index[1] + std::uint64_t(strides[2]) * index[2];
    }
};

// Clamps a nearest-integer cell index to 0 .. n - 1 (0 for n = 0).
std::uint32_t clampCellIndex(std::int32_t index, std::uint32_t n);

} // namespace vm
