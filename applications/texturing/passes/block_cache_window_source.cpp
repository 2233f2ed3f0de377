/*
 * Adapts a block cache to the camera window source interface: the factory rejects unusable
 * arguments, init keeps the cache and pixel size, and readWindow checks each request against that
 * size before forwarding it.
 */
#include "applications/texturing/passes/block_cache_window_source.h"

#include <climits>

namespace vm {

namespace {

class BlockCacheWindowSource final : public ComObject<BlockCacheWindowSource, ICameraWindowSource> {
public:
    HRESULT init(IBlockCache* cache, std::uint32_t bytesPerPixel)
    {
        cache_.retain(cache);
        bytesPerPixel_ = bytesPerPixel;
        return S_OK;
    }

    HRESULT readWindow(std::uint32_t camera, const PixelRect& window, std::uint64_t bytes, std::uint8_t* data) override
    {
        if (!data)
            return E_POINTER;
        // Both corners are inclusive, hence the + 1: x0 = 2 and x1 = 9 give 8 columns. Widening
        // first keeps extreme corners from overflowing.
        const std::int64_t width = std::int64_t(window.x1) - window.x0 + 1;
        const std::int64_t height = std::int64_t(window.y1) - window.y0 + 1;
        if (camera > std::uint32_t(INT32_MAX) || width <= 0 || height <= 0)
            return E_INVALIDARG;
        // Both factors are below 2^33, so the product cannot wrap before
        // it is compared.
        const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
        // The division rules out a wrapped product before multiplying; an 8 x 8 window at 4 bytes
        // must ask for exactly 256.
        if (pixels > UINT64_MAX / bytesPerPixel_ || pixels * bytesPerPixel_ != bytes)
            return E_INVALIDARG;
        return cache_->Read(static_cast<std::int32_t>(camera), window, 0, data);
    }

private:
    // Set in init and only read afterwards, like the pixel size.
    Holder<IBlockCache> cache_;
    std::uint32_t bytesPerPixel_ = 4;
};

} // namespace

HRESULT createBlockCacheWindowSource(ICameraWindowSource** out, IBlockCache* cache, std::uint32_t bytesPerPixel)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!cache)
        return E_POINTER;
    // readWindow divides by this value, so zero must stop here.
    if (bytesPerPixel == 0)
        return E_INVALIDARG;
    return createObject<ICameraWindowSource, BlockCacheWindowSource>(out, cache, bytesPerPixel);
}

} // namespace vm
