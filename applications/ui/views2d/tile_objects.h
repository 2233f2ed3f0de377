// The small objects of tiled images: the tile pixel holder that owns one
// tile's (or one whole image's) 32-bit pixels, a read-only bitmap source
// over such a holder, the level arrays of a pyramid, and the storage every
// tiled image starts from.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kTileSide = 256;

// A holder of width x height zeroed pixels (the loader's plain image: it
// keeps nothing in the disk cache). E_POINTER for a null out
// pointer; E_OUTOFMEMORY when the pixels cannot be had (the byte count is
// formed in 64 bits, so no size wraps into a small block).
HRESULT createSharedArrayHolder(ILoaderImage** out, std::uint32_t width, std::uint32_t height);

// A 32bppBGRA bitmap source over a holder, which it keeps (the reference is
// taken over, and released on failure too). E_INVALIDARG for a null holder;
// the holder's size or pixel failure otherwise. CopyPixels accepts only
// full-width row ranges with stride 4 x width (E_UNEXPECTED otherwise).
HRESULT createTileBitmapSource(IWICBitmapSource** out, ILoaderImage* holder);

// One level of a resident pyramid: rows x columns tiles, row-major, each an
// owned holder reference (null while not allocated).
struct TileLevel {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ILoaderImage** tiles = nullptr;

    ILoaderImage*& tile(std::uint32_t row, std::uint32_t column)
    {
        return tiles[std::uint64_t(row) * columns + column];
    }
};

// The width and height of tile (row, column) of a level: the last column
// and row are narrower or lower. 0 x 0 outside the level.
void tileLevelTileSize(const TileLevel& level, std::uint32_t row, std::uint32_t column, std::uint32_t* width,
                       std::uint32_t* height);

// An array of `count` levels, each empty. Null when it cannot be had.
TileLevel* allocTileLevels(std::uint32_t count);
// Gives every level its geometry (level i of a W x H pyramid is (W >> i) x
// (H >> i) with 256-pixel tiles) and an all-null tile array.
// E_OUTOFMEMORY when a tile array cannot be had.
HRESULT initTileLevels(TileLevel* levels, std::uint32_t count, std::uint32_t width, std::uint32_t height);
// Releases every held tile of the level and empties its slots.
void releaseTileLevelRow(TileLevel& level, std::uint32_t row);
// Releases every tile, frees the tile arrays and the level array.
void freeTileLevels(TileLevel* levels, std::uint32_t count);

// The fields every tiled image starts from.
struct TiledImageStorage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    StringHolder name;
    std::uint32_t tileSize = kTileSide;
    std::uint64_t levelCount = 0; // 0 for a streamed image
    TileLevel* levels = nullptr;
};

// Clears name, level count and levels (freeing held levels) and sets the
// tile size to 256.
void initTiledImageStorage(TiledImageStorage& storage);

} // namespace vm
