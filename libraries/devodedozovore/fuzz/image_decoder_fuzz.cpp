// Feeds arbitrary bytes to every decoder through the factory's content
// detection, then pulls the frame's pixels through a converter and a
// scaler so that decoded sizes and formats reach the code that trusts them.
#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/codec_support.h"
#include "libraries/devodedozovore/include/devodedozovore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using Orvanta::DevodEdozoVore::CreateImagingFactory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using vm::Holder;
    vm::imaging::setDecodeByteLimit(64u << 20);
    Holder<IWICImagingFactory> factory;
    if (FAILED(CreateImagingFactory(factory.put())))
        return 0;
    Holder<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(const_cast<std::uint8_t*>(data), std::uint32_t(size))))
        return 0;
    Holder<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put())))
        return 0;
    Holder<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.put())))
        return 0;
    Holder<IWICBitmapScaler> scaler;
    if (FAILED(factory->CreateBitmapScaler(scaler.put())) ||
        FAILED(scaler->Initialize(frame.get(), 7, 5, WICBitmapInterpolationModeCubic)))
        return 0;
    Holder<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return 0;
    std::uint8_t pixels[7 * 5 * 4];
    converter->CopyPixels(nullptr, 7 * 4, sizeof(pixels), pixels);
    return 0;
}
