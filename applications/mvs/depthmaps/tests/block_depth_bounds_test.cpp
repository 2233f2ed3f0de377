/*
 * Checks how a camera window is divided into blocks and which minimum, maximum and count of valid
 * depths each block gathers. The cameras are blank apart from their window and the depth grids are
 * filled from a small function, so the expected numbers can be worked out by hand.
 * initBlockDepthBounds has to run first, because computeBlockDepthBounds fills the layout it sets
 * and accepts only a grid of the window's size.
 */
#include "applications/mvs/depthmaps/block_depth_bounds.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

// Every other field stays zero, so a result can depend on nothing but the window.
MvsCamera windowOf(std::int32_t width, std::int32_t height)
{
    MvsCamera view;
    std::memset(&view, 0, sizeof view);
    view.windowWidth = width;
    view.windowHeight = height;
    return view;
}

// A width x height grid, every depth from `depthAt` (0 = none).
template <class F>
Holder<IRasterGrid> makeDepth(std::uint32_t width, std::uint32_t height, F depthAt)
{
    Holder<IRasterGrid> grid;
    EXPECT_EQ(S_OK, createRasterGrid(grid.put(), width, height, static_cast<float>(width),
                                     static_cast<float>(height), RangeDescriptor{}));
    std::uint32_t w = 0, h = 0;
    RasterSample* samples = nullptr;
    // The samples are written in place through this pointer, row after row.
    EXPECT_EQ(S_OK, grid->getSamples(&w, &h, &samples));
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            samples[y * width + x] = RasterSample{depthAt(x, y), 0};
    return grid;
}

TEST(BlockDepthBoundsTest, GridSizesFollowTheWindow)
{
    // The expected counts are the window size over 64, rounded up, and the blocks then share the
    // window evenly: 1000 gives 16 blocks of 62.5, and 65 gives 2 of 32.5.
    struct Case {
        std::int32_t width, height, gridWidth, gridHeight;
        float blockWidth, blockHeight;
    } cases[] = {
        {100, 100, 2, 2, 50.0f, 50.0f},
        {64, 64, 1, 1, 64.0f, 64.0f},
        {1000, 65, 16, 2, 62.5f, 32.5f},
        {1, 1, 1, 1, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const MvsCamera view = windowOf(c.width, c.height);
        BlockDepthBounds bounds;
        initBlockDepthBounds(bounds, &view);
        EXPECT_EQ(c.gridWidth, bounds.gridWidth) << c.width;
        EXPECT_EQ(c.gridHeight, bounds.gridHeight) << c.height;
        EXPECT_FLOAT_EQ(c.blockWidth, bounds.blockWidth) << c.width;
        EXPECT_FLOAT_EQ(c.blockHeight, bounds.blockHeight) << c.height;
    }
}

TEST(BlockDepthBoundsTest, BlocksHoldRangeAndCountOfValidDepths)
{
    const MvsCamera view = windowOf(100, 100);
    BlockDepthBounds bounds;
    initBlockDepthBounds(bounds, &view);
    // Depth grows with x in the left half; the right half is empty apart
    // from column 50, which lies just inside the right blocks.
    Holder<IRasterGrid> depth = makeDepth(100, 100, [](std::uint32_t x, std::uint32_t) {
        // Negative depths are invalid just like 0, so columns 51 to 99 add nothing to the counts.
        return x < 50 ? 1.0f + static_cast<float>(x) : (x == 50 ? 200.0f : -1.0f);
    });
    ASSERT_EQ(S_OK, computeBlockDepthBounds(bounds, depth.get()));
    ASSERT_EQ(4u, bounds.blocks.size());
    // Block 0 reads rows and columns 0..49 and the right blocks start at
    // column 49: border pixels count twice.
    EXPECT_EQ(1.0f, bounds.blocks[0].minDepth);
    EXPECT_EQ(50.0f, bounds.blocks[0].maxDepth);
    EXPECT_EQ(50u * 50u, bounds.blocks[0].count);
    // The minimum comes from the shared column 49, whose depth is 1 + 49, and the maximum from
    // column 50.
    EXPECT_EQ(50.0f, bounds.blocks[1].minDepth);
    EXPECT_EQ(200.0f, bounds.blocks[1].maxDepth);
    EXPECT_EQ(2u * 50u, bounds.blocks[1].count);
    // The lower blocks start at row 49, which makes 51 rows: 51 x 50 samples on the left, and 51 x
    // 2 on the right, where only columns 49 and 50 are valid.
    EXPECT_EQ(51u * 50u, bounds.blocks[2].count);
    EXPECT_EQ(2u * 51u, bounds.blocks[3].count);

    // No valid depth at all: every block {0, 0, 0}.
    Holder<IRasterGrid> empty = makeDepth(100, 100, [](std::uint32_t, std::uint32_t) { return 0.0f; });
    // The same bounds are used again, so this also shows that results of the earlier run are
    // replaced, not added to.
    ASSERT_EQ(S_OK, computeBlockDepthBounds(bounds, empty.get()));
    for (const DepthBlock& block : bounds.blocks) {
        EXPECT_EQ(0.0f, block.minDepth);
        EXPECT_EQ(0.0f, block.maxDepth);
        EXPECT_EQ(0u, block.count);
    }
}

TEST(BlockDepthBoundsTest, FractionalBlocksAndWrongSizes)
{
    // Gives one row of 16 blocks, each 62.5 wide and 10 high, so block edges fall between columns.
    const MvsCamera view = windowOf(1000, 10);
    BlockDepthBounds bounds;
    initBlockDepthBounds(bounds, &view);
    Holder<IRasterGrid> depth = makeDepth(1000, 10, [](std::uint32_t x, std::uint32_t) {
        return x == 124 || x == 62 ? 5.0f : 0.0f;
    });
    ASSERT_EQ(S_OK, computeBlockDepthBounds(bounds, depth.get()));
    // Block 1 reads columns 62 to 124, block 2 columns 124 to 187: column
    // 124 counts in both, column 62 only in block 1.
    EXPECT_EQ(0u, bounds.blocks[0].count);
    // Two valid columns of 10 rows each; block 2 sees only one of them.
    EXPECT_EQ(20u, bounds.blocks[1].count);
    EXPECT_EQ(10u, bounds.blocks[2].count);
    EXPECT_EQ(0u, bounds.blocks[3].count);

    // Each size is off by one in a single dimension, so width and height are shown to be checked
    // separately.
    for (auto size : {std::pair{999u, 10u}, std::pair{1000u, 11u}}) {
        Holder<IRasterGrid> wrong = makeDepth(size.first, size.second, [](std::uint32_t, std::uint32_t) {
            return 1.0f;
        });
        EXPECT_EQ(E_INVALIDARG, computeBlockDepthBounds(bounds, wrong.get())) << size.first << "x" << size.second;
    }
    EXPECT_EQ(E_INVALIDARG, computeBlockDepthBounds(bounds, nullptr));
}

} // namespace
} // namespace vm
