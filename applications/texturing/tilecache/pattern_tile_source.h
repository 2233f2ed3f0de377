// An image source whose pixels come from a formula, for the cache's tests
// and probes: byte k of pixel (x, y) of image i is the low byte of
// (i * 73856093 ^ x * 19349663 ^ y * 83492791) >> 8k in 64-bit unsigned
// arithmetic, and bytes 8 and above are 0.
#pragma once

#include "applications/texturing/tilecache/block_cache.h"

#include <cstdint>

namespace vm {

std::uint8_t patternPixelByte(std::uint32_t image, std::uint32_t x, std::uint32_t y, std::uint32_t k);

struct PatternImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Images 0 .. count - 1 with the given sizes, `pixelBytes` bytes a pixel;
// an index past them answers E_INVALIDARG. `opens` (may be null) counts
// the images opened.
HRESULT createPatternTileSource(ITileImageSource** out, const PatternImageSize* sizes, std::uint32_t count,
                                std::uint32_t pixelBytes, std::uint32_t* opens);

} // namespace vm
