// What the camera image source uses of the image files: decoded frames and
// BGRA conversions of image files as bitmap sources, and in-memory raster
// images to copy them into. The image-file code implements these; the
// camera image source only calls them.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/image/image_source.h"

#include <cstdint>

namespace vm {

// A source rectangle: origin and size in pixels.
struct BitmapRect {
    std::int32_t x, y, width, height;
};

// Decoded pixels that can be copied out row by row.
struct IBitmapSource : IUnknown {
    static constexpr IID IID_ = makeGuid("E27FAA57-368E-4BB3-9ED0-9AF98228BF2F");

    virtual HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) = 0;
    // Copies `rect` (null: the whole image) into `buffer`, row y at byte
    // (y - rect.y) * stride; fails when bufferSize cannot hold the rows.
    virtual HRESULT CopyPixels(const BitmapRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                               std::uint8_t* buffer) = 0;
};

struct IImageFileAccess : IUnknown {
    static constexpr IID IID_ = makeGuid("F6A85D5B-1A08-4533-9590-CE8DB7DA8419");

    // The decoded frame of the file; used to confirm that it opens.
    virtual HRESULT openImageFrame(IString* fileName, IBitmapSource** out) = 0;
    // The file's pixels as 32-bit BGRA at its own size, or scaled to the
    // given size.
    virtual HRESULT openImageAsBgra(IString* fileName, IBitmapSource** out) = 0;
    virtual HRESULT openImageAsBgraSized(IString* fileName, std::uint32_t width, std::uint32_t height,
                                         IBitmapSource** out) = 0;
    // A new raster of pixel type 0 (four bytes a pixel), rows packed at
    // 4 * width bytes, with one reference; `pixels` receives its pixel
    // memory, which lives as long as the raster. E_OUTOFMEMORY when it cannot be made.
    virtual HRESULT createRasterImage(IRasterImage** out, std::uint32_t width, std::uint32_t height,
                                      std::uint8_t** pixels) = 0;
};

} // namespace vm
