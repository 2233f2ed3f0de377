/*
 * Stitches the tile layers of one kind into a single bitmap. init takes the grid's measures once,
 * keeps a counted reference to each tile's layer and gives each layer a block cache. CopyPixels
 * then splits the wanted rectangle along the tile borders and lets each tile's layer copy its part
 * straight into the caller's buffer through that tile's cache. After init just the block caches
 * change, so CopyPixels is the one method that takes the lock.
 */
#include "applications/document/ortho/ortho_raster_source.h"

#include <mutex>
#include <new>

namespace vm {

namespace {

class RasterSource final : public ComObject<RasterSource, IWICBitmapSource, IOrthoRasterSource> {
public:
    // Runs after a failed init too: the slots were zeroed before the first layer was fetched, so
    // those never reached are null and skipped.
    ~RasterSource() override
    {
        delete[] caches_;
        for (std::uint64_t k = 0; k < layers_.size(); ++k)
            if (IOrthoImageLayer* layer = layers_.data()[k])
                layer->Release();
    }

    HRESULT init(IOrthoProjection* projection, std::uint32_t kind)
    {
        if (!projection)
            return E_FAIL;
        projection_.retain(projection);
        kind_ = kind;
        if (kind != kOrthoLayerDepth && kind != kOrthoLayerColour)
            return E_UNEXPECTED;
        Holder<IOrthoTileGrid> grid;
        VM_RETURN_IF_FAILED(projection_.queryTo(grid));
        tileWidth_ = grid->GetTileWidth();
        tileHeight_ = grid->GetTileHeight();
        tilesAcross_ = grid->GetTilesAcross();
        tilesDown_ = grid->GetTilesDown();
        VM_RETURN_IF_FAILED(projection->GetSize(&width_, &height_));
        const std::uint64_t count = std::uint64_t(tilesAcross_) * tilesDown_;
        // Zero tiles would leave layers_.data()[0] below without an element, and the tile sides
        // are divisors in CopyPixels.
        if (count == 0 || tileWidth_ == 0 || tileHeight_ == 0)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(grid->GetDiskCache(cache_.put()));
        VM_RETURN_IF_FAILED(layers_.reallocateFilled(count, 0));
        for (std::uint64_t j = 0; j < count; ++j) {
            const auto column = static_cast<std::uint32_t>(j % tilesAcross_);
            const auto row = static_cast<std::uint32_t>(j / tilesAcross_);
            // The getter writes its counted reference straight into the slot. With 3 tiles across,
            // j = 5 is column 2, row 1, the same index CopyPixels computes.
            IOrthoImageLayer** slot = &layers_.data()[j];
            VM_RETURN_IF_FAILED(kind == kOrthoLayerDepth ? grid->GetTileDepthLayer(column, row, slot)
                                                         : grid->GetTileColorLayer(column, row, slot));
        }
        bytesPerPixel_ = layers_.data()[0]->bytesPerPixel();
        caches_ = new (std::nothrow) BlockRowCache[count];
        if (!caches_)
            return E_OUTOFMEMORY;
        for (std::uint64_t j = 0; j < count; ++j) {
            IOrthoImageLayer* layer = layers_.data()[j];
            // CopyPixels works out byte offsets with one pixel size for the whole raster, so a
            // tile that differs is refused.
            if (layer->bytesPerPixel() != bytesPerPixel_)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(caches_[j].init(layer->blocksAcross(), layer->blockWidth(), layer->blockHeight(),
                                                layer->bytesPerPixel()));
        }
        return S_OK;
    }

    // IWICBitmapSource.
    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_INVALIDARG;
        *width = width_;
        *height = height_;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (!format)
            return E_INVALIDARG;
        // Depth blocks are stored and decoded as four-byte BGRA pixels; the format named here is
        // what tells a reader to take those bytes as floats.
        if (kind_ == kOrthoLayerDepth)
            *format = GUID_WICPixelFormat32bppGrayFloat;
        else if (kind_ == kOrthoLayerColour)
            *format = GUID_WICPixelFormat32bppBGRA;
        else
            return E_UNEXPECTED;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override
    {
        Holder<IOrthoTileGrid> grid;
        VM_RETURN_IF_FAILED(projection_.queryTo(grid));
        return grid->GetResolution(x, y);
    }
    HRESULT CopyPalette(IWICPalette*) override { return S_OK; }
    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override;

    // IOrthoRasterSource.
    HRESULT getProjection(IOrthoProjection** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!projection_)
            return E_FAIL;
        return projection_.copyTo(out);
    }

private:
    // Held for a whole CopyPixels: a block cache hands out a pointer into its buffer and lets go
    // of its own lock, so a second reader could decode another block over pixels still being
    // copied.
    std::mutex lock_;
    std::uint32_t tileWidth_ = 0;
    std::uint32_t tileHeight_ = 0;
    std::uint32_t tilesAcross_ = 0;
    std::uint32_t tilesDown_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t bytesPerPixel_ = 0;
    std::uint32_t kind_ = 0;
    Holder<IOrthoProjection> projection_;
    Holder<IFileDiskCache> cache_;
    CountedBuffer<IOrthoImageLayer*> layers_;
    BlockRowCache* caches_ = nullptr;
};

HRESULT RasterSource::CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                                 std::uint8_t* buffer)
{
    std::lock_guard<std::mutex> guard(lock_);
    const WICRect whole{0, 0, static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_)};
    const WICRect r = rect ? *rect : whole;
    const std::uint64_t bpp = bytesPerPixel_;
    // The sums are taken in 64 bits, so an oversized rectangle cannot wrap round and pass. A
    // raster side above 2^31 - 1 turns negative in the default rectangle and is refused here.
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || std::uint64_t(r.X) + std::uint64_t(r.Width) > width_ ||
        std::uint64_t(r.Y) + std::uint64_t(r.Height) > height_ ||
        bufferSize < bpp * std::uint64_t(r.Height) * std::uint64_t(r.Width) || stride < bpp * std::uint64_t(r.Width))
        return E_INVALIDARG;
    if (r.Width == 0 || r.Height == 0)
        return S_OK;
    if (!buffer)
        return E_INVALIDARG;
    const std::uint32_t x = static_cast<std::uint32_t>(r.X), y = static_cast<std::uint32_t>(r.Y);
    const std::uint32_t w = static_cast<std::uint32_t>(r.Width), h = static_cast<std::uint32_t>(r.Height);
    const std::uint32_t firstColumn = x / tileWidth_;
    // The last pixel, not the one after it, picks the last tile: with tiles 1000 wide, x = 900 and
    // w = 100 give 999 / 1000 = 0, while w = 300 gives 1199 / 1000 = 1.
    const std::uint32_t lastColumn = static_cast<std::uint32_t>((std::uint64_t(x) + w - 1) / tileWidth_);
    const std::uint32_t firstRow = y / tileHeight_;
    const std::uint32_t lastRow = static_cast<std::uint32_t>((std::uint64_t(y) + h - 1) / tileHeight_);
    if (lastColumn >= tilesAcross_ || lastRow >= tilesDown_)
        return E_INVALIDARG;
    std::uint32_t rowsDone = 0;
    for (std::uint32_t tr = firstRow; tr <= lastRow; ++tr) {
        const std::uint32_t rowOffset = tr == firstRow ? y - tr * tileHeight_ : 0;
        const std::uint32_t rowsLeft = h - rowsDone;
        const std::uint32_t rows = tileHeight_ - rowOffset < rowsLeft ? tileHeight_ - rowOffset : rowsLeft;
        std::uint32_t columnsDone = 0;
        for (std::uint32_t tc = firstColumn; tc <= lastColumn; ++tc) {
            const std::uint32_t columnOffset = tc == firstColumn ? x - tc * tileWidth_ : 0;
            const std::uint32_t columnsLeft = w - columnsDone;
            // With x = 900 and w = 300 the first tile gives min(1000 - 900, 300) = 100 columns
            // from offset 900, the next 200 from offset 0, written 400 bytes into the row at 4
            // bytes a pixel.
            const std::uint32_t columns = tileWidth_ - columnOffset < columnsLeft ? tileWidth_ - columnOffset
                                                                                  : columnsLeft;
            const std::uint64_t index = tc + std::uint64_t(tr) * tilesAcross_;
            const WICRect part{static_cast<std::int32_t>(columnOffset), static_cast<std::int32_t>(rowOffset),
                               static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows)};
            std::uint8_t* to = buffer + std::uint64_t(rowsDone) * stride + std::uint64_t(columnsDone) * bpp;
            // No larger than the whole rectangle's bytes, which the check above held within the
            // 32-bit bufferSize, so the cap below does not cut it.
            const std::uint64_t partBytes = bpp * columns * rows;
            VM_RETURN_IF_FAILED(layers_.data()[index]->copyPixels(
                &part, stride, partBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(partBytes), to,
                &caches_[index]));
            columnsDone += columns;
        }
        rowsDone += rows;
    }
    return S_OK;
}

HRESULT createSource(IOrthoProjection* projection, std::uint32_t kind, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IWICBitmapSource, RasterSource>(out, projection, kind);
}

} // namespace

HRESULT createOrthoColorSource(IOrthoProjection* projection, IWICBitmapSource** out)
{
    return createSource(projection, kOrthoLayerColour, out);
}

HRESULT createOrthoDepthSource(IOrthoProjection* projection, IWICBitmapSource** out)
{
    return createSource(projection, kOrthoLayerDepth, out);
}

} // namespace vm
