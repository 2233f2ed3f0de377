// Camera tiles: the images of a model cut into windows of at most a given
// side, one camera record per window, for the visibility maps and the
// colouring.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/depthmaps/point_visibility_lists.h"

#include <cstdint>

namespace vm {

// The tile grid of a W x H image: nx columns and ny rows of tw x th pixels;
// columns past nx x tw and rows past ny x th belong to no tile.
struct TileGrid {
    std::int32_t nx;
    std::int32_t ny;
    std::int32_t tw;
    std::int32_t th;
};
// nx grows from 1 while W / nx > maxSide (integer division); ny likewise.
// A maxSide below 1 is taken as 1.
TileGrid tileGridOf(std::int32_t width, std::int32_t height, std::int32_t maxSide);
// The inclusive window of tile (column c, row r).
ViewWindow tileWindow(const TileGrid& grid, std::int32_t width, std::int32_t height, std::int32_t c,
                      std::int32_t r);

// sees = whether a tie point of `image` lies inside the model's region;
// true when the model has no region.
HRESULT modelCameraSeesRegion(IReconstruction* model, IPointListsView* tiePoints, std::uint32_t image, bool* sees);

enum class TileScale : std::uint8_t {
    kDownscale = 0,        // the images at `downscale`
    kCameraDownscale = 1,  // at downscale x the camera's own depth-map downscale
};

// For every camera of `cameras` in order: skipped when the model has a
// region that none of the camera's tie points lies inside, or when its image
// at the tile scale is at most 64 pixels wide or high; otherwise its tiles,
// row by row, each window enlarged by `margin` and clamped to the image,
// marked usable as the camera's colouring byte. `out` is emptied first.
// The first failing camera call ends the build with its code.
HRESULT buildCameraTiles(TileScale scale, std::int32_t margin, IReconstruction* model, IPointListsView* tiePoints,
                         ICameraImageSource* cameras, std::int32_t maxTileSide, std::int32_t downscale,
                         MvsCameraArray* out);

} // namespace vm
