#include "applications/imaging/diskcache/disk_cache_index.h"

#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "platform/little_endian.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint8_t kTag[4] = {'T', 'B', 'D', 'B'};
constexpr std::uint64_t kHeaderBytes = 28;

// Reads through a fixed buffer so that an index of thousands of entries
// costs a few calls to the stream, not three per entry.
class BufferedReader {
public:
    explicit BufferedReader(IStream* stream) : stream_(stream) {}

    HRESULT read(void* out, std::uint32_t size)
    {
        auto* target = static_cast<std::uint8_t*>(out);
        while (size) {
            if (position_ == filled_) {
                std::uint32_t got = 0;
                const HRESULT hr = stream_->Read(buffer_, sizeof buffer_, &got);
                if (FAILED(hr))
                    return hr;
                if (got == 0 || got > sizeof buffer_)
                    return E_FAIL;
                position_ = 0;
                filled_ = got;
            }
            const std::uint32_t take = size < filled_ - position_ ? size : filled_ - position_;
            std::memcpy(target, buffer_ + position_, take);
            position_ += take;
            target += take;
            size -= take;
        }
        return S_OK;
    }

    HRESULT readU32(std::uint32_t* value)
    {
        std::uint8_t b[4];
        const HRESULT hr = read(b, 4);
        if (SUCCEEDED(hr))
            *value = loadLe32(b);
        return hr;
    }

private:
    IStream* stream_;
    std::uint8_t buffer_[1 << 14];
    std::uint32_t position_ = 0;
    std::uint32_t filled_ = 0;
};

struct StoredEntry {
    std::uint64_t keyStart; // in the key pool, terminated there
    DiskCacheEntry entry;
};

// The index holds the entries in the table's walk order, newest first
// within a bucket. Inserting them in that order would turn every bucket
// round, so an index that is read and written again changed each time.
// Into a table grown once to the bucket count that `count` insertions reach,
// they go in last to first, which rebuilds the walk as it was stored.
HRESULT insertInStoredOrder(const GrowableArray<StoredEntry>& stored, const GrowableArray<char16_t>& keys,
                            DiskCacheEntryMap& entries)
{
    const std::uint64_t count = stored.size();
    if (count == 0)
        return S_OK;
    VM_RETURN_IF_FAILED(entries.presize((count - 1) / DiskCacheEntryMap::kMaxLoad + 1));
    for (std::uint64_t i = count; i-- > 0;)
        VM_RETURN_IF_FAILED(entries.insertText(keys.data() + stored[i].keyStart, stored[i].entry));
    return S_OK;
}

HRESULT readEntries(BufferedReader& reader, std::uint64_t count, DiskCacheEntryMap& entries)
{
    char16_t key[kDiskCacheMaxKeyChars + 1];
    // Both arrays grow with what was really read, never with the count.
    GrowableArray<StoredEntry> stored;
    GrowableArray<char16_t> keys;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t chars = 0;
        VM_RETURN_IF_FAILED(reader.readU32(&chars));
        if (chars == 0 || chars > kDiskCacheMaxKeyChars)
            return E_INVALIDARG;
        std::uint8_t units[kDiskCacheMaxKeyChars * 2];
        VM_RETURN_IF_FAILED(reader.read(units, chars * 2));
        for (std::uint32_t c = 0; c < chars; ++c)
            key[c] = static_cast<char16_t>(loadLe16(units + 2 * c));
        key[chars] = 0;
        // A unit 0 inside the key would make it the same text as a shorter
        // key; such an index was not written by the cache.
        for (std::uint32_t c = 0; c < chars; ++c) {
            if (key[c] == 0)
                return E_INVALIDARG;
        }
        StoredEntry entry{keys.size(), {}};
        VM_RETURN_IF_FAILED(reader.readU32(&entry.entry.lastUse));
        VM_RETURN_IF_FAILED(reader.readU32(&entry.entry.fileNumber));
        // Duplicates are found in a table of their own, which also keeps the
        // check linear.
        if (entries.contains(key))
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(entries.insertText(key, DiskCacheEntry{}));
        VM_RETURN_IF_FAILED(keys.append(key, chars + 1));
        VM_RETURN_IF_FAILED(stored.push(entry));
    }
    entries.destroy();
    return insertInStoredOrder(stored, keys, entries);
}

} // namespace

HRESULT readDiskCacheIndex(IStream* stream, DiskCacheIndexHeader* header, DiskCacheEntryMap& entries)
{
    entries.destroy();
    if (!stream || !header)
        return E_INVALIDARG;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    VM_RETURN_IF_FAILED(stream->Seek(0, 1, &start));
    VM_RETURN_IF_FAILED(stream->Seek(0, 2, &end));
    VM_RETURN_IF_FAILED(stream->Seek(static_cast<std::int64_t>(start), 0, nullptr));
    if (end < start || end - start < kHeaderBytes)
        return E_FAIL;

    BufferedReader reader(stream);
    std::uint8_t tag[4];
    VM_RETURN_IF_FAILED(reader.read(tag, 4));
    if (std::memcmp(tag, kTag, 4) != 0)
        return E_INVALIDARG;
    std::uint32_t version = 0;
    VM_RETURN_IF_FAILED(reader.readU32(&version));
    if (version != kDiskCacheIndexVersion)
        return E_INVALIDARG;
    DiskCacheIndexHeader read;
    VM_RETURN_IF_FAILED(reader.readU32(&read.accessCounter));
    VM_RETURN_IF_FAILED(reader.readU32(&read.fileCounter));
    VM_RETURN_IF_FAILED(reader.readU32(&read.indexTag));
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    VM_RETURN_IF_FAILED(reader.readU32(&low));
    VM_RETURN_IF_FAILED(reader.readU32(&high));
    const std::uint64_t count = std::uint64_t(high) << 32 | low;
    if (count > (end - start - kHeaderBytes) / kDiskCacheMinEntryBytes)
        return E_INVALIDARG;

    DiskCacheEntryMap fresh;
    const HRESULT hr = readEntries(reader, count, fresh);
    if (FAILED(hr))
        return hr;
    entries = std::move(fresh);
    *header = read;
    return S_OK;
}

HRESULT serializeDiskCacheIndex(const DiskCacheIndexHeader& header, const DiskCacheEntryMap& entries,
                                std::vector<std::uint8_t>& bytes)
{
    std::uint64_t size = kHeaderBytes;
    for (const auto& node : entries)
        size += 12 + 2 * stringLength(node.key);
    bytes.assign(size, 0);
    std::uint8_t* p = bytes.data();
    std::memcpy(p, kTag, 4);
    storeLe32(p + 4, kDiskCacheIndexVersion);
    storeLe32(p + 8, header.accessCounter);
    storeLe32(p + 12, header.fileCounter);
    storeLe32(p + 16, header.indexTag);
    storeLe64(p + 20, entries.size());
    p += kHeaderBytes;
    for (const auto& node : entries) {
        const std::uint64_t chars = stringLength(node.key);
        const char16_t* text = stringText(node.key);
        storeLe32(p, static_cast<std::uint32_t>(chars));
        p += 4;
        for (std::uint64_t c = 0; c < chars; ++c, p += 2)
            storeLe16(p, text[c]);
        storeLe32(p, node.value.lastUse);
        storeLe32(p + 4, node.value.fileNumber);
        p += 8;
    }
    return S_OK;
}

} // namespace vm
