/*
 * Splits a provider tile position into a tile file, a level and a place inside it, and makes the
 * header that matches this layout.
 */
#include "applications/ui/views2d/map_tile_address.h"

namespace vm {

HRESULT splitMapTileAddress(std::int32_t zoom, std::int32_t x, std::int32_t y, MapTileAddress* out)
{
    if (!out)
        return E_POINTER;
    *out = MapTileAddress{};
    if (zoom < 0 || std::uint32_t(zoom) > kMapTileMaxZoom || x < 0 || y < 0)
        return E_INVALIDARG;
    const std::uint32_t p = std::uint32_t(zoom);
    const std::uint64_t side = std::uint64_t(1) << p;
    if (std::uint64_t(x) >= side || std::uint64_t(y) >= side)
        return E_INVALIDARG;
    MapTileAddress a;
    // Zoom 7, tile (100, 33) gives file zoom 2, file (3, 1), place (4, 1). Zoom 6 starts at file
    // zoom 1, leaving 0 to the shared file.
    if (p >= kMapTileSharedZooms) {
        a.fileZoom = p - (kMapTileSharedZooms - 1);
        a.fileX = std::uint32_t(x) / kMapTileFileBlock;
        a.fileY = std::uint32_t(y) / kMapTileFileBlock;
        a.level = 0;
        a.x = std::uint32_t(x) % kMapTileFileBlock;
        a.y = std::uint32_t(y) % kMapTileFileBlock;
    } else {
        // Zoom 3 lands on level 2; the file numbers keep their initial 0.
        a.level = (kMapTileSharedZooms - 1) - p;
        a.x = std::uint32_t(x);
        a.y = std::uint32_t(y);
    }
    *out = a;
    return S_OK;
}

TileFileHeader mapTileFileHeader()
{
    TileFileHeader header;
    header.width = kMapTileFileSide;
    header.height = kMapTileFileSide;
    header.tileSize = kMapTileFileTileSize;
    header.levelCount = kMapTileFileLevels;
    header.building = 0;
    return header;
}

} // namespace vm
