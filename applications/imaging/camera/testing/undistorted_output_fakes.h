// Stand-ins for tests of what reads undistorted sources and writes them:
// a spy that forwards to a real source and records every row request (and
// can fail a chosen one), and an encoder whose one frame records the rows
// written and can change the pixel format it is offered.
#pragma once

#include "applications/imaging/camera/undistorted_bitmap_source.h"
#include "applications/imaging/codecs/wic_interfaces.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vm::testing {

class SpyUndistortedSource final : public ComObject<SpyUndistortedSource, IUndistortedBitmapSource> {
public:
    HRESULT init(IUndistortedBitmapSource* inner)
    {
        target.retain(inner);
        return inner ? S_OK : E_INVALIDARG;
    }
    GUID GetPixelFormat() override { return target->GetPixelFormat(); }
    void SetScale(double scale) override { target->SetScale(scale); }
    void SetCutOut(double cutOut) override { target->SetCutOut(cutOut); }
    void SetMaxPixels(std::uint32_t maxPixels) override { target->SetMaxPixels(maxPixels); }
    void SetOutputSize(std::uint32_t width, std::uint32_t height) override { target->SetOutputSize(width, height); }
    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override { return target->GetSize(width, height); }
    HRESULT GetWindowMatrix(double* matrix) override { return target->GetWindowMatrix(matrix); }
    HRESULT CopyRows(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer, const std::uint8_t* back) override
    {
        requests.push_back({first, count});
        if (failRequest >= 0 && int(requests.size()) - 1 == failRequest)
            return failure;
        return target->CopyRows(first, count, buffer, back);
    }

    Holder<IUndistortedBitmapSource> target;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> requests; // first row, count
    int failRequest = -1;
    HRESULT failure = E_FAIL;
};

class RecordingFrame final : public ComObject<RecordingFrame, IWICBitmapFrameEncode> {
public:
    HRESULT Initialize(IPropertyBag2*) override { return S_OK; }
    HRESULT SetSize(std::uint32_t w, std::uint32_t h) override
    {
        width = w;
        height = h;
        return S_OK;
    }
    HRESULT SetResolution(double, double) override { return S_OK; }
    HRESULT SetPixelFormat(WICPixelFormatGUID* format) override
    {
        offered = *format;
        if (answer)
            *format = *answer;
        return S_OK;
    }
    HRESULT SetColorContexts(std::uint32_t, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT WritePixels(std::uint32_t lineCount, std::uint32_t stride, std::uint32_t bufferSize,
                        std::uint8_t* pixels) override
    {
        writes.push_back({lineCount, stride});
        if (std::uint64_t(stride) * lineCount != bufferSize)
            return E_INVALIDARG;
        bytes.insert(bytes.end(), pixels, pixels + bufferSize);
        return S_OK;
    }
    HRESULT WriteSource(IWICBitmapSource*, WICRect*) override { return E_NOTIMPL; }
    HRESULT Commit() override
    {
        ++commits;
        return S_OK;
    }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

    std::uint32_t width = 0, height = 0;
    GUID offered{};
    const GUID* answer = nullptr; // the format the frame answers instead
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes; // line count, stride
    std::vector<std::uint8_t> bytes;
    int commits = 0;
};

class RecordingEncoder final : public ComObject<RecordingEncoder, IWICBitmapEncoder> {
public:
    HRESULT init() { return createObject<IWICBitmapFrameEncode, RecordingFrame>(frameHolder.put()); }
    RecordingFrame& frame() { return *static_cast<RecordingFrame*>(frameHolder.get()); }

    HRESULT Initialize(IStream*, WICBitmapEncoderCacheOption) override { return S_OK; }
    HRESULT GetContainerFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetEncoderInfo(IWICBitmapEncoderInfo**) override { return E_NOTIMPL; }
    HRESULT SetColorContexts(std::uint32_t, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT SetPreview(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT CreateNewFrame(IWICBitmapFrameEncode** out, IPropertyBag2** options) override
    {
        if (options)
            *options = nullptr;
        return frameHolder.copyTo(out);
    }
    HRESULT Commit() override
    {
        ++commits;
        return S_OK;
    }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

    Holder<IWICBitmapFrameEncode> frameHolder;
    int commits = 0;
};

} // namespace vm::testing
