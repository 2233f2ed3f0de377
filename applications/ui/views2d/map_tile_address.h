// Where a web map tile lies in the disk cache. Tiles are kept in tile files
// of 32 x 32 finest tiles over six levels (8192 pixels square in 256-pixel
// tiles): a provider zoom above 5 has one file per 32 x 32 block of its
// tiles, and the six coarsest zooms share the one file (0, 0, 0), zoom p at
// file level 5 - p.
#pragma once

#include "applications/ui/views2d/deep_zoom_file.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kMapTileFileSide = 8192;
inline constexpr std::uint32_t kMapTileFileTileSize = 256;
inline constexpr std::uint32_t kMapTileFileLevels = 6;
inline constexpr std::uint32_t kMapTileFileBlock = 32; // finest tiles per file side
// Provider zooms the shared file holds: 0 to 5.
inline constexpr std::uint32_t kMapTileSharedZooms = kMapTileFileLevels;
// The deepest provider zoom a tile position may have: its tile numbers
// stay within 31 bits.
inline constexpr std::uint32_t kMapTileMaxZoom = 30;

struct MapTileAddress {
    std::uint32_t fileZoom = 0;
    std::uint32_t fileX = 0; // file column
    std::uint32_t fileY = 0; // file row
    std::uint32_t level = 0; // level inside the file, 0 finest
    std::uint32_t x = 0; // column inside the level
    std::uint32_t y = 0; // row inside the level
};

// The file and place of tile (x, y) at provider zoom `zoom`. E_INVALIDARG
// for a zoom above kMapTileMaxZoom or a position outside the zoom's
// 2^zoom x 2^zoom tiles.
HRESULT splitMapTileAddress(std::int32_t zoom, std::int32_t x, std::int32_t y, MapTileAddress* out);

// The header of a new map-tile file, whose index starts all zero.
TileFileHeader mapTileFileHeader();

} // namespace vm
