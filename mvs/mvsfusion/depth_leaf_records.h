// The leaf and block records of the depth-sample object's box tree as the
// fusion code reads them: a leaf is a spatial cell listing a run of blocks,
// a block a run of one data object's pieces.
#pragma once

#include "applications/core/math/matrix.h"

#include <cstddef>
#include <cstdint>

namespace vm {

struct DepthLeafRecord {
    Vector4f boxMin;  // lane 3: the smallest raw sample size
    Vector4f boxMax;  // lane 3: the largest raw sample size
    Vector4f cellMin; // the cell the tree gives the leaf
    Vector4f cellMax;
    std::uint32_t reserved;
    std::uint32_t sampleCount;
    std::uint32_t firstBlock;
    std::uint32_t blockCount;
};

struct DepthBlockRecord {
    std::uint32_t key; // the data key of the block's data object
    std::uint32_t firstPiece;
    std::uint32_t pieceCount;
};

static_assert(sizeof(DepthLeafRecord) == 80 && offsetof(DepthLeafRecord, firstBlock) == 72);
static_assert(sizeof(DepthBlockRecord) == 12);

} // namespace vm
