// ImageTilePyramid: cuts a bitmap source into square tiles at every
// power-of-two reduction for tiled overlay exports, keeping only two rows of
// tiles per level in memory. Level 0 is the source's pixels; every coarser
// tile is its four finer tiles laid side by side and halved by the imaging
// factory's scaler with nearest-neighbour interpolation; the top level has
// one tile. The caller asks for the next tile as many times as the levels
// hold tiles together: two rows of level 0, the row of level 1 made from
// them, two more rows of level 0, and so on up to the single top tile.
// Pixels of a tile outside the image are zero (transparent).
//
// One thread drives a pyramid; there is no rewind.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/wic_interfaces.h"

#include <cstdint>

namespace vm {

struct TileCounts {
    std::uint32_t across;
    std::uint32_t down;
};

struct ITilePyramid : IUnknown {
    static constexpr IID IID_ = makeGuid("133F387E-1149-4321-8861-7B0C8FD31C3C");
    virtual std::uint32_t getLevelCount() = 0;
    // Tiles across and down of a level (zero beyond the top); returns `out`.
    virtual TileCounts* getLevelTiles(std::uint32_t level, TileCounts* out) = 0;
    virtual HRESULT getPixelFormat(WICPixelFormatGUID* out) = 0;
    virtual HRESULT getBytesPerPixel(std::uint32_t* out) = 0;
    virtual HRESULT getSize(std::uint32_t* width, std::uint32_t* height) = 0;
    // The next tile's level, column and row, and its pixels in `buffer` in
    // rows of tileSize x 4 bytes. E_FAIL for a buffer below tileSize^2 x 4
    // bytes. A failure of the source or the scaler leaves the state, so the
    // same tile is tried again by the next call.
    virtual HRESULT nextTile(std::uint32_t* level, std::uint32_t* column, std::uint32_t* row, std::uint64_t bufferSize,
                             void* buffer) = 0;
    // The tile side: the requested one, or the image's longer side when
    // that is smaller.
    virtual std::uint32_t getTileSize() = 0;
};

// tileSize 0, an empty image or a tile side above 16384: E_INVALIDARG; a source whose pixels are
// neither 32bppBGRA nor 32bppGrayFloat: E_UNEXPECTED; E_POINTER for a null
// out pointer.
HRESULT createTilePyramid(ITilePyramid** out, std::uint32_t tileSize, IWICBitmapSource* source);

} // namespace vm
