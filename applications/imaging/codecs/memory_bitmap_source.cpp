/*
 * Presents a block of 32-bit pixels in memory as a bitmap source. The create function checks the
 * pointers and hands its arguments through createObject to init, which refuses unsupported formats
 * and keeps size, format and pixel pointer. The other methods only read those fields, and
 * CopyPixels takes its rows straight from the caller's block.
 */
#include "applications/imaging/codecs/memory_bitmap_source.h"

#include "applications/core/base/object_model.h"

#include <cstring>

namespace vm {

namespace {

class MemoryBitmapSource final : public ComObject<MemoryBitmapSource, IWICBitmapSource> {
public:
    HRESULT init(std::uint32_t width, std::uint32_t height, const WICPixelFormatGUID& format, const void* pixels)
    {
        // Both formats take four bytes a pixel. CopyPixels relies on that with its fixed factor 4,
        // so a format of another size needs a change there too.
        if (format != GUID_WICPixelFormat32bppBGRA && format != GUID_WICPixelFormat32bppGrayFloat)
            return E_UNEXPECTED;
        width_ = width;
        height_ = height;
        format_ = format;
        pixels_ = static_cast<const std::uint8_t*>(pixels);
        return S_OK;
    }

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
        *format = format_;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override
    {
        if (!x || !y)
            return E_INVALIDARG;
        *x = *y = 96.0;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return S_OK; }
    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override
    {
        const WICRect r = rect ? *rect : WICRect{0, 0, std::int32_t(width_), std::int32_t(height_)};
        // The sums are formed in 64 bits: X = 1 with Width = 2147483647 would overflow 32 bits and
        // could slip past the comparison.
        if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || std::int64_t(r.X) + r.Width > std::int64_t(width_) ||
            std::int64_t(r.Y) + r.Height > std::int64_t(height_))
            return E_INVALIDARG;
        const std::uint64_t rowBytes = 4ull * std::uint32_t(r.Width);
        if (stride < rowBytes)
            return E_INVALIDARG;
        // The last row ends (height - 1) strides and one row in.
        if (r.Height > 0 && std::uint64_t(r.Height - 1) * stride + rowBytes > bufferSize)
            return E_INVALIDARG;
        if (r.Height > 0 && rowBytes > 0 && !buffer)
            return E_INVALIDARG;
        // Source rows lie width_ pixels apart, target rows stride bytes apart. In an image 10
        // pixels wide, a rectangle at X = 3, Y = 2 starts at byte (2 * 10 + 3) * 4 = 92.
        for (std::int32_t row = 0; row < r.Height; ++row)
            std::memcpy(buffer + std::uint64_t(row) * stride,
                        pixels_ + (std::uint64_t(r.Y + row) * width_ + std::uint32_t(r.X)) * 4, rowBytes);
        return S_OK;
    }

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    WICPixelFormatGUID format_{};
    const std::uint8_t* pixels_ = nullptr;
};

} // namespace

HRESULT createMemoryBitmapSource(IWICBitmapSource** out, std::uint32_t width, std::uint32_t height,
                                 const WICPixelFormatGUID& format, const void* pixels)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The out pointer is already null here, so a refused call leaves no stale pointer behind.
    if (!pixels && width && height)
        return E_INVALIDARG;
    return createObject<IWICBitmapSource, MemoryBitmapSource>(out, width, height, format, pixels);
}

} // namespace vm
