// The program's own image interfaces, handed between subsystems: a source
// of pixels of one pixel type that copies an inclusive rectangle out, and
// the raster image that also shows its pixel block. The imaging group's
// RasterImage and image-file sources implement them; every group from core
// up may hold and pass them.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// Inclusive on all sides.
struct ImageRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

struct IImageSource : IUnknown {
    static constexpr IID IID_ = makeGuid("BBADFA72-F13D-40C7-BC37-623ED21C995A");
    virtual std::uint32_t getWidth() = 0;
    virtual std::uint32_t getHeight() = 0;
    // The pixel type code (the imaging group's PixelType).
    virtual std::uint32_t getPixelType() = 0;
    // rect null: the whole image. bufferSize 0: the caller vouches for room.
    virtual HRESULT copyPixels(const ImageRect* rect, void* buffer, std::uint32_t bufferSize,
                               std::uint32_t stride) = 0;
};

struct IRasterImage : IImageSource {
    static constexpr IID IID_ = makeGuid("E6E58771-4A4C-470C-86EC-CA353803B40F");
    virtual void* getPixels() = 0;
};

} // namespace vm
