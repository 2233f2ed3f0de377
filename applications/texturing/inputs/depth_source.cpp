/*
 * Presents depth grids through the image interfaces, so that code written for camera images can
 * read depth cells as pixels. The provider takes its camera count and base sizes from the camera
 * images, divides the sizes by the grid set's downscale, and wraps a camera's grid in a pixel
 * source on request. Both factories take over the caller's reference to the grid object and null
 * the caller's pointer, whether they succeed or fail.
 */
#include "applications/texturing/inputs/depth_source.h"

#include <cstring>

namespace vm {

namespace {

// One grid seen as an image. The size methods use grid_ unchecked, which holds because
// createDepthGridPixelSource refuses a null grid.
class DepthGridPixelSource final : public ComObject<DepthGridPixelSource, IImageSource> {
public:
    HRESULT init(IDepthGrid* grid)
    {
        grid_.retain(grid);
        return S_OK;
    }
    std::uint32_t getWidth() override { return grid_->getWidth(); }
    std::uint32_t getHeight() override { return grid_->getHeight(); }
    std::uint32_t getPixelType() override { return kDepthGridFormatCode; }

    HRESULT copyPixels(const ImageRect* rect, void* buffer, std::uint32_t bufferSize, std::uint32_t stride) override
    {
        std::uint32_t w = 0, h = 0;
        const DepthGridCell* cells = nullptr;
        VM_RETURN_IF_FAILED(grid_->getCells(&w, &h, &cells));
        // Rectangle edges are inclusive: a grid 640 cells wide gives right = 639. A grid without
        // cells gives -1 and so counts as empty below.
        ImageRect r{0, 0, static_cast<std::int32_t>(w) - 1, static_cast<std::int32_t>(h) - 1};
        if (rect)
            r = *rect;
        if (r.right < r.left || r.bottom < r.top)
            return S_OK;
        // Compared in 64 bits, so that the signed edges and unsigned sizes do not mix.
        if (r.left < 0 || r.top < 0 || std::int64_t{r.right} >= std::int64_t{w} ||
            std::int64_t{r.bottom} >= std::int64_t{h})
            return E_INVALIDARG;
        const std::uint64_t rows = std::uint64_t(r.bottom - r.top) + 1;
        const std::uint64_t rowBytes = (std::uint64_t(r.right - r.left) + 1) * sizeof(DepthGridCell);
        // The last row needs only its own bytes, not a full stride: 3 rows of 80 bytes at stride
        // 100 need 2 * 100 + 80 = 280. For a single row the stride is not used and may be 0.
        if (!buffer || !cells || (rows > 1 && stride < rowBytes) || (rows - 1) * stride + rowBytes > bufferSize)
            return E_INVALIDARG;
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::uint64_t y = 0; y < rows; ++y)
            std::memcpy(out + y * stride, cells + (std::uint64_t(r.top) + y) * w + std::uint64_t(r.left), rowBytes);
        return S_OK;
    }

private:
    Holder<IDepthGrid> grid_;
};

class DepthSourceProvider final : public ComObject<DepthSourceProvider, ICameraImageProvider> {
public:
    HRESULT init(IDepthGridSet* grids, ICameraImageProvider* images)
    {
        grids_.retain(grids);
        images_.retain(images);
        return S_OK;
    }
    std::uint32_t GetCount() override { return images_->GetCount(); }
    HRESULT GetImageSize(std::int32_t cameraIndex, std::uint32_t* size) override
    {
        VM_RETURN_IF_FAILED(images_->GetImageSize(cameraIndex, size));
        const std::uint32_t downscaleW = grids_->getDepthDownscale();
        if (downscaleW == 0)
            return E_UNEXPECTED;
        // Integer division drops the remainder: 1001 at a downscale of 4 becomes 250.
        size[0] /= downscaleW;
        const std::uint32_t downscaleH = grids_->getDepthDownscale();
        if (downscaleH == 0)
            return E_UNEXPECTED;
        size[1] /= downscaleH;
        return S_OK;
    }
    HRESULT CreateImage(std::uint32_t format, std::int32_t cameraIndex, IImageSource** out) override
    {
        if (format != kDepthGridFormatCode)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The reference returned by getDepthGrid passes to createDepthGridPixelSource, which
        // adopts it and nulls this local, so nothing is released here.
        IDepthGrid* grid = nullptr;
        VM_RETURN_IF_FAILED(grids_->getDepthGrid(cameraIndex, &grid));
        return createDepthGridPixelSource(out, grid);
    }
    HRESULT CreateImageScaled(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, IImageSource**) override
    {
        return E_NOTIMPL;
    }

private:
    Holder<IDepthGridSet> grids_;
    Holder<ICameraImageProvider> images_;
};

} // namespace

HRESULT createDepthSourceProvider(ICameraImageProvider** out, IDepthGridSet*& depthGrids,
                                  ICameraImageProvider* cameraImages)
{
    // Adopted before the checks, so each early return drops the reference through the holder; a
    // caller must not release it after a failure.
    Holder<IDepthGridSet> grids = Holder<IDepthGridSet>::adopt(depthGrids);
    depthGrids = nullptr;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!grids || !cameraImages)
        return E_INVALIDARG;
    return createObject<ICameraImageProvider, DepthSourceProvider>(out, grids.get(), cameraImages);
}

HRESULT createDepthGridPixelSource(IImageSource** out, IDepthGrid*& grid)
{
    Holder<IDepthGrid> held = Holder<IDepthGrid>::adopt(grid);
    // Cleared so that the caller cannot release the adopted reference a second time.
    grid = nullptr;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!held)
        return E_INVALIDARG;
    return createObject<IImageSource, DepthGridPixelSource>(out, held.get());
}

} // namespace vm
