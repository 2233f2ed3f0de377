// Feeds arbitrary bytes to the metadata readers as a JPEG, as a TIFF and as
// an XMP packet, and runs every query the image input makes.
#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/metadata/metadata_query_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

const char16_t* const kPaths[] = {
    u"/app1/ifd/{ushort=271}",       u"/app1/ifd/{ushort=272}",       u"/app1/ifd/{ushort=274}",
    u"/app1/ifd/exif/{ushort=37386}", u"/app1/ifd/exif/{ushort=36867}", u"/app1/ifd/exif/{ushort=41989}",
    u"/app1/ifd/{ushort=34853}/{ushort=2}", u"/app1/ifd/gps/{ushort=6}", u"/app1/ifd/exif/exif/gps/exif",
    u"/ifd/{ushort=271}",            u"/ifd/exif/{ushort=37386}",     u"/ifd/gps/{ushort=4}",
    u"/xmp/exif:GPSLatitude",        u"/xmp/tiff:Make",               u"/xmp/exif:Flash/rdf:Description/a",
};

void queryAll(IWICMetadataQueryReader* reader)
{
    for (const char16_t* path : kPaths) {
        PROPVARIANT value;
        PropVariantInit(&value);
        reader->GetMetadataByName(path, &value);
        PropVariantClear(&value);
    }
}

// S_FALSE (no reader) for bytes that are neither a JPEG nor a TIFF.
void queryImage(const std::uint8_t* data, std::size_t size)
{
    vm::Holder<IWICMetadataQueryReader> reader;
    if (SUCCEEDED(vm::imaging::createImageMetadataReader(data, size, reader.put())) && reader)
        queryAll(reader.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // As it comes (a TIFF or an XMP packet), and behind a JPEG EXIF header.
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    const std::size_t length = size + 8 > 0xFFFF ? 0xFFFF : size + 8;
    jpeg[4] = std::uint8_t(length >> 8);
    jpeg[5] = std::uint8_t(length);
    jpeg.insert(jpeg.end(), data, data + size);
    queryImage(jpeg.data(), jpeg.size());
    queryImage(data, size);
    vm::Holder<IWICMetadataQueryReader> tiff;
    if (SUCCEEDED(vm::imaging::createTiffMetadataReader(data, size, tiff.put())))
        queryAll(tiff.get());
    vm::Holder<IWICMetadataQueryReader> xmp;
    if (SUCCEEDED(vm::imaging::createXmpPacketReader(data, size, xmp.put())))
        queryAll(xmp.get());
    return 0;
}
