/*
 * Wraps a raster as a loader image and a loader image as a raster, each adapter forwarding to the
 * object it retains. The factories turn null arguments away before construction, so the methods
 * use the wrapped pointer unchecked. The raster wrapper asks its object again on each call, while
 * the loader wrapper keeps the size read in `init` and fetches only the pixels anew.
 */
#include "applications/app/members/raster_loader_image.h"

#include "applications/imaging/image/imaging_helper.h"

namespace vm {

namespace {

class RasterLoaderImage final : public ComObject<RasterLoaderImage, ILoaderImage> {
public:
    HRESULT init(IRasterImage* raster)
    {
        raster_.retain(raster);
        return S_OK;
    }
    HRESULT getSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_POINTER;
        *width = raster_->getWidth();
        *height = raster_->getHeight();
        return S_OK;
    }
    HRESULT getPixels(std::uint32_t** pixels) override
    {
        if (!pixels)
            return E_POINTER;
        *pixels = static_cast<std::uint32_t*>(raster_->getPixels());
        return *pixels ? S_OK : E_FAIL;
    }
    std::uint64_t getByteSize() override
    {
        // The height is widened first so that the whole product is computed in 64 bits: 40000 rows
        // of 40000 pixels at 4 bytes are 6,400,000,000, which 32 bits cannot hold.
        return static_cast<std::uint64_t>(raster_->getHeight()) * bytesPerPixelOfType(raster_->getPixelType()) *
               raster_->getWidth();
    }
    HRESULT persist(IFileDiskCache*, IUnknown*) override { return S_FALSE; }

private:
    Holder<IRasterImage> raster_;
};

class LoaderImageRaster final : public ComObject<LoaderImageRaster, IRasterImage> {
public:
    HRESULT init(ILoaderImage* image)
    {
        // The size is read before the reference is taken, so an image that cannot report it is not
        // retained.
        VM_RETURN_IF_FAILED(image->getSize(&width_, &height_));
        image_.retain(image);
        return S_OK;
    }
    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }
    std::uint32_t getPixelType() override { return kPixelBgra8; }
    HRESULT copyPixels(const ImageRect*, void*, std::uint32_t, std::uint32_t) override { return E_NOTIMPL; }
    void* getPixels() override
    {
        std::uint32_t* pixels = nullptr;
        // The result decides, not the pointer: a failed call gives null even if it wrote something
        // to `pixels`.
        return SUCCEEDED(image_->getPixels(&pixels)) ? pixels : nullptr;
    }

private:
    Holder<ILoaderImage> image_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

} // namespace

HRESULT createRasterLoaderImage(ILoaderImage** out, IRasterImage* raster)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!raster)
        return E_INVALIDARG;
    return createObject<ILoaderImage, RasterLoaderImage>(out, raster);
}

HRESULT createLoaderImageRaster(IRasterImage** out, ILoaderImage* image)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!image)
        return E_INVALIDARG;
    return createObject<IRasterImage, LoaderImageRaster>(out, image);
}

} // namespace vm
