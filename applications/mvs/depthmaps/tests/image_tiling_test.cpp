#include "applications/mvs/depthmaps/image_tiling.h"

#include "applications/mvs/depthmaps/tests/view_selection_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace vm {
namespace {

// A grid of w x h cells over images 0 .. 9, filled by hand.
struct HandGrid {
    VisibilityGrid grid;

    HandGrid(std::int32_t w, std::int32_t h)
    {
        grid.gridWidth = w;
        grid.gridHeight = h;
        grid.imageIndex = 0;
        grid.cameraCount = 10;
        EXPECT_EQ(S_OK, grid.cells.reallocate(std::uint64_t(w) * h));
        for (std::uint64_t c = 0; c < grid.cells.size(); ++c) {
            grid.cells[c].candidateCount = 0;
            grid.cells[c].combinations.count = 0;
        }
        EXPECT_EQ(S_OK, prepareGridScratch(grid));
    }
    ~HandGrid() { releaseVisibilityGrid(grid); }

    // The cell's candidates (score 1 each unless given) and one combination
    // of all of them.
    void set(std::int32_t x, std::int32_t y, std::initializer_list<std::int32_t> images, float score = 1.0f)
    {
        VisibilityCell& c = grid.cells[std::uint64_t(y) * grid.gridWidth + x];
        c.candidateCount = 0;
        NeighbourCombination combination{{-1, -1, -1, -1}, 0, 0.0f};
        for (const std::int32_t image : images) {
            c.candidates[c.candidateCount++] = {std::uint32_t(image), score};
            combination.images[combination.count++] = image;
            combination.score += score;
        }
        c.combinations.count = 1;
        c.combinations.entries[0] = combination;
    }
};

CellNeighbourList listOf(std::initializer_list<NeighbourCombination> entries)
{
    CellNeighbourList list;
    list.count = 0;
    for (const NeighbourCombination& e : entries)
        list.entries[list.count++] = e;
    return list;
}

std::vector<std::int32_t> imagesOf(const NeighbourCombination& c) { return {c.images, c.images + c.count}; }

TEST(ImageTiling, MergedListsPreferFewerImagesThenHigherScores)
{
    HandGrid g(2, 1);
    const CellNeighbourList p = listOf({{{1, -1, -1, -1}, 1, 2.0f}, {{2, 3, -1, -1}, 2, 4.0f}});
    const CellNeighbourList q = listOf({{{1, -1, -1, -1}, 1, 1.0f}, {{4, -1, -1, -1}, 1, 3.0f}});
    CellNeighbourList merged;
    ASSERT_TRUE(mergeNeighbourLists(g.grid, p, q, merged));
    ASSERT_EQ(merged.count, 4);
    EXPECT_EQ(imagesOf(merged.entries[0]), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(merged.entries[0].score, 3.0f);
    EXPECT_EQ(imagesOf(merged.entries[1]), (std::vector<std::int32_t>{1, 4}));
    // Equal sizes: the higher score first ({2, 3, 4}: 7, {1, 2, 3}: 5).
    EXPECT_EQ(imagesOf(merged.entries[2]), (std::vector<std::int32_t>{2, 3, 4}));
    EXPECT_EQ(imagesOf(merged.entries[3]), (std::vector<std::int32_t>{1, 2, 3}));
    for (int k = 0; k < merged.count; ++k)
        for (std::uint32_t i = merged.entries[k].count; i < 4; ++i)
            EXPECT_EQ(merged.entries[k].images[i], -1);
}

TEST(ImageTiling, MergeKeepsTheBetterDuplicateAndRefusesFiveImages)
{
    HandGrid g(2, 1);
    CellNeighbourList merged;
    // Every union is {1, 2}: one entry with the best sum.
    ASSERT_TRUE(mergeNeighbourLists(g.grid, listOf({{{1, -1, -1, -1}, 1, 1.0f}, {{1, 2, -1, -1}, 2, 5.0f}}),
                                    listOf({{{1, 2, -1, -1}, 2, 4.0f}, {{2, -1, -1, -1}, 1, 0.5f}}), merged));
    ASSERT_EQ(merged.count, 1);
    EXPECT_EQ(imagesOf(merged.entries[0]), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(merged.entries[0].score, 9.0f);
    // Five images: nothing usable.
    EXPECT_FALSE(mergeNeighbourLists(g.grid, listOf({{{1, 2, 3, -1}, 3, 1.0f}}),
                                     listOf({{{4, 5, -1, -1}, 2, 1.0f}}), merged));
    // An empty side takes the other's list; two empty sides merge empty.
    ASSERT_TRUE(mergeNeighbourLists(g.grid, listOf({}), listOf({{{4, 5, -1, -1}, 2, 1.0f}}), merged));
    ASSERT_EQ(merged.count, 1);
    EXPECT_EQ(imagesOf(merged.entries[0]), (std::vector<std::int32_t>{4, 5}));
    ASSERT_TRUE(mergeNeighbourLists(g.grid, listOf({}), listOf({}), merged));
    EXPECT_EQ(merged.count, 0);
}

TEST(ImageTiling, CoverFallbackJoinsHalvesThatNoCombinationServes)
{
    // Halves {1, 2, 3} and {4, 5} need five images together; the cover
    // keeps at most four that cover both cells.
    HandGrid g(2, 1);
    g.set(0, 0, {1, 2, 3});
    g.set(1, 0, {4, 5});
    GrowableArray<TileRecord> tiles;
    TileRecord whole;
    whole.rect = {0, 0, 1, 0};
    ASSERT_EQ(S_OK, splitTile(g.grid, whole, tiles));
    EXPECT_EQ(tiles.size(), 0u);
    ASSERT_EQ(whole.list.count, 1);
    const std::vector<std::int32_t> images = imagesOf(whole.list.entries[0]);
    EXPECT_LE(images.size(), 4u);
    EXPECT_TRUE(std::is_sorted(images.begin(), images.end()));
    EXPECT_TRUE(images.front() <= 3 && images.back() >= 4);

    // Five cells each seen by its own image: no image can go, so the halves
    // stay separate tiles.
    HandGrid five(5, 1);
    for (std::int32_t x = 0; x < 5; ++x)
        five.set(x, 0, {x + 1});
    GrowableArray<TileRecord> separate;
    TileRecord row;
    row.rect = {0, 0, 4, 0};
    ASSERT_EQ(S_OK, splitTile(five.grid, row, separate));
    EXPECT_EQ(row.list.count, -1);
    ASSERT_EQ(separate.size(), 2u);
    EXPECT_EQ(separate[0].rect.x0, 0);
    EXPECT_EQ(separate[0].rect.x1, 2);
    EXPECT_EQ(imagesOf(separate[0].list.entries[0]), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(separate[1].rect.x0, 3);
    EXPECT_EQ(separate[1].rect.x1, 4);
}

TEST(ImageTiling, WeakCellsStopTheCover)
{
    // Image 1 covers eight cells that each list one more image (2 to 9).
    // All nine are selected; five of the others must go to leave four, and
    // the five cells they leave covered once although they list two
    // candidates are weak: at least 10 % of a 6 x 5 grid, under 10 % of a
    // 6 x 10 one.
    for (const std::int32_t rows : {5, 10}) {
        HandGrid g(6, rows);
        for (std::int32_t k = 0; k < 8; ++k)
            g.set(k % 4, k / 4, {1, k + 2});
        CellNeighbourList result;
        const bool covered = coverTileCells(g.grid, {0, 0, 3, 1}, result);
        if (rows == 5) {
            EXPECT_FALSE(covered);
            continue;
        }
        ASSERT_TRUE(covered);
        ASSERT_EQ(result.count, 1);
        const std::vector<std::int32_t> images = imagesOf(result.entries[0]);
        ASSERT_EQ(images.size(), 4u);
        EXPECT_EQ(images[0], 1);
        EXPECT_TRUE(std::is_sorted(images.begin(), images.end()));
        // Image 1's eight cells and one cell of each other image kept.
        EXPECT_EQ(result.entries[0].score, 11.0f);
    }
}

TEST(ImageTiling, AnEmptyHalfBesideEmittedTilesBecomesATile)
{
    HandGrid g(4, 1);
    g.grid.fallbackThreshold = 0.0f; // no cover fallback
    g.set(0, 0, {1, 2, 3});
    g.set(1, 0, {4, 5});
    GrowableArray<TileRecord> tiles;
    TileRecord whole;
    whole.rect = {0, 0, 3, 0};
    ASSERT_EQ(S_OK, splitTile(g.grid, whole, tiles));
    EXPECT_EQ(whole.list.count, -1);
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0].rect.x0, 0);
    EXPECT_EQ(tiles[1].rect.x0, 1);
    EXPECT_EQ(tiles[2].rect.x0, 2);
    EXPECT_EQ(tiles[2].rect.x1, 3);
    EXPECT_EQ(tiles[2].list.count, 0);

    // A region whose halves share a pair merges into one.
    HandGrid pair(2, 2);
    pair.set(0, 0, {1, 2});
    pair.set(1, 0, {1, 2});
    pair.set(0, 1, {1, 2});
    pair.set(1, 1, {1, 2}, 3.0f);
    GrowableArray<TileRecord> none;
    TileRecord square;
    square.rect = {0, 0, 1, 1};
    ASSERT_EQ(S_OK, splitTile(pair.grid, square, none));
    EXPECT_EQ(none.size(), 0u);
    ASSERT_GE(square.list.count, 1);
    EXPECT_EQ(imagesOf(square.list.entries[0]), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(square.list.entries[0].score, 12.0f);
}

TEST(ImageTiling, CandidatesStartAtTheFirstScoreThenCountCells)
{
    HandGrid g(2, 1);
    VisibilityCell& a = g.grid.cells[0];
    a.candidateCount = 2;
    a.candidates[0] = {7, 0.5f};
    a.candidates[1] = {8, 2.0f};
    VisibilityCell& b = g.grid.cells[1];
    b.candidateCount = 2;
    b.candidates[0] = {7, 0.3f};
    b.candidates[1] = {9, 0.001f};
    // 7: 0.5 + 1, 8: 2 but already listed, 9: 0.001 (not above 1 % of 1.5).
    GrowableArray<std::uint32_t> list;
    ASSERT_EQ(S_OK, list.push(8));
    ASSERT_EQ(S_OK, addTileCandidates(g.grid, {0, 0, 1, 0}, 0.01f, 5, list));
    EXPECT_EQ(std::vector<std::uint32_t>(list.begin(), list.end()), (std::vector<std::uint32_t>{8, 7}));
    GrowableArray<std::uint32_t> full;
    ASSERT_EQ(S_OK, full.push(8));
    ASSERT_EQ(S_OK, addTileCandidates(g.grid, {0, 0, 1, 0}, 0.01f, 1, full));
    EXPECT_EQ(full.size(), 1u);
}

TEST(ImageTiling, WindowSideBelowOneCellIsRefused)
{
    // A side under 64 pixels would give start tiles of zero cells.
    HandGrid g(2, 2);
    const MvsCamera image = testing::lookAtCamera(0, {0, 0, 0}, {0, 0, 10}, 200, 128, 128);
    std::vector<MvsCamera> cameras(10, image);
    TileOutputArray output;
    EXPECT_EQ(E_INVALIDARG, tileImage(g.grid, 4, 20, 63, nullptr, cameras.data(), output));
    // A grid without candidates gives no tiles.
    EXPECT_EQ(S_OK, tileImage(g.grid, 4, 20, 64, nullptr, cameras.data(), output));
    EXPECT_EQ(output.count, 0u);
    releaseTileOutputs(output);
}

TEST(ImageTiling, LargeImageStartsFromTilesOf59Cells)
{
    // 6000 x 4000 pixels: 94 x 63 cells; with 3800 pixels a start tile is
    // 59 cells. Every cell lists image 1, so each start tile merges whole.
    HandGrid g(94, 63);
    for (std::int32_t y = 0; y < 63; ++y)
        for (std::int32_t x = 0; x < 94; ++x)
            g.set(x, y, {1});
    std::vector<MvsCamera> cameras(10, testing::lookAtCamera(0, {0, 0, 0}, {0, 0, 10}, 5000, 6000, 4000));
    for (std::uint32_t i = 0; i < 10; ++i)
        cameras[i].imageIndex = i;
    // No observations of image 0: every neighbour window is skipped.
    testing::TieScene scene;
    scene.add({0, 0, 10}, {1, 2});
    Holder<IPointCameraLists> points = scene.source(3, true);
    TileOutputArray output;
    ASSERT_EQ(S_OK, tileImage(g.grid, 4, 20, 3800, points.get(), cameras.data(), output));
    ASSERT_EQ(output.count, 4u);
    const ViewWindow expected[4] = {{6000, 4000, 0, 0, 3775, 3775},
                                    {6000, 4000, 3776, 0, 5999, 3775},
                                    {6000, 4000, 0, 3776, 3775, 3999},
                                    {6000, 4000, 3776, 3776, 5999, 3999}};
    for (int k = 0; k < 4; ++k) {
        const MvsCamera& view = output.items[k].view;
        EXPECT_EQ(view.window.x0, expected[k].x0) << k;
        EXPECT_EQ(view.window.y0, expected[k].y0) << k;
        EXPECT_EQ(view.window.x1, expected[k].x1) << k;
        EXPECT_EQ(view.window.y1, expected[k].y1) << k;
        EXPECT_EQ(view.imageIndex, 0u);
        EXPECT_EQ(output.items[k].neighbours.count, 0u);
        EXPECT_EQ(output.items[k].primary, 0u);
    }
    releaseTileOutputs(output);
}

} // namespace
} // namespace vm
