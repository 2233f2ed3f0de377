#include "applications/texturing/charts/texture_image_ops.h"

#include "applications/core/base/object_model.h"

#include <cstring>

namespace vm {

void averageRgba2x2(std::uint32_t width, std::uint32_t height, const std::uint32_t* source, std::uint32_t* destination)
{
    const std::uint32_t w = width / 2, h = height / 2;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t* top = source + std::uint64_t(2 * y) * width + 2 * x;
            const std::uint32_t* bottom = top + width;
            const std::uint32_t p[4] = {top[0], top[1], bottom[0], bottom[1]};
            std::uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                std::uint32_t sum = 0;
                for (std::uint32_t q : p)
                    sum += (q >> shift) & 0xFFu;
                out |= (sum / 4) << shift;
            }
            destination[std::uint64_t(y) * w + x] = out;
        }
}

void transformBoxAffine(const double transform[12], float box[6])
{
    float m[12];
    for (int k = 0; k < 12; ++k)
        m[k] = static_cast<float>(transform[k]);
    float corners[8][3];
    for (int c = 0; c < 8; ++c) {
        const float x = box[(c & 1) ? 3 : 0], y = box[(c & 2) ? 4 : 1], z = box[(c & 4) ? 5 : 2];
        for (int r = 0; r < 3; ++r)
            corners[c][r] = m[3 * r] * x + m[3 * r + 1] * y + m[3 * r + 2] * z + m[9 + r];
    }
    for (int k = 0; k < 3; ++k) {
        box[k] = 3.4028235e38f;
        box[3 + k] = -3.4028235e38f;
    }
    for (const auto& c : corners)
        for (int k = 0; k < 3; ++k) {
            box[k] = c[k] < box[k] ? c[k] : box[k];
            box[3 + k] = c[k] > box[3 + k] ? c[k] : box[3 + k];
        }
}

namespace {

class MemoryPixelSource final : public ComObject<MemoryPixelSource, IWICBitmapSource> {
public:
    HRESULT init(std::uint32_t width, std::uint32_t height, const GUID& format, const std::uint32_t* pixels)
    {
        if (format != GUID_WICPixelFormat32bppBGRA && format != GUID_WICPixelFormat32bppGrayFloat)
            return E_UNEXPECTED;
        width_ = width;
        height_ = height;
        format_ = format;
        pixels_ = reinterpret_cast<const std::uint8_t*>(pixels);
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
        for (std::int32_t row = 0; row < r.Height; ++row)
            std::memcpy(buffer + std::uint64_t(row) * stride,
                        pixels_ + (std::uint64_t(r.Y + row) * width_ + std::uint32_t(r.X)) * 4, rowBytes);
        return S_OK;
    }

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    GUID format_{};
    const std::uint8_t* pixels_ = nullptr;
};

} // namespace

HRESULT createMemoryPixelSource(IWICBitmapSource** out, std::uint32_t width, std::uint32_t height, const GUID& format,
                                const std::uint32_t* pixels)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!pixels && width && height)
        return E_INVALIDARG;
    return createObject<IWICBitmapSource, MemoryPixelSource>(out, width, height, format, pixels);
}

} // namespace vm
