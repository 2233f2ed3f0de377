// The disk cache's index file "index.ovdb": which key owns which numbered
// entry file of the folder, with the counters that name the next file.
// Little-endian: "TBDB", version 1, access counter, file counter, index
// tag, a 64-bit entry count, then per entry a 32-bit unit count, the key's
// UTF-16 units, the entry's last use and its file number.
#pragma once

#include "applications/core/containers/hash_table.h"
#include "platform/stream.h"

#include <cstdint>
#include <vector>

namespace vm {

struct DiskCacheEntry {
    std::uint32_t lastUse = 0;
    std::uint32_t fileNumber = 0;
};

using DiskCacheEntryMap = NameMap<DiskCacheEntry>;

struct DiskCacheIndexHeader {
    std::uint32_t accessCounter = 0;
    std::uint32_t fileCounter = 0;
    std::uint32_t indexTag = 0;
};

inline constexpr std::uint32_t kDiskCacheIndexVersion = 1;
// Keys, like the file names built from them, fit 260 units with the
// terminator.
inline constexpr std::uint32_t kDiskCacheMaxKeyChars = 259;
// The smallest stored entry: a count, one unit and the two numbers (the
// file's own bound is the looser 16 bytes per announced entry).
inline constexpr std::uint64_t kDiskCacheMinEntryBytes = 16;

// Reads a whole index from the stream's current position. E_INVALIDARG for
// a wrong tag or version, an entry count the stream cannot hold, a key that
// is empty, too long or listed twice; E_FAIL for a short read; the stream's
// own errors. `entries` is only filled when the whole index was read: on
// any failure it is left empty, so no key of a broken index survives next
// to counters that start again.
HRESULT readDiskCacheIndex(IStream* stream, DiskCacheIndexHeader* header, DiskCacheEntryMap& entries);

// The bytes of an index holding `entries` under `header`.
HRESULT serializeDiskCacheIndex(const DiskCacheIndexHeader& header, const DiskCacheEntryMap& entries,
                                std::vector<std::uint8_t>& bytes);

} // namespace vm
