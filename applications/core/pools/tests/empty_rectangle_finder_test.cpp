/*
 * Draws occupancy grids as text, packs them to bits and checks the rectangles the finder hands out
 * against fixed answers and a brute-force search. packGrid feeds finderOf, which builds the
 * finder; drain then asks for the largest rectangle until S_FALSE. The finder keeps state between
 * calls: cells handed out no longer count as free, so the order of calls within a test matters.
 * Rectangles are half-open, with x1 and y1 one past the last cell.
 */
#include "applications/core/pools/empty_rectangle_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vm {
namespace {

// Rows of '.' (free) and '#' (occupied) packed as the finder reads them.
std::vector<std::uint8_t> packGrid(const std::vector<std::string>& rows)
{
    // The width comes from the first row, so the grid needs at least one row and all rows must be
    // equally long.
    const std::size_t w = rows[0].size();
    // Rows follow one another with no padding, so a row may begin inside a byte. In a grid 5 wide,
    // row 1 column 3 is bit 1 * 5 + 3 = 8, the lowest bit of byte 1. The extra byte holds the
    // remainder: 15 cells give 15 / 8 + 1 = 2 bytes.
    std::vector<std::uint8_t> bits(rows.size() * w / 8 + 1, 0);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < w; ++c)
            if (rows[r][c] == '#')
                bits[(r * w + c) / 8] |= std::uint8_t(1u << ((r * w + c) % 8));
    return bits;
}

Holder<IEmptyRectangleFinder> finderOf(const std::vector<std::string>& rows)
{
    const std::vector<std::uint8_t> bits = packGrid(rows);
    Holder<IEmptyRectangleFinder> finder;
    EXPECT_EQ(createEmptyRectangleFinder(finder.put(), std::uint32_t(rows[0].size()), std::uint32_t(rows.size()),
                                         bits.data()),
              S_OK);
    return finder;
}

struct Found {
    std::uint32_t x0, y0, x1, y1;
    bool operator==(const Found&) const = default;
};

std::vector<Found> drain(IEmptyRectangleFinder* finder, std::uint32_t minWidth, std::uint32_t minHeight)
{
    std::vector<Found> out;
    EmptyRectangle r{};
    HRESULT hr = S_OK;
    // S_FALSE means that nothing of the minimum size is left; any other result also ends the loop,
    // but fails the check after it.
    while ((hr = finder->FindLargest(&r, minWidth, minHeight)) == S_OK) {
        EXPECT_EQ(r.direction, 1u);
        out.push_back({r.x0, r.y0, r.x1, r.y1});
    }
    EXPECT_EQ(hr, S_FALSE);
    return out;
}

TEST(EmptyRectangleFinderTest, HandsOutTheLargestRectanglesInTurn)
{
    struct Case {
        std::vector<std::string> grid;
        std::uint32_t minWidth, minHeight;
        std::vector<Found> expected;
    };
    // The 2 x 2 case ends with free cells left: after the block of area 6, column 0 and the bottom
    // row still have some, but no 2 x 2 square.
    const Case cases[] = {
        {{"....", "....", "...."}, 1, 1, {{0, 0, 4, 3}}},
        // The larger run after the occupied cell first, then the single cell.
        {{".#.."}, 1, 1, {{2, 0, 4, 1}, {0, 0, 1, 1}}},
        {{".."}, 3, 1, {}},
        // What is left of a row beside a returned column is counted anew;
        // equal areas come out from the top row down.
        {{"..", "#.", ".."}, 1, 1, {{1, 0, 2, 3}, {0, 0, 1, 1}, {0, 2, 1, 3}}},
        {{"...", "#..", "...", "..#"}, 2, 2, {{1, 0, 3, 3}}},
        // Two of area 8 end in the bottom row: the tall one, unwound first
        // from the stack, wins.
        {{"....", "##..", "....", "...."}, 1, 1, {{2, 0, 4, 4}, {0, 2, 2, 4}, {0, 0, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid[0]);
        Holder<IEmptyRectangleFinder> finder = finderOf(c.grid);
        ASSERT_TRUE(finder);
        EXPECT_EQ(drain(finder.get(), c.minWidth, c.minHeight), c.expected);
    }
}

// On random grids the rectangles handed out are free, never overlap, are
// each the largest left (checked by brute force), and together with the
// occupied cells leave no free cell once the minimum is 1 x 1.
TEST(EmptyRectangleFinderTest, RectanglesAreFreeDisjointAndLargestOnRandomGrids)
{
    // The fixed seed repeats the same grids in every run. Widths of 1 to 13 let rows cross byte
    // borders.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const int w = 1 + int(random() % 13), h = 1 + int(random() % 11);
        std::vector<std::string> grid(h, std::string(w, '.'));
        for (auto& row : grid)
            for (char& cell : row)
                cell = random() % 3 == 0 ? '#' : '.';
        Holder<IEmptyRectangleFinder> finder = finderOf(grid);
        ASSERT_TRUE(finder);
        std::vector<std::string> left = grid;
        EmptyRectangle r{};
        while (finder->FindLargest(&r, 1, 1) == S_OK) {
            // Tries every rectangle on the grid as it stood before this hand-out; the finder's
            // area must equal the best one found.
            std::uint64_t largest = 0;
            for (int y0 = 0; y0 < h; ++y0)
                for (int x0 = 0; x0 < w; ++x0)
                    for (int y1 = y0 + 1; y1 <= h; ++y1)
                        for (int x1 = x0 + 1; x1 <= w; ++x1) {
                            bool free = true;
                            for (int y = y0; y < y1 && free; ++y)
                                for (int x = x0; x < x1 && free; ++x)
                                    free = left[y][x] == '.';
                            if (free)
                                largest = std::max<std::uint64_t>(largest, std::uint64_t(x1 - x0) * (y1 - y0));
                        }
            ASSERT_EQ(std::uint64_t(r.x1 - r.x0) * (r.y1 - r.y0), largest);
            for (std::uint32_t y = r.y0; y < r.y1; ++y)
                for (std::uint32_t x = r.x0; x < r.x1; ++x) {
                    // Marking the cells bars them from later searches and makes an overlap fail
                    // here.
                    ASSERT_EQ(left[y][x], '.');
                    left[y][x] = 'r';
                }
        }
        for (const auto& row : left)
            EXPECT_EQ(row.find('.'), std::string::npos);
    }
}

TEST(EmptyRectangleFinderTest, FindManyStopsAtTheCountTheTimeLimitOrTheLastRectangle)
{
    Holder<IEmptyRectangleFinder> finder = finderOf({".#.#.", ".#...", "....."});
    ASSERT_TRUE(finder);
    std::uint32_t count = 99;
    const EmptyRectangle* found = nullptr;
    // A time limit of 0.0 is valid: the call succeeds with no rectangles, overwrites the 99 and
    // uses nothing up, since the next call still gets the largest one.
    EXPECT_EQ(finder->FindMany(1, 1, 0.0, 10, &count, &found), S_OK);
    EXPECT_EQ(count, 0u);
    // The count limit of 2 ends this call: first the 3 x 2 block of area 6, then the free column 0
    // of area 3.
    EXPECT_EQ(finder->FindMany(1, 1, 5.0, 2, &count, &found), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ((Found{found[0].x0, found[0].y0, found[0].x1, found[0].y1}), (Found{2, 1, 5, 3}));
    EXPECT_EQ((Found{found[1].x0, found[1].y0, found[1].x1, found[1].y1}), (Found{0, 0, 1, 3}));
    EXPECT_EQ(finder->FindMany(1, 1, 5.0, 100, &count, &found), S_OK);
    ASSERT_EQ(count, 3u); // the single cells left, from the top row down
    EXPECT_EQ((Found{found[2].x0, found[2].y0, found[2].x1, found[2].y1}), (Found{1, 2, 2, 3}));
    // Unlike FindLargest, an exhausted finder answers S_OK here, and the zero count alone tells.
    EXPECT_EQ(finder->FindMany(1, 1, 5.0, 100, &count, &found), S_OK);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(finder->FindMany(0, 1, 1.0, 1, &count, &found), E_INVALIDARG);
    EXPECT_EQ(finder->FindMany(1, 0, 1.0, 1, &count, &found), E_INVALIDARG);
    EXPECT_EQ(finder->FindMany(1, 1, -1.0, 1, &count, &found), E_INVALIDARG);
    EXPECT_EQ(finder->FindMany(1, 1, 1.0, 1, nullptr, &found), E_INVALIDARG);
    EXPECT_EQ(finder->FindLargest(nullptr, 1, 1), E_INVALIDARG);
    Holder<IEmptyRectangleFinder> bad;
    const std::uint8_t bits[1] = {0};
    EXPECT_EQ(createEmptyRectangleFinder(bad.put(), 0, 1, bits), E_INVALIDARG);
    EXPECT_EQ(createEmptyRectangleFinder(bad.put(), 1, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(createEmptyRectangleFinder(nullptr, 1, 1, bits), E_POINTER);
}

} // namespace
} // namespace vm
