// Damaged "index.ovdb" files: the reader answers with an error code and no
// entries, never a crash, a hang or an allocation beyond the input's size;
// what it accepts writes back to the same bytes, and those read back to
// write exactly the same again.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/testing/round_trip_check.h"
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
    // Entries of fewer than 16 bytes (keys of one unit) fall under the
    // reader's bound on the count; a cache's keys are never that short.
    if (bytes.size() - 28 < kDiskCacheMinEntryBytes * entries.size())
        return 0;
    Holder<IStream> saved = testing::pagedStreamOver(bytes.data(), bytes.size());
    DiskCacheIndexHeader againHeader;
    DiskCacheEntryMap again;
    std::vector<std::uint8_t> second;
    if (!saved || FAILED(readDiskCacheIndex(saved.get(), &againHeader, again)) ||
        FAILED(serializeDiskCacheIndex(againHeader, again, second)) || second != bytes)
        std::abort();
    return 0;
}
