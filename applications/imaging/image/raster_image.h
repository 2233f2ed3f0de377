// RasterImage: the program's in-memory pixel block (width, height, pixel
// type, 16-byte aligned rows without gaps), handed between subsystems
// through IImageSource / IRasterImage (applications/core/image) and to the
// imaging platform as a bitmap source, which is how images are scaled. Also the two routines on
// 8-bit RGBA arrays: resizing through the platform's scaler, and the
// pull-push hole filling of buildMaskedRgbaPyramid.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/image/image_source.h"
#include "applications/imaging/codecs/wic_interfaces.h"

#include <atomic>
#include <cstdint>

namespace vm {

// The memory footprint of an object in bytes; images, part meshes and the
// other stored parts of a model answer it.
struct IImageByteSize : IUnknown {
    static constexpr IID IID_ = makeGuid("8A68ACFF-3B3A-43C9-932F-CE88C0DC9B73");
    virtual std::uint64_t getByteSize() = 0;
};

// What both forms share; the forms differ only in what the last Release
// does.
class RasterImageBase : public IRasterImage, public IImageByteSize, public IWICBitmapSource {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;

    // IImageSource / IRasterImage
    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }
    std::uint32_t getPixelType() override { return pixelType_; }
    HRESULT copyPixels(const ImageRect* rect, void* buffer, std::uint32_t bufferSize, std::uint32_t stride) override;
    void* getPixels() override { return pixels_; }

    // IImageByteSize
    std::uint64_t getByteSize() override;

    // IWICBitmapSource
    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT GetResolution(double* dpiX, double* dpiY) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override;

    // Frees any previous block and gives the image width x height zeroed
    // pixels of the type. E_FAIL when the block cannot be allocated (the
    // image then has none).
    HRESULT allocRgba8Pixels(std::uint32_t width, std::uint32_t height);
    HRESULT allocRgbaFloatPixels(std::uint32_t width, std::uint32_t height);
    HRESULT allocGrayFloatPixels(std::uint32_t width, std::uint32_t height);
    // 0, 2 or 4; E_INVALIDARG for any other type.
    HRESULT allocPixelsOfType(std::uint32_t type, std::uint32_t width, std::uint32_t height);

    std::uint32_t channels() const { return channels_; }
    std::uint32_t bytesPerPixel() const { return bytesPerPixel_; }

protected:
    RasterImageBase() = default;
    ~RasterImageBase();
    void freePixels();

    std::atomic<std::int32_t> refs_{0};

private:
    HRESULT allocate(std::uint32_t type, std::uint32_t channels, std::uint32_t bytesPerPixel, std::uint32_t width,
                     std::uint32_t height);

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t bytesPerPixel_ = 0;
    void* pixels_ = nullptr;
    std::uint32_t pixelType_ = 0;
};

// The heap form: freed at its last Release.
class RasterImage final : public RasterImageBase {
public:
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    IRasterImage* primary() { return this; }

private:
    friend HRESULT createRasterImage(IRasterImage** out);
    RasterImage() = default;
    ~RasterImage() = default;
};

// The embedded form, for images inside another object or on the stack:
// Release only counts; the owner ends it with destroyRasterImage (or its
// destructor).
class EmbeddedRasterImage final : public RasterImageBase {
public:
    EmbeddedRasterImage() = default;
    ~EmbeddedRasterImage() = default;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    // Frees the pixel block; the image is then empty.
    void destroy() { freePixels(); }
};

void destroyRasterImage(EmbeddedRasterImage& image);

// An empty image (no pixels).
HRESULT createRasterImage(IRasterImage** out);
// An image of width x height type-0 pixels; the caller receives one
// reference. E_POINTER for a null out pointer.
HRESULT makeRgba8Image(IRasterImage** out, std::uint32_t width, std::uint32_t height);
HRESULT createRgba8Image(std::uint32_t width, std::uint32_t height, IRasterImage** out);
// The allocation operations on any raster image of ours.
HRESULT allocRgba8Pixels(IRasterImage* image, std::uint32_t width, std::uint32_t height);
HRESULT allocRgbaFloatPixels(IRasterImage* image, std::uint32_t width, std::uint32_t height);
HRESULT allocGrayFloatPixels(IRasterImage* image, std::uint32_t width, std::uint32_t height);
HRESULT allocPixelsOfType(IRasterImage* image, std::uint32_t type, std::uint32_t width, std::uint32_t height);

// Scales 4-byte pixels with the platform's scaler (`mode` is its
// interpolation mode); with `keepAspect` the picture is fitted and centred
// inside a target filled with `fillValue`.
HRESULT resizeRgba8Pixels(WICBitmapInterpolationMode mode, std::uint32_t srcWidth, std::uint32_t srcHeight,
                          const void* srcPixels, std::uint32_t fillValue, bool keepAspect, std::uint32_t dstWidth,
                          std::uint32_t dstHeight, void* dstPixels);
HRESULT createResizedImage(WICBitmapInterpolationMode mode, std::uint32_t srcWidth, std::uint32_t srcHeight,
                           const void* srcPixels, std::uint32_t fillValue, bool keepAspect, std::uint32_t dstWidth,
                           std::uint32_t dstHeight, IRasterImage** out);

// Bytes the coarser levels of buildMaskedRgbaPyramid need at most.
std::uint64_t maskedPyramidBufferBytes(std::uint32_t width, std::uint32_t height, std::uint32_t maxLevels);

// Fills the holes (all four bytes zero) of a width x height RGBA8 image in
// place from coarser levels kept in `levelBuffer`. E_INVALIDARG when the
// buffer cannot hold the levels (nothing is changed).
HRESULT buildMaskedRgbaPyramid(std::uint32_t width, std::uint32_t height, std::uint32_t maxLevels, void* pixels,
                               void* levelBuffer, std::uint64_t levelBufferSize);

} // namespace vm
