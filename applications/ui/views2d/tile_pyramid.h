// The pyramid builder: reads a source image one row at a time into
// 256-row bands of level-0 tiles, reduces every finished band into the
// coarser levels at once, and decides between keeping the pyramid in
// memory and writing it into a deep-zoom tile file of the disk cache.
//
// File mode is chosen from the start when the tile service allows one
// image less than 8 bytes per source pixel, and otherwise after the first
// band when the build projects to more than half a second; a fast build
// that still took over 50 ms is offered to the tile service for caching.
#pragma once

#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/ui/views2d/tile_objects.h"
#include "applications/ui/views2d/tiled_image.h"

#include <cstdint>

namespace vm {

// The largest source side: what a tile file can hold.
inline constexpr std::uint32_t kTilePyramidMaxSide = 1000000;

// The builder's time source, so tests decide how slow a build looks.
struct TileBuildClock {
    virtual ~TileBuildClock() = default;
    virtual std::uint64_t ticks() = 0;
    virtual std::uint64_t ticksPerSecond() = 0;
};

enum class TilePyramidMode : std::uint32_t { undecided, memory, file };

// What a build did, for callers that report it.
struct TilePyramidReport {
    TilePyramidMode mode = TilePyramidMode::undecided;
    bool wroteTileFile = false;
    std::uint64_t sourceStamp = 0;
    std::uint32_t levelCount = 0;
};

// 1 + ceil(log2(ceil(min(width, height) / 256))); 0 for an empty size.
std::uint32_t tilePyramidLevelCount(std::uint32_t width, std::uint32_t height);

// Builds the pyramid of `name` into `image` (made by createTiledImage of
// the same kind). The source is `source` when given (stamp 0), else the
// service's cached whole image of the name (stamp 0), else the file `name`
// decoded by the image's decode-file operation (stamp: its last-write
// time). E_INVALIDARG for another kind or a source of an empty size or a
// side above 1000000 (refused before anything is allocated);
// E_OUTOFMEMORY; decode, stream and tile-file failures unchanged. `clock`
// null is the steady clock; `report` may be null. `startMode` file writes
// the tile file whatever the size and speed (the loader's maps always live
// in the disk cache); undecided lets the build choose.
HRESULT buildTilePyramid(ITiledImage* image, std::uint32_t kind, const char16_t* name, ITileImageService* service,
                         IFileDiskCache* cache, int quality0, int quality1, IWICBitmapSource* source,
                         TileBuildClock* clock, TilePyramidReport* report = nullptr,
                         TilePyramidMode startMode = TilePyramidMode::undecided);

// Reduces the finished tile row `row` of `level` into the next level when
// that level exists and has the row row / 2 (the even row fills its upper
// half, the odd one its lower half), recursing when that fills the next
// level's row; then allocates the level's next row. `completedRows`
// (optional, one count per level) is raised to row + 1 for every row
// finished this way. E_OUTOFMEMORY when the next row cannot be allocated.
HRESULT downsampleBandToNextLevel(ITiledImage* image, TileLevel* levels, std::uint32_t levelCount, std::uint32_t level,
                                  std::uint32_t row, std::uint32_t* completedRows);

// Gives every tile of (level, row) that has none a zeroed holder of its size.
HRESULT allocateTileRow(TileLevel& level, std::uint32_t row);

} // namespace vm
