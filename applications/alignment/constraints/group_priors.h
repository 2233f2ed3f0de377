// Calibration-group priors: a value given exactly for one camera of a
// calibration group is spread over the group's other cameras, and two
// cameras of one group that give different values are a conflict.
//
// The engine keeps one intrinsics group (focal, principal point, aspect and
// skew share it) and one distortion group per camera; the spreading works on
// one group index per column, taken from those two, and a camera leaves its
// intrinsics group only when all four intrinsic columns released it.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/core/containers/counted_buffer.h"

#include <cstdint>

namespace vm {

// One column: the flag bit that marks an exact value, the bits replaced
// when the group's value is taken over, and where the values sit among the
// calibration's doubles (focal, cx, cy, aspect, skew, six distortion).
struct GroupPriorColumn {
    std::uint32_t column;
    std::uint32_t givenBit;
    std::uint32_t clearMask;
    std::uint32_t firstValue;
    std::uint32_t valueCount;
};

inline constexpr GroupPriorColumn kGroupPriorColumns[5] = {
    {0, 0x1, 0x3, 0, 1},       // focal
    {1, 0x40, 0xC0, 1, 2},     // principal point
    {2, 0x2000, 0x6000, 3, 1}, // aspect
    {3, 0x800, 0x1800, 4, 1},  // skew
    {4, 0x10, 0x30, 5, 6},     // distortion
};

// Group indices per camera and column (-1: none), 5 per camera.
HRESULT collectGroupColumns(const CameraInputs& inputs, CountedBuffer<std::int32_t>& groups);

// For each camera i in index order that is in a group in this column and
// gives the value exactly, every camera j of the same group takes i's
// values and flags (given bit set, the column's other bits cleared) unless
// it gives different exact values itself (a conflict); i and j leave the
// group. True on a conflict.
bool propagateGroupPriors(CameraInputs& inputs, const GroupPriorColumn& column, std::int32_t* groups);

// Takes the columns' group indices back into the cameras: a camera keeps
// its intrinsics group while any intrinsic column still holds it, and its
// distortion group while the distortion column does.
void storeGroupColumns(CameraInputs& inputs, const std::int32_t* groups);

} // namespace vm
