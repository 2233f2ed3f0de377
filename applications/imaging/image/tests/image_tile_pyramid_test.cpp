/*
 * Builds tile pyramids over small in-memory BGRA images and checks which tiles come out, in what
 * order and with what pixels. Pixel values encode their coordinates, so a wrong tile, row or
 * halving step shows up as a wrong number. Tiles arrive one after another from nextTile, so the
 * tests drain them into a vector first and then index it or turn the positions into one string.
 * The last test covers the rectangle copy on its own.
 */
#include "applications/imaging/image/image_tile_pyramid.h"

#include "applications/imaging/codecs/memory_bitmap_source.h"
#include "applications/imaging/image/pixel_rectangle.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace vm {
namespace {

// Every pixel names its place: x in the low byte, y in the next, 0xFF above.
std::vector<std::uint32_t> placePixels(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    // The 0xFF top byte keeps image pixels different from 0, which the tests expect outside the
    // image. Values are unique while x stays below 256; the 300-wide image is used where no pixel
    // is compared.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            pixels[std::size_t(y) * width + x] = 0xFF000000u | (y << 8) | x;
    return pixels;
}

struct Tile {
    std::uint32_t level, column, row;
    std::vector<std::uint32_t> pixels;
};

std::vector<Tile> allTiles(ITilePyramid* pyramid)
{
    // The tile counts of the levels are summed up front to know how often nextTile may be called:
    // 10 x 6 in tiles of 4 gives 6 + 2 + 1 = 9.
    std::uint32_t total = 0;
    for (std::uint32_t l = 0; l < pyramid->getLevelCount(); ++l) {
        TileCounts counts{};
        pyramid->getLevelTiles(l, &counts);
        total += counts.across * counts.down;
    }
    // The pyramid is asked for its tile size because it can be smaller than the requested one, and
    // the buffers must match it.
    const std::uint32_t t = pyramid->getTileSize();
    std::vector<Tile> tiles;
    for (std::uint32_t i = 0; i < total; ++i) {
        // The filler makes a pixel that nextTile leaves unwritten differ from the 0 expected
        // outside the image.
        Tile tile{0, 0, 0, std::vector<std::uint32_t>(std::size_t(t) * t, 0xDEADBEEFu)};
        EXPECT_EQ(S_OK,
                  pyramid->nextTile(&tile.level, &tile.column, &tile.row, tile.pixels.size() * 4, tile.pixels.data()));
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

HRESULT makePyramid(const std::vector<std::uint32_t>& pixels, std::uint32_t width, std::uint32_t height,
                    std::uint32_t tileSize, ITilePyramid** out)
{
    // This holder lets go of the source on return, yet tiles are drawn later, so the pyramid must
    // itself keep what it needs. The pixels go in as a bare pointer; the tests keep their vector
    // alive longer than the pyramid.
    Holder<IWICBitmapSource> source;
    VM_RETURN_IF_FAILED(
        createMemoryBitmapSource(source.put(), width, height, GUID_WICPixelFormat32bppBGRA, pixels.data()));
    return createTilePyramid(out, tileSize, source.get());
}

std::string order(const std::vector<Tile>& tiles)
{
    std::string text;
    for (const Tile& t : tiles)
        text += std::to_string(t.level) + ":" + std::to_string(t.column) + "," + std::to_string(t.row) + " ";
    return text;
}

TEST(ImageTilePyramid, DeliversTwoBaseRowsBeforeEachCoarserRow)
{
    // The shape of a 4096 x 4096 image cut into 1024-pixel tiles, scaled down.
    const auto pixels = placePixels(16, 16);
    Holder<ITilePyramid> pyramid;
    ASSERT_EQ(S_OK, makePyramid(pixels, 16, 16, 4, pyramid.put()));
    EXPECT_EQ(3u, pyramid->getLevelCount());
    EXPECT_EQ(4u, pyramid->getTileSize());
    // The levels have 4 x 4, 2 x 2 and 1 x 1 tiles. A level-1 row is built from two base rows and
    // follows them at once; level 2 needs both level-1 rows and so comes last.
    EXPECT_EQ("0:0,0 0:1,0 0:2,0 0:3,0 0:0,1 0:1,1 0:2,1 0:3,1 1:0,0 1:1,0 "
              "0:0,2 0:1,2 0:2,2 0:3,2 0:0,3 0:1,3 0:2,3 0:3,3 1:0,1 1:1,1 2:0,0 ",
              order(allTiles(pyramid.get())));
}

TEST(ImageTilePyramid, CoarserTilesHalveTheirFourTilesAndLeaveTheOutsideEmpty)
{
    // 10 x 6 in tiles of 4: levels of 3 x 2, 2 x 1 and 1 x 1 tiles; the
    // level-1 tile (1, 0) has only one tile below it and an empty pad slot.
    const auto pixels = placePixels(10, 6);
    Holder<ITilePyramid> pyramid;
    ASSERT_EQ(S_OK, makePyramid(pixels, 10, 6, 4, pyramid.put()));
    ASSERT_EQ(3u, pyramid->getLevelCount());
    const auto tiles = allTiles(pyramid.get());
    ASSERT_EQ(9u, tiles.size());
    EXPECT_EQ("0:0,0 0:1,0 0:2,0 0:0,1 0:1,1 0:2,1 1:0,0 1:1,0 2:0,0 ", order(tiles));
    const auto source = [&](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
        return x < 10 && y < 6 ? pixels[std::size_t(y) * 10 + x] : 0u;
    };
    // Level 0, tile (2, 1): columns 8, 9 and rows 4, 5 only.
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(source(8 + x, 4 + y), tiles[5].pixels[y * 4 + x]) << x << "," << y;
    // Each coarser pixel is the nearest finer one of its 2 x 2 block.
    for (const int index : {6, 7}) {
        const Tile& t = tiles[std::size_t(index)];
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(source(t.column * 8 + 2 * x + 1, 2 * y + 1), t.pixels[y * 4 + x])
                    << index << ":" << x << "," << y;
    }
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(source(4 * x + 3, 4 * y + 3), tiles[8].pixels[y * 4 + x]) << x << "," << y;
}

TEST(ImageTilePyramid, ALastPairWithoutItsSecondRowCombinesAsEmpty)
{
    // One column of three tiles: the level-1 tile of the last pair must not
    // show the previous pair's second tile.
    const auto pixels = placePixels(4, 12);
    Holder<ITilePyramid> pyramid;
    ASSERT_EQ(S_OK, makePyramid(pixels, 4, 12, 4, pyramid.put()));
    const auto tiles = allTiles(pyramid.get());
    ASSERT_EQ("0:0,0 0:0,1 1:0,0 0:0,2 1:0,1 2:0,0 ", order(tiles));
    const Tile& last = tiles[4];
    // This tile covers base rows 8 to 15 of an image with 12. y = 0 and 1 read rows 9 and 11; y =
    // 2 would read row 13, past the vector, so the condition must guard the index.
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(y < 2 ? pixels[std::size_t(8 + 2 * y + 1) * 4 + 2 * x + 1] : 0u, last.pixels[y * 4 + x])
                << x << "," << y;
}

TEST(ImageTilePyramid, RefusesBadRequests)
{
    const auto pixels = placePixels(300, 200);
    Holder<ITilePyramid> pyramid;
    // A tile size above the image shrinks to the longer side, here 300, which leaves a single
    // level.
    ASSERT_EQ(S_OK, makePyramid(pixels, 300, 200, 1024, pyramid.put()));
    EXPECT_EQ(1u, pyramid->getLevelCount());
    EXPECT_EQ(300u, pyramid->getTileSize());
    std::vector<std::uint32_t> small(300 * 300 - 1);
    std::uint32_t l = 0, c = 0, r = 0;
    EXPECT_EQ(E_FAIL, pyramid->nextTile(&l, &c, &r, small.size() * 4, small.data()));

    Holder<ITilePyramid> none;
    EXPECT_EQ(E_INVALIDARG, makePyramid(pixels, 300, 200, 0, none.put()));
    EXPECT_EQ(E_POINTER, createTilePyramid(nullptr, 4, nullptr));
    Holder<IWICBitmapSource> wrongFormat;
    EXPECT_EQ(E_UNEXPECTED,
              createMemoryBitmapSource(wrongFormat.put(), 4, 4, GUID_WICPixelFormat64bppRGBA, pixels.data()));
}

TEST(PixelRectangle, CopiesInclusiveRowsToTheirPlace)
{
    // A 3 x 2 rectangle at (1, 1) of a 5-wide block, to (2, 1) of a 6-wide one.
    std::vector<std::uint16_t> from(5 * 4);
    for (std::size_t i = 0; i < from.size(); ++i)
        from[i] = std::uint16_t(100 + i);
    std::vector<std::uint16_t> to(6 * 4, 0);
    copyPixelRectangle(2, from.data(), 1, 1, 3, 2, 5, 2, 1, 6, to.data());
    const std::vector<std::uint16_t> expected = {0, 0, 0,   0,   0,   0, 0, 0, 106, 107, 108, 0,
                                                 0, 0, 111, 112, 113, 0, 0, 0, 0,   0,   0,   0};
    EXPECT_EQ(expected, to);
    // First row 3 lies after last row 2, so the range is empty and the target must stay as it was.
    copyPixelRectangle(2, from.data(), 0, 3, 4, 2, 5, 0, 0, 6, to.data());
    EXPECT_EQ(expected, to);
}

} // namespace
} // namespace vm
