// Small operations the texture code shares: halving an RGBA8 image for the
// next mip level and the bounding box of an affinely transformed box.
#pragma once

#include <cstdint>

namespace vm {

// The (width / 2) x (height / 2) image of truncated 2 x 2 means of every
// 8-bit channel, in packed rows; an odd last row or column is ignored.
void averageRgba2x2(std::uint32_t width, std::uint32_t height, const std::uint32_t* source, std::uint32_t* destination);

// matrix: 3 x 3 row-major, then the translation; box: min x, y, z, max x,
// y, z, replaced by the box of its eight transformed corners (in float).
void transformBoxAffine(const double transform[12], float box[6]);

} // namespace vm
