// Feeds arbitrary bytes to the image input's readers: as an image file
// through the EXIF directory and embedded XMP readers, as a sidecar through
// the XMP query reader, and as a feature-array block.
#include "applications/core/base/object_model.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/input/feature_array.h"
#include "applications/imaging/input/image_metadata.h"
#include "applications/imaging/input/xmp_query_reader.h"

#include <cstddef>
#include <cstdint>

// Result codes steer which reader runs next but are not reported: a rejected input is a normal
// outcome, and 0 tells libFuzzer to carry on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using vm::Holder;
    Holder<IWICMetadataQueryReader> file;
    if (SUCCEEDED(vm::imaging::createImageMetadataReader(data, size, file.put())) && file) {
        vm::ImageMetadata image;
        // No frame is decoded here, so the size an opened image would have is set by hand.
        image.width = 4000;
        image.height = 3000;
        vm::readExifDirectory(image, file.get(), nullptr, nullptr);
        PROPVARIANT xmp;
        PropVariantInit(&xmp);
        // The variant is a union, so its type must be checked before punkVal is used as a pointer.
        if (SUCCEEDED(file->GetMetadataByName(u"/xmp", &xmp)) && xmp.vt == VT_UNKNOWN) {
            Holder<IWICMetadataQueryReader> packet;
            if (SUCCEEDED(xmp.punkVal->QueryInterface(IWICMetadataQueryReader::IID_,
                                                      reinterpret_cast<void**>(packet.put())))) {
                vm::readXmpCamera(image, packet.get());
                vm::readXmpFocal(image, packet.get(), nullptr);
                vm::readXmpGps(image, packet.get(), nullptr);
            }
        }
        // Also reached when the query failed; PropVariantInit left the variant empty, so clearing
        // it then does nothing.
        PropVariantClear(&xmp);
    }

    IStream* stream = nullptr;
    if (SUCCEEDED(vm::createMemoryStream(&stream, std::uint32_t(size)))) {
        std::uint32_t written = 0;
        stream->Write(data, std::uint32_t(size), &written);
        stream->Seek(0, STREAM_SEEK_SET, nullptr);
        // The XMP reader takes over one reference; the other keeps the stream alive for the array
        // read below.
        stream->AddRef();
        Holder<IWICMetadataQueryReader> sidecar;
        if (SUCCEEDED(vm::createXmpQueryReader(sidecar.put(), stream))) {
            vm::ImageMetadata image;
            vm::readXmpCamera(image, sidecar.get());
            vm::readXmpFocal(image, sidecar.get(), nullptr);
            vm::applyXmpReader(image, nullptr, sidecar.get(), nullptr);
        }
        // The XMP reader has moved the position, and loadFeatureArray expects the block's tag at
        // byte 0.
        stream->Seek(0, STREAM_SEEK_SET, nullptr);
        Holder<vm::IFeatureArray> array;
        vm::loadFeatureArray(array.put(), stream);
        stream->Release();
    }
    return 0;
}
