// RasterGrid: a width x height raster of 8-byte samples cut into tiles,
// each tile stored packed (zlib over byte planes), so that a consumer can
// load one tile or the whole raster. The depth-map stage keeps its depth
// rasters in it (an f32 depth and a 32-bit value per sample).
//
// Tile (tx, ty), numbered row by row of tiles, covers the columns
// trunc(tx cellWidth) up to trunc((tx + 1) cellWidth) and the rows alike,
// products in single precision, clamped to the raster; tilesX =
// trunc(width / cellWidth + 0.1), tilesY likewise.
//
// A grid read from a stream holds only its tile index: tiles are read on
// request (readTile, from any thread: the stream is used under the grid's
// lock) until loadAllTiles brings every sample into memory and lets the
// stream go; readTile then answers E_FAIL. A grid created in memory is
// memory-only from the start.
//
// Stream form ("TBDM", version 1): a 72-byte header, a 16-byte index entry
// per tile {u64 offset from the start of the block; u32 sample count; u32
// packed size}, then the packed tiles back to back.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/scans/range_input.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct RasterSample {
    float depth;
    std::uint32_t value;
};
static_assert(sizeof(RasterSample) == 8);

// x1 and y1 exclusive.
struct RasterTileRect {
    std::uint32_t sampleCount;
    std::uint32_t x0;
    std::uint32_t y0;
    std::uint32_t x1;
    std::uint32_t y1;
};

struct IRasterGridTile : IUnknown {
    static constexpr IID IID_ = makeGuid("F8C29680-9B4F-4B67-8CCC-17FA6510E48B");
    virtual HRESULT getRect(RasterTileRect* out) = 0;
    // The tile's samples, row by row. E_INVALIDARG when `capacity` (in
    // samples) is below the sample count; unpacking errors unchanged.
    virtual HRESULT copySamples(std::uint64_t capacity, RasterSample* buffer) = 0;
};

inline constexpr GUID kRasterGridKind = makeGuid("449BFBFA-5EA6-4F5E-B91C-000CE9EA0D4F");

struct IRasterGrid : IUnknown {
    static constexpr IID IID_ = kRasterGridKind;
    virtual GUID* getKind(GUID* out) = 0;
    virtual HRESULT getDescriptor(RangeDescriptor* out) = 0;
    virtual std::uint32_t getHeight() = 0;
    virtual std::uint32_t getWidth() = 0;
    // No range check of the index.
    virtual HRESULT getTileRect(std::uint32_t index, RasterTileRect* out) = 0;
    // E_INVALIDARG for an index beyond the tiles, E_FAIL without a stream.
    virtual HRESULT readTile(std::uint32_t index, IRasterGridTile** out) = 0;
    // E_FAIL without a stream; on failure the samples stay unloaded and the
    // stream is kept.
    virtual HRESULT loadAllTiles() = 0;
    // The stream form; E_FAIL while the samples are not in memory.
    virtual HRESULT writeRasterGrid(IStream* stream) = 0;
    // E_FAIL while the samples are not in memory.
    virtual HRESULT getSamples(std::uint32_t* width, std::uint32_t* height, RasterSample** samples) = 0;
    virtual void getTileCounts(std::uint32_t* tilesX, std::uint32_t* tilesY) = 0;
};

// The tile count along one side; 0 when the cell size is not a finite
// number of at least 1 sample, or the count would pass 2^32 - 1.
std::uint32_t rasterTileCount(std::uint32_t samples, float cellSize);

// width x height zeroed samples. E_INVALIDARG for a cell size that is not
// finite and at least 1, or that leaves no tile on a side.
HRESULT createRasterGrid(IRasterGrid** out, std::uint32_t width, std::uint32_t height, float cellWidth,
                         float cellHeight, const RangeDescriptor& descriptor);
// Reads header and tile index at the stream's position and keeps the stream
// (one reference). E_FAIL for a short read; E_INVALIDARG for a null stream,
// another tag or version, and any header value or index entry that does not
// describe tiles inside the raster and inside the stream.
HRESULT readRasterGrid(IRasterGrid** out, IStream* stream);

} // namespace vm
