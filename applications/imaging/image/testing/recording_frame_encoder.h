// An encoder whose one frame records the pixel format it is offered, the
// rows written and the commits, and can answer another format or fail its
// commits; its options record what is written into them.
#pragma once

#include "applications/imaging/codecs/wic_interfaces.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vm::testing {

// Stands in for a frame's option bag. Write is the only call that succeeds; reading, counting or
// loading options answers E_NOTIMPL, so code under test cannot depend on options it did not set
// itself.
class RecordingOptions final : public ComObject<RecordingOptions, IPropertyBag2> {
public:
    HRESULT Read(std::uint32_t, PROPBAG2*, IErrorLog*, VARIANT*, HRESULT*) override { return E_NOTIMPL; }
    HRESULT Write(std::uint32_t count, PROPBAG2* properties, VARIANT* values) override
    {
        // The name is copied into a string of its own, so an entry outlives the caller's property
        // array. The float member is read whatever the type says, so an entry's value means
        // something only when its type is VT_R4.
        for (std::uint32_t i = 0; i < count; ++i)
            written.push_back({std::u16string(properties[i].pstrName), values[i].vt, values[i].fltVal});
        return S_OK;
    }
    HRESULT CountProperties(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetPropertyInfo(std::uint32_t, std::uint32_t, PROPBAG2*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT LoadObject(const char16_t*, std::uint32_t, IUnknown*, IErrorLog*) override { return E_NOTIMPL; }

    struct Entry {
        std::u16string name;
        VARTYPE type;
        float value;
    };
    // Entries stay in the order written, across several Write calls; nothing clears them.
    std::vector<Entry> written;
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
        // The format is both input and output, so the offer has to be saved before the answer
        // overwrites it. With no answer set, the caller gets its own format back, which means the
        // offer was accepted.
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
        // The call is recorded before its size is checked, so a refused write still appears here
        // but adds nothing to `bytes`. The size must match exactly: 2 lines of stride 12 need 24
        // bytes. The product is taken in 64 bits so that it cannot wrap into a false match.
        writes.push_back({lineCount, stride});
        if (std::uint64_t(stride) * lineCount != bufferSize)
            return E_INVALIDARG;
        bytes.insert(bytes.end(), pixels, pixels + bufferSize);
        return S_OK;
    }
    HRESULT WriteSource(IWICBitmapSource*, WICRect*) override { return E_NOTIMPL; }
    HRESULT Commit() override
    {
        // Counted before the result is returned, so a commit made to fail through `commitResult`
        // is counted too.
        ++commits;
        return commitResult;
    }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

    std::uint32_t width = 0, height = 0;
    GUID offered{};
    // Not owned: the GUID pointed to must live as long as the frame may be offered a format.
    const GUID* answer = nullptr; // the format the frame answers instead
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes; // line count, stride
    std::vector<std::uint8_t> bytes;
    int commits = 0;
    HRESULT commitResult = S_OK;
};

class RecordingEncoder final : public ComObject<RecordingEncoder, IWICBitmapEncoder> {
public:
    // Must succeed before frame(), options() or CreateNewFrame is used, since it creates the two
    // objects they reach through the holders.
    HRESULT init()
    {
        VM_RETURN_IF_FAILED((createObject<IWICBitmapFrameEncode, RecordingFrame>(frameHolder.put())));
        return createObject<IPropertyBag2, RecordingOptions>(optionsHolder.put());
    }
    // The downcast holds because init() puts nothing but a RecordingFrame into this holder. The
    // holder keeps the object alive, so a test can still read the records after the code under
    // test has released the frame.
    RecordingFrame& frame() { return *static_cast<RecordingFrame*>(frameHolder.get()); }
    RecordingOptions& options() { return *static_cast<RecordingOptions*>(optionsHolder.get()); }

    HRESULT Initialize(IStream*, WICBitmapEncoderCacheOption) override { return S_OK; }
    HRESULT GetContainerFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetEncoderInfo(IWICBitmapEncoderInfo**) override { return E_NOTIMPL; }
    HRESULT SetColorContexts(std::uint32_t, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT SetPreview(IWICBitmapSource*) override { return E_NOTIMPL; }
    // The frame's options are handed out only when `handsOptions` is set.
    HRESULT CreateNewFrame(IWICBitmapFrameEncode** out, IPropertyBag2** options) override
    {
        // Without options the caller's pointer is set to null, so it never keeps an old value.
        // Each call hands out the same frame, so the records of several frames would run together.
        if (handsOptions) {
            VM_RETURN_IF_FAILED(optionsHolder.copyTo(options));
        } else if (options) {
            *options = nullptr;
        }
        return frameHolder.copyTo(out);
    }
    HRESULT Commit() override
    {
        ++commits;
        return commitResult;
    }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

    Holder<IWICBitmapFrameEncode> frameHolder;
    Holder<IPropertyBag2> optionsHolder;
    bool handsOptions = false;
    // Separate from the frame's own count and result, so a test can fail either commit alone and
    // see which ones were reached.
    int commits = 0;
    HRESULT commitResult = S_OK;
};

} // namespace vm::testing
