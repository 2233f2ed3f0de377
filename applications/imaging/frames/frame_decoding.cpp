/*
 * Gets frame 0 out of a WIC decoder, or out of an image embedded in a stream, and brings a bitmap
 * source to a wanted pixel format. decodeFirstFrame builds a decoder over the stream and ends in
 * openFirstFrame; convertToPixelFormat goes on to createFormatConverterFor when the formats
 * differ. Every function nulls its output before the first step that can fail and fills it only on
 * success.
 */
#include "applications/imaging/frames/frame_decoding.h"

#include "applications/core/base/object_model.h"
#include "libraries/devodedozovore/include/devodedozovore.h"

#include <cstdint>

using Orvanta::DevodEdozoVore::CreateImagingFactory;

namespace vm {

// Some decoders refuse the first request for a frame after a lazy start.
HRESULT openFirstFrame(IWICBitmapDecoder* decoder, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!decoder)
        return E_INVALIDARG;
    Holder<IWICBitmapFrameDecode> frame;
    HRESULT hr = decoder->GetFrame(0, frame.put());
    // E_INVALIDARG alone earns a second request; another failure is returned at once, and the
    // second answer is final.
    if (hr == E_INVALIDARG)
        hr = decoder->GetFrame(0, frame.put());
    VM_RETURN_IF_FAILED(hr);
    if (!frame)
        return E_FAIL;
    *out = frame.detach();
    return S_OK;
}

HRESULT decodeFirstFrame(IWICImagingFactory* factory, IStream* stream, const GUID* vendor, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!factory || !stream)
        return E_INVALIDARG;
    std::uint64_t position = 0;
    // Moving by zero from the current position leaves the stream where it is and just reports the
    // offset.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_CUR, &position));
    Holder<IWICStream> region;
    VM_RETURN_IF_FAILED(factory->CreateStream(region.put()));
    if (!region)
        return E_FAIL;
    // The length is an upper bound, 2^48 - 1 bytes, since the image's real size is not known here.
    VM_RETURN_IF_FAILED(region->InitializeFromIStreamRegion(stream, position, 0xFFFFFFFFFFFFull));
    Holder<IWICBitmapDecoder> decoder;
    VM_RETURN_IF_FAILED(
        factory->CreateDecoderFromStream(region.get(), vendor, WICDecodeMetadataCacheOnDemand, decoder.put()));
    if (!decoder)
        return E_FAIL;
    return openFirstFrame(decoder.get(), out);
}

HRESULT convertToPixelFormat(const GUID& pixelFormat, IWICBitmapSource* source, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source)
        return E_INVALIDARG;
    GUID current;
    VM_RETURN_IF_FAILED(source->GetPixelFormat(&current));
    if (current == pixelFormat) {
        // The caller releases the result the same way whether it is a new converter or the source
        // itself, so the shared pointer needs its own reference.
        source->AddRef();
        *out = source;
        return S_OK;
    }
    return createFormatConverterFor(source, pixelFormat, out);
}

HRESULT createFormatConverterFor(IWICBitmapSource* source, const GUID& pixelFormat, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IWICImagingFactory> factory;
    VM_RETURN_IF_FAILED(CreateImagingFactory(factory.put()));
    Holder<IWICFormatConverter> converter;
    VM_RETURN_IF_FAILED(factory->CreateFormatConverter(converter.put()));
    if (!converter)
        return E_FAIL;
    // Initialize only links the converter to its source; pixels are converted when they are copied
    // out.
    VM_RETURN_IF_FAILED(
        converter->Initialize(source, pixelFormat, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom));
    *out = converter.detach();
    return S_OK;
}

} // namespace vm
