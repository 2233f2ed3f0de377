// The coarse summary stored with a view's depth map: the window cut into
// blocks of about 64 x 64 pixels, each with the smallest and largest valid
// depth in it and the number of valid pixels (depth above 0).
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/depthmaps/mvs_camera.h"

#include <cstdint>

namespace vm {

struct DepthBlock {
    float minDepth;
    float maxDepth;
    std::uint32_t count;
};
static_assert(sizeof(DepthBlock) == 12);

struct BlockDepthBounds {
    const MvsCamera* view = nullptr;
    CountedBuffer<DepthBlock> blocks; // gridWidth x gridHeight, row-major
    std::int32_t gridWidth = 0;
    std::int32_t gridHeight = 0;
    float blockWidth = 0;
    float blockHeight = 0;
};

// Sets the grid of `view`'s window: (size + 63) / 64 blocks a side, each
// size / count pixels.
void initBlockDepthBounds(BlockDepthBounds& bounds, const MvsCamera* view);

// Fills the blocks from `depth` (the view's window, samples in memory).
// Block (c, r) reads the pixel rows trunc(r bh - 0.1) up to trunc((r + 1) bh
// + 0.1), clamped to the window, and the columns alike, so a pixel on a
// fractional border may count in two blocks. A block without valid depth is
// {0, 0, 0}. E_INVALIDARG when the raster's size is not the window's, the
// grid does not fit it or the block count overflows; E_OUTOFMEMORY; the
// raster's failure to hand out its samples unchanged.
HRESULT computeBlockDepthBounds(BlockDepthBounds& bounds, IRasterGrid* depth);

} // namespace vm
