/*
 * Checks how camera images are cut into tiles and how memory budgets are derived, with numbers
 * small enough to work out by hand. The tile tests fill a ColourCameraTable with down-looking
 * cameras, build the tile array and compare counts, windows and flags; whoever builds an array
 * releases it at the end. The budget tests call plain functions and need no model.
 */
#include "applications/mvs/colour/camera_tiles.h"
#include "applications/mvs/colour/colouring_params.h"

#include "applications/mvs/colour/tests/colour_test_support.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::ColourCameraTable;

// 10000 / 3800 rounds up to 3 columns and 7000 / 3800 to 2 rows; the tile size is the whole-number
// quotient, 3333 x 3500. Window ends are inclusive: the last column runs from 2 x 3333 = 6666 to
// 6666 + 3333 - 1 = 9998.
TEST(CameraTiles, GridOfLargeImage)
{
    const TileGrid g = tileGridOf(10000, 7000, 3800);
    EXPECT_EQ(3, g.nx);
    EXPECT_EQ(2, g.ny);
    EXPECT_EQ(3333, g.tw);
    EXPECT_EQ(3500, g.th);
    const ViewWindow last = tileWindow(g, 10000, 7000, 2, 1);
    EXPECT_EQ(6666, last.x0);
    EXPECT_EQ(9998, last.x1); // column 9999 belongs to no tile
    EXPECT_EQ(3500, last.y0);
    EXPECT_EQ(6999, last.y1);
    const TileGrid small = tileGridOf(640, 480, 3800);
    EXPECT_EQ(1, small.nx);
    EXPECT_EQ(1, small.ny);
}

// Supplies an empty camera table, to which each test adds its own images, and a model made without
// a disk cache.
class TileBuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<ColourCameraTable, ColourCameraTable>(table_.put())));
        ASSERT_EQ(S_OK, createReconstructionForImport(nullptr, model_.put()));
    }
    Holder<ColourCameraTable> table_;
    Holder<IReconstruction> model_;
};

TEST_F(TileBuild, SmallImagesAreSkippedAndLargeOnesCut)
{
    table_->addDownLookingCamera(0, 0, 10, 100, 300, 200);    // 2 x 2 tiles of 150 x 100 at side 160
    table_->addDownLookingCamera(0, 0, 10, 100, 64, 400);     // 64 wide: skipped
    table_->addDownLookingCamera(0, 0, 10, 100, 150, 130, 0); // 1 x 1; not colouring
    MvsCameraArray tiles;
    ASSERT_EQ(S_OK, buildCameraTiles(TileScale::kDownscale, 0, model_.get(), nullptr, table_.get(), 160, 1, &tiles));
    // Four tiles from the first image, none from the second and one from the third.
    ASSERT_EQ(5u, tiles.count);
    // The last tile of the first image, column 1 and row 1, so its window starts at (150, 100).
    const MvsCamera& t = tiles.records[3];
    EXPECT_EQ(0u, t.imageIndex);
    EXPECT_EQ(150, t.window.x0);
    EXPECT_EQ(100, t.window.y0);
    EXPECT_EQ(150, t.windowWidth);
    EXPECT_EQ(100, t.windowHeight);
    EXPECT_EQ(1, t.usable);
    EXPECT_EQ(2u, tiles.records[4].imageIndex);
    EXPECT_EQ(0, tiles.records[4].usable);

    // At downscale 2 the third image is 65 pixels high and still cut; with
    // the camera's own scale of 2 on top it is skipped.
    ASSERT_EQ(S_OK, buildCameraTiles(TileScale::kDownscale, 0, model_.get(), nullptr, table_.get(), 3800, 2, &tiles));
    // The array still held five tiles when it was passed in; a count of 2 shows that a build
    // replaces the contents and does not append. The first image, now 150 x 100, gives one tile
    // and the third the other.
    EXPECT_EQ(2u, tiles.count);
    table_->usages[2].depthMapDownscale = 2;
    ASSERT_EQ(S_OK,
              buildCameraTiles(TileScale::kCameraDownscale, 0, model_.get(), nullptr, table_.get(), 3800, 2, &tiles));
    EXPECT_EQ(1u, tiles.count);
    releaseMvsCameraArray(&tiles);
}

TEST_F(TileBuild, MarginEnlargesTheWindowWithinTheImage)
{
    table_->addDownLookingCamera(0, 0, 10, 100, 300, 200);
    MvsCameraArray tiles;
    // Tile 0 covers 0 to 149 by 0 to 99. A margin of 32 moves the far ends to 181 and 131, while
    // the near ends stay at 0, the image border. `inner` keeps the end without the margin.
    ASSERT_EQ(S_OK, buildCameraTiles(TileScale::kDownscale, 32, model_.get(), nullptr, table_.get(), 160, 1, &tiles));
    ASSERT_EQ(4u, tiles.count);
    const MvsCamera& t = tiles.records[0];
    EXPECT_EQ(0, t.window.x0);
    EXPECT_EQ(181, t.window.x1);
    EXPECT_EQ(131, t.window.y1);
    EXPECT_EQ(149, t.inner[2]);
    releaseMvsCameraArray(&tiles);
}

} // namespace
} // namespace vm

namespace vm {
namespace {

// Three quarters of physical memory are shared out: 12 of 16 GiB.
TEST(ColouringBudgets, DerivedFromPhysicalMemory)
{
    const std::uint64_t gib = 1ull << 30;
    const ColouringBudgets a = colouringBudgets(16 * gib, 8, 3800);
    EXPECT_EQ(std::uint64_t(0.8 * 0.75 * 16 * gib), a.partBudget);
    // 8 x 3800^2 x 8 = 924160000 is below 0.1 x 12 GiB.
    EXPECT_EQ(924160000u, a.chunkBudgetA);
    EXPECT_EQ(a.chunkBudgetA, a.chunkBudgetB);
    // 64 x 3800^2 x 8 is about 7.4 billion, far above a tenth of 3 GiB, so the cap decides.
    const ColouringBudgets b = colouringBudgets(4 * gib, 64, 3800);
    EXPECT_EQ(std::uint64_t(0.1 * 0.75 * 4 * gib), b.chunkBudgetB);

    // With masks the shares are 0.2, 0.3 and 0.5 of 12288 MB; without them the group share grows
    // to 0.5 and the mask share is 0.
    const VisibilityBudgets on = visibilityBudgets(16 * gib, true);
    EXPECT_FLOAT_EQ(12288.0f, on.memoryMB);
    EXPECT_FLOAT_EQ(0.2f * 12288.0f, on.groupBudgetMB);
    EXPECT_FLOAT_EQ(0.3f * 12288.0f, on.maskBudgetMB);
    EXPECT_EQ(std::uint64_t(6144) << 20, on.partBudget);
    const VisibilityBudgets off = visibilityBudgets(16 * gib, false);
    EXPECT_FLOAT_EQ(0.5f * 12288.0f, off.groupBudgetMB);
    EXPECT_EQ(0.0f, off.maskBudgetMB);
}

// Tiny images would make the resident table of the mask pass enormous.
TEST(ColouringBudgets, MaskTableNeverExceedsTheImages)
{
    struct Case {
        float budget;
        std::uint64_t pixels;
        std::uint32_t images;
        float expected;
    };
    // The size in MB of one 64 x 64 image at 4 bytes a pixel, 0.015625; a hundred of them need
    // about 1.56 MB, well below the budget of 3000.
    const float mb = 4.0f * 64 * 64 / 1048576.0f;
    const Case cases[] = {
        {3000.0f, 64 * 64, 5, 20 * mb},    // at least the 20 the pass keeps anyway
        {3000.0f, 64 * 64, 100, 100 * mb}, // the model's images
        {1.0f, 4096 * 4096, 100, 1.0f},    // large images: the budget stands
        {3000.0f, 0, 10, 0.0f},            // no image size at all
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.expected, maskCacheBudgetMB(c.budget, c.pixels, c.images)) << c.images;
}

} // namespace
} // namespace vm
