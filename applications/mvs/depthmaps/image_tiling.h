// Adaptive tiling of a depth-map image over its visibility grid: start
// tiles of at most maxWindowSide pixels are split in halves down to single
// cells, and the halves are merged back wherever one combination of at
// most four neighbour images serves both; where none does the halves stay
// separate tiles. Every tile becomes a view with its neighbour cameras
// cropped to the part of each neighbour image that sees the tile's tie
// points.
//
// Threads: tileImage writes only its grid's scratch state, its own tile
// list and its output; the cameras and tie points are shared read-only.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/depthmaps/visibility_grid.h"

#include <cstdint>

namespace vm {

// Inclusive bounds in cells.
struct CellRect {
    std::int32_t x0;
    std::int32_t y0;
    std::int32_t x1;
    std::int32_t y1;
};

struct TileRecord {
    CellNeighbourList list;
    CellRect rect;
};

// One tile of an image: its view, its cropped neighbours (the first
// `primary` of them from its best combination).
struct TileOutput {
    MvsCamera view;
    MvsCameraArray neighbours;
    std::uint32_t primary;
};

struct TileOutputArray {
    std::uint64_t count = 0;
    TileOutput* items = nullptr;
};

void releaseTileOutputs(TileOutputArray& outputs);

// Tiles the grid's image (`cameras` by image index) and replaces `output`
// by its tiles. E_INVALIDARG when maxWindowSide is smaller than one cell;
// failures of the crop and the window estimate unchanged; E_OUTOFMEMORY.
HRESULT tileImage(VisibilityGrid& grid, std::uint32_t maxNeighbours, std::uint32_t candidateLimit,
                  std::int32_t maxWindowSide, IPointCameraLists* tiePoints, const MvsCamera* cameras,
                  TileOutputArray& output);

// Splits and merges `result.rect` (stored by the caller); halves that cannot
// be merged are appended to `tiles` and the result's count becomes -1.
HRESULT splitTile(VisibilityGrid& grid, TileRecord& result, GrowableArray<TileRecord>& tiles);

// The combinations that serve both regions; false when none does although
// both had some.
bool mergeNeighbourLists(VisibilityGrid& grid, const CellNeighbourList& first, const CellNeighbourList& second,
                         CellNeighbourList& result);

// At most four images that cover the cells of `rect`: true with a
// one-entry list, false when none are found.
bool coverTileCells(VisibilityGrid& grid, const CellRect& rect, CellNeighbourList& result);

// Appends to `candidates` the images of the rectangle's cells that are not
// in it yet, by descending value (the first cell's score, then 1 per
// further cell), those above ratio times the best, up to `limit` in all.
HRESULT addTileCandidates(VisibilityGrid& grid, const CellRect& rect, float ratio, std::uint32_t limit,
                          GrowableArray<std::uint32_t>& candidates);

} // namespace vm
