/*
 * Reduces a view's depth raster to a smallest depth, largest depth and valid count per block. The
 * first step fixes the grid and the block sizes from the camera's window; the second checks the
 * raster against that same window and scans it. The second step needs the camera pointer and sizes
 * the first one stored, so the order is fixed and the camera must outlive the bounds.
 */
#include "applications/mvs/depthmaps/block_depth_bounds.h"

#include <algorithm>
#include <cfloat>

namespace vm {

void initBlockDepthBounds(BlockDepthBounds& bounds, const MvsCamera* view)
{
    bounds.view = view;
    const std::int32_t width = view->windowWidth;
    const std::int32_t height = view->windowHeight;
    // Widened to 64 bits so that adding 63 can't overflow. A width of 100 gives 163 / 64 = 2
    // blocks of 50 pixels, so blocks shrink to fit the window instead of leaving a narrow last
    // one.
    bounds.gridWidth = static_cast<std::int32_t>((std::int64_t{width} + 63) / 64);
    bounds.gridHeight = static_cast<std::int32_t>((std::int64_t{height} + 63) / 64);
    bounds.blockWidth = bounds.gridWidth > 0 ? static_cast<float>(width) / static_cast<float>(bounds.gridWidth) : 0;
    bounds.blockHeight =
        bounds.gridHeight > 0 ? static_cast<float>(height) / static_cast<float>(bounds.gridHeight) : 0;
}

HRESULT computeBlockDepthBounds(BlockDepthBounds& bounds, IRasterGrid* depth)
{
    if (!depth || !bounds.view)
        return E_INVALIDARG;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    RasterSample* samples = nullptr;
    VM_RETURN_IF_FAILED(depth->getSamples(&width, &height, &samples));
    const MvsCamera& view = *bounds.view;
    // The signs are tested first, since a negative size cast to unsigned could match a huge
    // raster.
    if (view.windowWidth < 0 || view.windowHeight < 0 || width != static_cast<std::uint32_t>(view.windowWidth) ||
        height != static_cast<std::uint32_t>(view.windowHeight))
        return E_INVALIDARG;
    if (bounds.gridWidth < 0 || bounds.gridHeight < 0)
        return E_INVALIDARG;
    const std::uint64_t count = static_cast<std::uint64_t>(bounds.gridWidth) * static_cast<std::uint64_t>(bounds.gridHeight);
    if (count > 0xFFFFFFFFu)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(bounds.blocks.reallocate(count));
    // These seeds let the first valid depth replace both bounds.
    std::fill(bounds.blocks.begin(), bounds.blocks.end(), DepthBlock{FLT_MAX, 0.0f, 0});

    // Pixel range of block i along one side, clamped to [0, size).
    auto range = [](std::int32_t i, float blockSize, std::uint32_t size, std::int64_t* first, std::int64_t* end) {
        // The margin of 0.1 absorbs rounding in the product but also widens the range: with blocks
        // of 50 pixels, block 0 reads 0 to 49 and block 1 starts at trunc(49.9) = 49, so pixel 49
        // counts in both.
        const float lo = static_cast<float>(i) * blockSize - 0.1f;
        const float hi = static_cast<float>(i + 1) * blockSize + 0.1f;
        *first = std::max<std::int64_t>(0, static_cast<std::int64_t>(lo));
        *end = std::min<std::int64_t>(size, static_cast<std::int64_t>(hi));
    };
    for (std::int32_t r = 0; r < bounds.gridHeight; ++r) {
        std::int64_t y0 = 0, y1 = 0;
        range(r, bounds.blockHeight, height, &y0, &y1);
        for (std::int32_t c = 0; c < bounds.gridWidth; ++c) {
            std::int64_t x0 = 0, x1 = 0;
            range(c, bounds.blockWidth, width, &x0, &x1);
            DepthBlock& block = bounds.blocks[static_cast<std::uint64_t>(r) * bounds.gridWidth + c];
            for (std::int64_t y = y0; y < y1; ++y)
                for (std::int64_t x = x0; x < x1; ++x) {
                    const float d = samples[y * width + x].depth;
                    // Also false for NaN, which therefore never reaches the bounds.
                    if (d > 0.0f) {
                        block.minDepth = std::min(block.minDepth, d);
                        block.maxDepth = std::max(block.maxDepth, d);
                        ++block.count;
                    }
                }
            // Clears the FLT_MAX seed, which would otherwise remain as the minimum.
            if (block.count == 0)
                block = DepthBlock{0.0f, 0.0f, 0};
        }
    }
    return S_OK;
}

} // namespace vm
