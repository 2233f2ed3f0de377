// The block caches of a texturing pass as the window sources of its camera
// ranges: a window of camera i is read from the cache's image i, row by
// row, tightly packed, at the cache's pixel size (8 bytes a cell for the
// depth cache).
//
// Threads: reads may run on many threads at once, as the cache allows.
#pragma once

#include "applications/texturing/records/camera_range_windows.h"
#include "applications/texturing/tilecache/block_cache.h"

#include <cstdint>

namespace vm {

// A source over `cache` (one reference) whose pixels are `bytesPerPixel`
// bytes. A read whose byte count is not the window's pixels times that,
// or an empty window, is refused with E_INVALIDARG before the cache is
// asked; a camera index above the largest signed 32-bit value likewise.
// E_POINTER for a null out or cache, E_INVALIDARG for 0 bytes a pixel.
HRESULT createBlockCacheWindowSource(ICameraWindowSource** out, IBlockCache* cache, std::uint32_t bytesPerPixel);

} // namespace vm
