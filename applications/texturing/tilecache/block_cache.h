// The keyed block cache of image tiles: source photographs (colour or
// depth) held in memory as 1024 x 1024 pixel tiles, each in one fixed-size
// block from a pool whose size a byte budget sets. Tiles are found by
// (image, column, row); blocks nobody uses pass from tile to tile in
// least-recently-used order. Callers hold rectangles resident, prefetch
// them on the cache's own workers, read them into their buffers, or read
// them only when already resident.
//
// The cache does not decode images: an `ITileImageSource` opens image i in
// the cache's pixel format and copies tile rectangles into blocks.
//
// Lock order: image table (shared, released before anything else is
// taken) -> tile table (shared) -> a tile -> block pool -> usage list.
// Registration alone takes the image table and then the tile table
// exclusively. A steal holds the requesting tile and the usage list and
// only tries the locks of the tiles it inspects, so it never waits on
// them; nothing inside a steal touches the image table.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// No block could be freed for a tile: every block belongs to a tile with
// reads in flight or holds, after every retry.
inline constexpr HRESULT kBlockCacheFull = makeHresult(0x89500002u);
// A tile's pixel rectangle, or its intersection with the request, is empty.
inline constexpr HRESULT kBlockCacheEmptyRect = makeHresult(0x89500001u);
// A tile of the range has no entry (the rectangle lies outside the image).
inline constexpr HRESULT kBlockCacheNoTile = makeHresult(0x8007139Fu);

inline constexpr std::uint32_t kCacheTileSide = 1024;
// Steal attempts before a full cache is reported, and the pause between.
inline constexpr std::uint32_t kCacheStealAttempts = 11;
inline constexpr std::uint32_t kCacheStealPauseMs = 4;

// Pixel coordinates, both ends included.
struct PixelRect {
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
};

// One opened source image.
struct ITileSourceImage : IUnknown {
    static constexpr IID IID_ = makeGuid("0F9E8C62-3C1B-4C77-9B83-6A5E4E1D2B10");

    virtual std::uint32_t GetWidth() = 0;
    virtual std::uint32_t GetHeight() = 0;
    // Copies `rect` (inside the image) into `block`, rows `rowStride`
    // bytes apart, at most `blockBytes` bytes in all.
    virtual HRESULT CopyRect(const PixelRect& rect, void* block, std::uint64_t blockBytes, std::uint32_t rowStride) = 0;
};

struct ITileImageSource : IUnknown {
    static constexpr IID IID_ = makeGuid("6B0D3A41-55E2-4F0C-8D6E-2F7C91A4B3D5");

    virtual HRESULT OpenImage(std::uint32_t image, std::uint32_t pixelFormat, ITileSourceImage** out) = 0;
};

// "images" and "rects" are parallel arrays of `count` entries. A read's
// buffer receives the rectangle row by row, tightly packed; pixels of the
// rectangle outside the image are left untouched.
struct IBlockCache : IUnknown {
    static constexpr IID IID_ = makeGuid("5145B9E2-6B45-4318-9DB0-E812CF6B88B0");

    // Takes a hold on every tile of each rectangle, loading what is
    // missing; stops at the first failure (holds taken so far stay).
    virtual HRESULT Hold(std::uint32_t count, const std::int32_t* images, const PixelRect* rects) = 0;
    // `Hold` on one of the cache's workers; the submission's result.
    virtual HRESULT HoldAsync(std::uint32_t count, const std::int32_t* images, const PixelRect* rects) = 0;
    // Drops one hold from every tile of each rectangle (never below 0); named
    // apart from the reference count's Release.
    virtual HRESULT ReleaseHolds(std::uint32_t count, const std::int32_t* images, const PixelRect* rects) = 0;
    // 0 when every tile of the rectangle has a block, 1 otherwise.
    virtual HRESULT IsResident(std::int32_t image, const PixelRect& rect) = 0;
    virtual HRESULT Read(std::int32_t image, const PixelRect& rect, std::uint32_t reserved, void* buffer) = 0;
    // Read, then drop one hold from every tile of the rectangle.
    virtual HRESULT ReadAndRelease(std::int32_t image, const PixelRect& rect, std::uint32_t reserved, void* buffer) = 0;
    // Reads only when every tile is loaded already; 1 when nothing was read.
    virtual HRESULT ReadIfResident(std::int32_t image, const PixelRect& rect, std::uint32_t reserved, void* buffer) = 0;
    virtual HRESULT ReadIfResidentAndRelease(std::int32_t image, const PixelRect& rect, std::uint32_t reserved,
                                             void* buffer) = 0;
    // 1 when some tile holds a block and a hold, else 0.
    virtual HRESULT IsAnyHeld() = 0;
};

// Bytes a pixel for a pixel format code: 2 -> 16, 3 -> 1, 5 -> 8, any other
// code up to 5 -> 4; 0 for a code above 5.
std::uint32_t blockCachePixelBytes(std::uint32_t pixelFormat);

// The four variants, by pixel size; each takes its own references on the
// source and on `companion` (kept, never called). E_INVALIDARG for a
// budget below one block or a null source; `workerCount` 0 counts as 1.
HRESULT createBlockCacheUnits4M(IBlockCache** out, std::uint32_t pixelFormat, ITileImageSource* source,
                                IUnknown* companion, std::uint64_t budget, std::uint32_t workerCount);
HRESULT createBlockCacheUnits16M(IBlockCache** out, std::uint32_t pixelFormat, ITileImageSource* source,
                                 IUnknown* companion, std::uint64_t budget, std::uint32_t workerCount);
HRESULT createBlockCacheUnits1M(IBlockCache** out, std::uint32_t pixelFormat, ITileImageSource* source,
                                IUnknown* companion, std::uint64_t budget, std::uint32_t workerCount);
HRESULT createBlockCacheUnits8M(IBlockCache** out, std::uint32_t pixelFormat, ITileImageSource* source,
                                IUnknown* companion, std::uint64_t budget, std::uint32_t workerCount);

// Waits until no prefetch of a cache made here runs (for owners that
// release what their prefetches held); the worker pool's status.
HRESULT waitForBlockCachePrefetches(IBlockCache* cache);

// Picks the variant by pixel format; E_INVALIDARG for a code above 5.
HRESULT createBlockCache(IBlockCache** out, std::uint32_t pixelFormat, ITileImageSource* source, IUnknown* companion,
                         std::uint64_t budget, std::uint32_t workerCount);

} // namespace vm
