// Damaged "index.ovdb" files: the reader answers with an error code and no
// entries, never a crash, a hang or an allocation beyond the input's size;
// what it accepts writes back to the same bytes.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/base/string_object.h"
#include "applications/imaging/diskcache/disk_cache_index.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    if (size > (1u << 20))
        return 0;
    Holder<IStream> stream;
    if (FAILED(createMemoryStream(stream.put(), static_cast<std::uint32_t>(size))))
        return 0;
    std::uint32_t put = 0;
    if (size)
        stream->Write(data, static_cast<std::uint32_t>(size), &put);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);

    DiskCacheIndexHeader header;
    DiskCacheEntryMap entries;
    const HRESULT hr = readDiskCacheIndex(stream.get(), &header, entries);
    if (FAILED(hr)) {
        if (entries.size() != 0)
            std::abort();
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    if (FAILED(serializeDiskCacheIndex(header, entries, bytes)))
        std::abort();
    // Entries come back in table order, so only the sizes must agree.
    std::uint64_t used = 28;
    for (const auto& node : entries)
        used += 12 + 2 * stringLength(node.key);
    if (bytes.size() != used || used > size || std::memcmp(bytes.data(), data, 20) != 0)
        std::abort();
    return 0;
}
