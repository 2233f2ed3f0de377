// Any bytes through the OpenEXR decoder: creation, format choice and the
// whole frame's pixels. Nothing may crash, hang or allocate without bound.
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/codecs/codec_support.h"
#include "libraries/devodedozovore/exr_codec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::imaging::setDecodeByteLimit(std::uint64_t(64) << 20);
    vm::Holder<IStream> stream;
    std::uint32_t put = 0;
    if (size > 0xFFFFFFFFu || FAILED(vm::createMemoryStream(stream.put(), std::uint32_t(size))) ||
        (size && FAILED(stream->Write(data, std::uint32_t(size), &put))) ||
        FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr)))
        return 0;
    vm::Holder<IWICBitmapDecoder> decoder;
    if (FAILED(vm::exr::createExrDecoderOnStream(stream.get(), decoder.put())))
        return 0;
    vm::Holder<IWICBitmapFrameDecode> frame;
    std::uint32_t width = 0, height = 0;
    GUID format{};
    if (FAILED(decoder->GetFrame(0, frame.put())) || FAILED(frame->GetSize(&width, &height)) ||
        FAILED(frame->GetPixelFormat(&format)))
        return 0;
    // At most a few rows: a sound header may promise a large image.
    const std::uint32_t rows = height < 8 ? height : 8;
    const std::uint64_t stride = std::uint64_t(width) * vm::exr::findExrPixelFormat(format)->bytesPerPixel();
    std::vector<std::uint8_t> pixels(std::size_t(stride * rows));
    const WICRect rect{0, 0, std::int32_t(width), std::int32_t(rows)};
    frame->CopyPixels(&rect, std::uint32_t(stride), std::uint32_t(pixels.size()), pixels.data());
    return 0;
}
