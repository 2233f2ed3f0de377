/*
 * Finds codecs and builds the imaging objects over them, holding no state of its own between
 * calls. Opening a file makes a stream and passes it to the stream path, which compares the
 * leading bytes with the codec table, rewinds, and lets the chosen decoder initialise itself from
 * the same position. Direct requests for a decoder or encoder go by container GUID and skip the
 * content check. Listing the codecs goes through an enumerator that builds its information objects
 * up front and then hands out references to them.
 */
#include "applications/imaging/codecs/factory/imaging_factory.h"

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/codecs/factory/bitmap_codec_objects.h"
#include "applications/imaging/codecs/format_converter.h"
#include "applications/imaging/codecs/wic_stream.h"

namespace vm::imaging {

namespace {

// The codec-information objects of one enumeration, made when it starts.
class ComponentEnumerator final : public ComObject<ComponentEnumerator, IEnumUnknown> {
public:
    ~ComponentEnumerator() override
    {
        // Only the first count_ slots hold references. An init that failed part way has counted
        // just the objects it stored, so those are still released here.
        for (std::uint32_t i = 0; i < count_; ++i)
            items_[i]->Release();
    }

    // Runs once, before the first Next. A failure from createCodecInfo ends it at once, with the
    // objects made so far left to the destructor.
    HRESULT init(std::uint32_t types)
    {
        std::size_t codecCount = 0;
        const CodecDescription* codecs = codecTable(&codecCount);
        // Decoders come before encoders, each group in table order. With a table of four codecs
        // and both bits set in types, slots 0 to 3 are decoders and 4 to 7 are encoders.
        for (int pass = 0; pass < 2; ++pass) {
            const bool encoder = pass == 1;
            if (!(types & (encoder ? WICEncoder : WICDecoder)))
                continue;
            for (std::size_t i = 0; i < codecCount && count_ < kMaxItems; ++i) {
                IUnknown* info = nullptr;
                VM_RETURN_IF_FAILED(createCodecInfo(codecs[i], encoder, &info));
                // The reference that createCodecInfo returned moves into the array, so no AddRef
                // is needed here.
                items_[count_++] = info;
            }
        }
        return S_OK;
    }

    // Hands out up to count elements from the cursor on. With 8 items and the cursor at 6, a
    // request for 5 yields 2 elements, sets fetched to 2 and returns S_FALSE; a request for 0
    // returns S_OK.
    HRESULT Next(std::uint32_t count, IUnknown** elements, std::uint32_t* fetched) override
    {
        if (!elements)
            return E_INVALIDARG;
        std::uint32_t n = 0;
        while (n < count && next_ < count_) {
            // The caller gets a reference of its own, since the array keeps one for a later pass
            // after Reset.
            items_[next_]->AddRef();
            elements[n++] = items_[next_++];
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(std::uint32_t count) override
    {
        // Comparing with what is left, rather than adding count to the cursor first, keeps a huge
        // count from wrapping. next_ therefore never passes count_.
        const std::uint32_t left = count_ - next_;
        next_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        next_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumUnknown**) override { return E_NOTIMPL; }

private:
    // Room for both passes over a table of up to 16 codecs. The loop in init stops at this bound,
    // so a larger table needs a larger value here.
    static constexpr std::uint32_t kMaxItems = 32;
    IUnknown* items_[kMaxItems] = {};
    std::uint32_t count_ = 0;
    std::uint32_t next_ = 0;
};

// The methods that answer E_NOTIMPL leave their out pointer untouched, so a caller has to test the
// result before looking at it.
class ImagingFactory final : public ComObject<ImagingFactory, IWICImagingFactory> {
public:
    // The access argument is ignored and the file is opened for reading. The local reference to
    // the stream ends on return, which suits a decoder that reads to the end inside Initialize.
    HRESULT CreateDecoderFromFilename(const char16_t* path, const GUID* vendor, std::uint32_t, WICDecodeOptions options,
                                      IWICBitmapDecoder** out) override
    {
        if (!path || !out)
            return E_INVALIDARG;
        *out = nullptr;
        Holder<IWICStream> stream;
        VM_RETURN_IF_FAILED(createWicStream(stream.put()));
        VM_RETURN_IF_FAILED(stream->InitializeFromFilename(path, WIC_GENERIC_READ));
        return CreateDecoderFromStream(stream.get(), vendor, options, out);
    }

    HRESULT CreateDecoderFromStream(IStream* stream, const GUID* vendor, WICDecodeOptions options,
                                    IWICBitmapDecoder** out) override
    {
        if (!stream || !out)
            return E_INVALIDARG;
        *out = nullptr;
        // The image may start in the middle of a stream. From position 100 the probe covers at
        // most bytes 100 to 115, and the decoder must start at 100 again.
        std::uint64_t position = 0;
        VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_CUR, &position));
        std::uint8_t head[16] = {};
        std::uint32_t got = 0;
        const HRESULT read = stream->Read(head, sizeof(head), &got);
        // The position is restored before the result of the read is looked at, so a failed probe
        // also leaves the stream where the caller had it.
        VM_RETURN_IF_FAILED(stream->Seek(std::int64_t(position), STREAM_SEEK_SET, nullptr));
        VM_RETURN_IF_FAILED(read);
        const CodecDescription* chosen = nullptr;
        // The vendor is a preference, not a demand: a GUID that is unknown, or whose codec does
        // not match the bytes, falls through to the search of the whole table.
        if (vendor) {
            const CodecDescription* preferred = findCodec(*vendor);
            if (preferred && preferred->matches(head, got))
                chosen = preferred;
        }
        std::size_t count = 0;
        const CodecDescription* codecs = codecTable(&count);
        // The first match wins, so table order decides if two codecs accept the same bytes. The
        // loop does not run when the preferred codec was taken.
        for (std::size_t i = 0; !chosen && i < count; ++i)
            if (codecs[i].matches(head, got))
                chosen = &codecs[i];
        if (!chosen)
            return WINCODEC_ERR_COMPONENTNOTFOUND;
        // The decoder reaches the caller only after Initialize succeeds; on failure the out
        // pointer stays null.
        Holder<IWICBitmapDecoder> decoder;
        VM_RETURN_IF_FAILED(createCodecDecoder(*chosen, decoder.put()));
        VM_RETURN_IF_FAILED(decoder->Initialize(stream, options));
        *out = decoder.detach();
        return S_OK;
    }

    HRESULT CreateDecoderFromFileHandle(std::uintptr_t, const GUID*, WICDecodeOptions, IWICBitmapDecoder**) override
    {
        return E_NOTIMPL;
    }
    HRESULT CreateComponentInfo(const CLSID&, IWICComponentInfo** out) override
    {
        if (out)
            *out = nullptr;
        return WINCODEC_ERR_COMPONENTNOTFOUND;
    }
    // The decoder comes back uninitialised, and the caller has to call Initialize with a stream.
    // The vendor argument plays no part, as in CreateEncoder.
    HRESULT CreateDecoder(const GUID& container, const GUID*, IWICBitmapDecoder** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        const CodecDescription* codec = findCodec(container);
        return codec ? createCodecDecoder(*codec, out) : WINCODEC_ERR_COMPONENTNOTFOUND;
    }
    HRESULT CreateEncoder(const GUID& container, const GUID*, IWICBitmapEncoder** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        const CodecDescription* codec = findCodec(container);
        return codec ? createCodecEncoder(*codec, out) : WINCODEC_ERR_COMPONENTNOTFOUND;
    }
    HRESULT CreatePalette(IWICPalette**) override { return E_NOTIMPL; }
    HRESULT CreateFormatConverter(IWICFormatConverter** out) override { return createFormatConverter(out); }
    HRESULT CreateBitmapScaler(IWICBitmapScaler** out) override { return createBitmapScaler(out); }
    HRESULT CreateBitmapClipper(IWICBitmapClipper**) override { return E_NOTIMPL; }
    HRESULT CreateBitmapFlipRotator(IWICBitmapFlipRotator**) override { return E_NOTIMPL; }
    HRESULT CreateStream(IWICStream** out) override { return createWicStream(out); }
    HRESULT CreateColorContext(IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT CreateColorTransformer(IWICColorTransform**) override { return E_NOTIMPL; }
    HRESULT CreateBitmap(std::uint32_t, std::uint32_t, REFWICPixelFormatGUID, WICBitmapCreateCacheOption,
                         IWICBitmap**) override
    {
        return E_NOTIMPL;
    }
    HRESULT CreateBitmapFromSource(IWICBitmapSource*, WICBitmapCreateCacheOption, IWICBitmap**) override
    {
        return E_NOTIMPL;
    }
    HRESULT CreateBitmapFromSourceRect(IWICBitmapSource*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                       IWICBitmap**) override
    {
        return E_NOTIMPL;
    }
    HRESULT CreateBitmapFromMemory(std::uint32_t, std::uint32_t, REFWICPixelFormatGUID, std::uint32_t, std::uint32_t,
                                   std::uint8_t*, IWICBitmap**) override
    {
        return E_NOTIMPL;
    }
    HRESULT CreateBitmapFromHBITMAP(WicHandle, WicHandle, WICBitmapAlphaChannelOption, IWICBitmap**) override
    {
        return E_NOTIMPL;
    }
    HRESULT CreateBitmapFromHICON(WicHandle, IWICBitmap**) override { return E_NOTIMPL; }
    // The types bits choose decoders, encoders or both; with neither bit set the enumerator is
    // empty. The options argument is ignored.
    HRESULT CreateComponentEnumerator(std::uint32_t types, std::uint32_t, IEnumUnknown** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        return createObject<IEnumUnknown, ComponentEnumerator>(out, types);
    }
    HRESULT CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder*, IWICFastMetadataEncoder**) override
    {
        return E_NOTIMPL;
    }
    HRESULT CreateFastMetadataEncoderFromFrameDecode(IWICBitmapFrameDecode*, IWICFastMetadataEncoder**) override
    {
        return E_NOTIMPL;
    }
    HRESULT CreateQueryWriter(const GUID&, const GUID*, IWICMetadataQueryWriter**) override { return E_NOTIMPL; }
    HRESULT CreateQueryWriterFromReader(IWICMetadataQueryReader*, const GUID*, IWICMetadataQueryWriter**) override
    {
        return E_NOTIMPL;
    }
};

} // namespace

// The caller owns the one reference returned. A null out gives E_POINTER here, while the factory's
// own methods answer E_INVALIDARG.
HRESULT createPlatformImagingFactory(IWICImagingFactory** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IWICImagingFactory, ImagingFactory>(out);
}

} // namespace vm::imaging
