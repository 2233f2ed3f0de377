// The web map's place in the cache and its tiled image: the tile-to-file
// split against the rule written out independently, and the map image's
// size at the edges of the accepted zooms and tile sizes.
#include "applications/ui/views2d/map_tile_address.h"
#include "applications/ui/views2d/map_tiled_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vm {
namespace {

// The expected address lists fileZoom, fileX, fileY, level, x and y in that order.
struct SplitCase {
    std::int32_t zoom, x, y;
    MapTileAddress expected;
};

TEST(MapTileAddressTest, SplitsTilesIntoBlocksAndTheSharedFile)
{
    // Past zoom 5 the low five bits of x and y give the place in the file and the higher bits name
    // the file: 1000 = 31 · 32 + 8 and 2000 = 62 · 32 + 16, in file zoom 12 - 5 = 7. The level is
    // then 0.
    const SplitCase cases[] = {
        // Zoom 12 keeps 32 x 32 blocks in files of zoom 7.
        {12, 1000, 2000, {7, 31, 62, 0, 8, 16}},
        {12, 70, 33, {7, 2, 1, 0, 6, 1}},
        // The first zoom past the shared file.
        {6, 63, 0, {1, 1, 0, 0, 31, 0}},
        // Zooms 0 to 5 share file (0, 0, 0), zoom p at level 5 - p.
        {5, 31, 17, {0, 0, 0, 0, 31, 17}},
        {4, 15, 3, {0, 0, 0, 1, 15, 3}},
        {0, 0, 0, {0, 0, 0, 5, 0, 0}},
        // The deepest zoom and its last tile.
        {30, (1 << 30) - 1, 0, {25, (1u << 25) - 1, 0, 0, 31, 0}},
    };
    for (const SplitCase& c : cases) {
        MapTileAddress a;
        ASSERT_EQ(S_OK, splitMapTileAddress(c.zoom, c.x, c.y, &a)) << c.zoom << " " << c.x << " " << c.y;
        const MapTileAddress& e = c.expected;
        EXPECT_EQ(e.fileZoom, a.fileZoom) << c.zoom;
        EXPECT_EQ(e.fileX, a.fileX) << c.zoom;
        EXPECT_EQ(e.fileY, a.fileY) << c.zoom;
        EXPECT_EQ(e.level, a.level) << c.zoom;
        EXPECT_EQ(e.x, a.x) << c.zoom;
        EXPECT_EQ(e.y, a.y) << c.zoom;
    }
}

TEST(MapTileAddressTest, EveryPlaceIsInsideItsFile)
{
    // Each tile's place must be a tile of the file's pyramid, whatever the
    // zoom: the reader refuses a place outside it.
    const TileFileHeader header = mapTileFileHeader();
    // The range takes in both rules, the shared file up to zoom 5 and the blocks from zoom 6 on.
    for (std::int32_t zoom = 0; zoom <= 12; ++zoom) {
        const std::int32_t last = (1 << zoom) - 1;
        // x takes the first, middle and last column while y runs the other way: at zoom 3 the
        // pairs are (0, 7), (3, 4) and (7, 0). At zoom 0 they all fall on tile (0, 0).
        for (std::int32_t x : {0, last / 2, last}) {
            MapTileAddress a;
            ASSERT_EQ(S_OK, splitMapTileAddress(zoom, x, last - x, &a));
            EXPECT_LT(a.level, header.levelCount);
            EXPECT_LT(a.x, tileLevelColumns(header, a.level)) << zoom << " " << x;
            EXPECT_LT(a.y, tileLevelRows(header, a.level)) << zoom << " " << x;
        }
    }
}

TEST(MapTileAddressTest, RefusesPositionsOutsideTheZoom)
{
    struct Bad {
        std::int32_t zoom, x, y;
    };
    // Zoom 3 has 2^3 = 8 tiles a side, numbered 0 to 7, so 8 is the first position refused. Zoom
    // 30 is accepted in the split test and 31 is not.
    const Bad cases[] = {{-1, 0, 0}, {31, 0, 0}, {3, 8, 0}, {3, 0, 8}, {3, -1, 0}, {3, 0, -1}, {0, 1, 0}};
    for (const Bad& c : cases) {
        MapTileAddress a;
        // The stale value shows that a refusal also clears the address, so a caller that ignores
        // the result does not go on with an old one.
        a.fileZoom = 99;
        EXPECT_EQ(E_INVALIDARG, splitMapTileAddress(c.zoom, c.x, c.y, &a)) << c.zoom << " " << c.x << " " << c.y;
        EXPECT_EQ(0u, a.fileZoom);
    }
    EXPECT_EQ(E_POINTER, splitMapTileAddress(1, 0, 0, nullptr));
}

TEST(MapTileAddressTest, NewFilesAreSixLevelsOfThirtyTwoTiles)
{
    const TileFileHeader h = mapTileFileHeader();
    EXPECT_EQ(8192u, h.width);
    EXPECT_EQ(8192u, h.height);
    EXPECT_EQ(256u, h.tileSize);
    EXPECT_EQ(6u, h.levelCount);
    EXPECT_EQ(0, h.building);
    // 8192 / 256 = 32 tiles a side at level 0, halved at each level: 32, 16, 8, 4, 2, 1 makes the
    // six levels.
    EXPECT_EQ(32u, tileLevelColumns(h, 0));
    EXPECT_EQ(1u, tileLevelColumns(h, 5));
}

TEST(MapTiledImageTest, SizeIsTheTileTimesTwoToTheZoomBelowTheTop)
{
    struct Case {
        std::uint32_t zoom, resolution, side;
    };
    // The side is resolution · 2^(zoom - 1), so zoom 1 is a single tile and zoom 20 with 256 gives
    // 256 · 2^19 = 134217728.
    const Case cases[] = {
        {20, 256, 256u << 19},
        {1, 256, 256},
        {1, 64, 64},
        // The largest accepted image: no 32-bit overflow.
        {24, 1024, 1024u << 23},
        {23, 512, 512u << 22},
    };
    for (const Case& c : cases) {
        Holder<ITiledImage> image;
        ASSERT_EQ(S_OK, createMapTiledImage(image.put(), u"OpenStreet", c.zoom, c.resolution)) << c.zoom;
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(S_OK, image->getSize(&w, &h));
        EXPECT_EQ(c.side, w) << c.zoom << " " << c.resolution;
        EXPECT_EQ(c.side, h);
        EXPECT_EQ(c.resolution, image->getTileSize());
    }
}

TEST(MapTiledImageTest, RefusesZoomsAndTileSizesThatBreakTheSize)
{
    struct Case {
        std::uint32_t zoom, resolution;
    };
    // The values just outside are 0 and 25 for the zoom and 63 and 1025 for the tile size. The row
    // with 25 and 64 shows that a small tile does not make up for a zoom that is too high.
    const Case cases[] = {{0, 256}, {25, 256}, {25, 64}, {1000, 256}, {20, 63}, {20, 1025}, {20, 0}, {24, 2048}};
    for (const Case& c : cases) {
        Holder<ITiledImage> image;
        EXPECT_EQ(E_INVALIDARG, createMapTiledImage(image.put(), u"p", c.zoom, c.resolution))
            << c.zoom << " " << c.resolution;
        EXPECT_FALSE(image);
    }
    EXPECT_EQ(E_POINTER, createMapTiledImage(nullptr, u"p", 20, 256));
}

TEST(MapTiledImageTest, IsAStreamedImageOfKindFourWithoutTiles)
{
    Holder<ITiledImage> image;
    ASSERT_EQ(S_OK, createMapTiledImage(image.put(), u"OpenStreet", 20, 256));
    EXPECT_EQ(std::u16string(u"*OpenStreet"), image->getSourceName());
    EXPECT_EQ(kTileKindMapTile, image->getKind());
    EXPECT_EQ(0u, image->getLevelCount());
    // The pointer starts as a non-null value that must not be dereferenced, so the null checked
    // below has to be written by the call.
    TileLevel* levels = reinterpret_cast<TileLevel*>(1);
    EXPECT_EQ(S_OK, image->getLevels(&levels));
    EXPECT_EQ(nullptr, levels);
    EXPECT_EQ(0u, image->getMemorySize());
    EXPECT_EQ(E_NOTIMPL, image->unsupported());
    Holder<ILoaderImage> level;
    EXPECT_EQ(E_NOTIMPL, image->assembleLevel(0, level.put()));
    Holder<IWICBitmapSource> decoded;
    EXPECT_EQ(E_NOTIMPL, image->decodeTile(nullptr, nullptr, decoded.put()));
    EXPECT_EQ(E_NOTIMPL, image->decodeFile(u"x.png", decoded.put()));

    Holder<ITiledImage> unnamed;
    // A missing name is accepted and leaves the bare prefix.
    ASSERT_EQ(S_OK, createMapTiledImage(unnamed.put(), nullptr, 2, 256));
    EXPECT_EQ(std::u16string(u"*"), unnamed->getSourceName());
}

} // namespace
} // namespace vm
