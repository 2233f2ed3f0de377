// A bitmap source over pixels held in memory, for tests of code that reads
// sources row by row. It records every copy request (first row, row count),
// checks each against the image, and can be told to fail its format query or
// a chosen copy request.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/wic_interfaces.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vm::testing {

class MemoryBitmapSource final : public ComObject<MemoryBitmapSource, IWICBitmapSource> {
public:
    HRESULT init(const GUID& pixelFormat, std::uint32_t w, std::uint32_t h, std::uint32_t bytesPerPixel,
                 std::vector<std::uint8_t> data)
    {
        format = pixelFormat;
        width = w;
        height = h;
        bpp = bytesPerPixel;
        pixels = std::move(data);
        return pixels.size() == std::size_t(w) * h * bytesPerPixel ? S_OK : E_INVALIDARG;
    }

    HRESULT GetSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* out) override
    {
        if (FAILED(formatFailure))
            return formatFailure;
        *out = format;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override
    {
        *x = *y = 96.0;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t size, std::uint8_t* out) override
    {
        const WICRect r = rect ? *rect : WICRect{0, 0, std::int32_t(width), std::int32_t(height)};
        if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || std::uint32_t(r.X + r.Width) > width ||
            std::uint32_t(r.Y + r.Height) > height || std::uint64_t(stride) < std::uint64_t(r.Width) * bpp ||
            std::uint64_t(size) < std::uint64_t(stride) * (r.Height - 1) + std::uint64_t(r.Width) * bpp)
            return E_INVALIDARG;
        requests.push_back({r.Y, r.Height});
        if (failRequest >= 0 && int(requests.size()) - 1 == failRequest)
            return E_FAIL;
        for (std::int32_t y = 0; y < r.Height; ++y)
            std::memcpy(out + std::size_t(y) * stride,
                        pixels.data() + (std::size_t(r.Y + y) * width + std::size_t(r.X)) * bpp,
                        std::size_t(r.Width) * bpp);
        return S_OK;
    }

    // Every source row read so far, once per read.
    std::vector<int> rowsRead() const
    {
        std::vector<int> rows;
        for (const auto& [first, count] : requests)
            for (int i = 0; i < count; ++i)
                rows.push_back(first + i);
        return rows;
    }

    GUID format{};
    std::uint32_t width = 0, height = 0, bpp = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::pair<int, int>> requests;
    HRESULT formatFailure = S_OK;
    int failRequest = -1; // index of the copy request to fail, -1 for none
};

} // namespace vm::testing
