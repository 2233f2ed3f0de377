// Feeds arbitrary bytes to the metadata cache's readers: as a folder file
// ("ovmeta.db"), whose blobs are then restored as image entries, and as an
// image entry directly.
#include "applications/core/base/object_model.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/input/image_entry.h"
#include "applications/imaging/input/metadata_cache.h"

#include <cstddef>
#include <cstdint>

namespace {

ICoordinateSystemTable* table()
{
    static ICoordinateSystemTable* shared = [] {
        ICoordinateSystemTable* created = nullptr;
        CreateCoordinateSystemTable(&created);
        return created;
    }();
    return shared;
}

void restore(const std::uint8_t* data, std::uint64_t size)
{
    vm::ImageMetadata image;
    vm::restoreImageEntry(image, data, size, 0, table(), nullptr);
    vm::restoreImageEntry(image, data, size, vm::kOpenXmpFirst, nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    restore(data, size);
    IStream* stream = nullptr;
    if (FAILED(vm::createMemoryStream(&stream, std::uint32_t(size))))
        return 0;
    std::uint32_t written = 0;
    stream->Write(data, std::uint32_t(size), &written);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    vm::Holder<vm::IFolderMetadata> folder;
    if (SUCCEEDED(vm::readFolderMetadata(folder.put(), stream))) {
        // Names are not known here; the blob under the empty name and one
        // common name are enough to reach the entry reader.
        for (const char16_t* name : {u"", u"a.jpg"}) {
            vm::Holder<vm::IMetadataBlob> blob;
            std::uint64_t blobSize = 0;
            const std::uint8_t* bytes = nullptr;
            if (SUCCEEDED(folder->get(name, blob.put())) && SUCCEEDED(blob->getData(&blobSize, &bytes)))
                restore(bytes, blobSize);
        }
    }
    return 0;
}
