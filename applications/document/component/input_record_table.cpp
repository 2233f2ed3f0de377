#include "applications/document/component/input_record_table.h"

#include "applications/core/base/memory.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/document/component/compressed_section.h"

#include <cstring>

namespace vm {

namespace {

struct EntryNode {
    std::uint32_t key;
    std::int32_t values[kInputRecordValueCount];
    EntryNode* next;
};
static_assert(sizeof(EntryNode) == 48);

inline constexpr std::uint32_t kNodesPerPage = 1024;
inline constexpr std::uint32_t kVersion1EntrySize = 204;
inline constexpr std::uint32_t kEntrySize = 40;

struct EntryMap {
    CountedBuffer<EntryNode*> buckets;
    std::uint32_t entryCount = 0;
    EntryNode* freeList = nullptr;
    CountedBuffer<EntryNode*> pages;
    std::uint32_t usedInLastPage = kNodesPerPage;

    ~EntryMap()
    {
        for (EntryNode* page : pages)
            freeBlock(page);
    }

    EntryNode* find(std::uint32_t key) const
    {
        if (buckets.empty())
            return nullptr;
        for (EntryNode* node = buckets[key % buckets.size()]; node; node = node->next)
            if (node->key == key)
                return node;
        return nullptr;
    }

    // Each new bucket takes its nodes from one old bucket (key mod 2n gives
    // b or b + n for a key in old bucket b); appending them keeps every chain
    // newest first, so the enumeration order never depends on when the map
    // last doubled, and a stored block read back in reverse rebuilds it.
    HRESULT rehash()
    {
        const std::uint64_t oldCount = buckets.size();
        const std::uint64_t newCount = oldCount == 0 ? 4 : 2 * oldCount;
        CountedBuffer<EntryNode*> grown;
        VM_RETURN_IF_FAILED(grown.reallocateFilled(newCount, 0));
        for (std::uint64_t b = 0; b < oldCount; ++b) {
            EntryNode** tails[2] = {&grown[b], &grown[b + oldCount]};
            EntryNode* node = buckets[b];
            while (node) {
                EntryNode* next = node->next;
                EntryNode**& tail = tails[node->key % newCount == b ? 0 : 1];
                node->next = nullptr;
                *tail = node;
                tail = &node->next;
                node = next;
            }
        }
        buckets = static_cast<CountedBuffer<EntryNode*>&&>(grown);
        return S_OK;
    }

    HRESULT takeNode(EntryNode** out)
    {
        if (freeList) {
            *out = freeList;
            freeList = freeList->next;
            return S_OK;
        }
        if (usedInLastPage == kNodesPerPage) {
            auto* page = static_cast<EntryNode*>(allocateBlock(sizeof(EntryNode) * kNodesPerPage));
            if (!page)
                return E_OUTOFMEMORY;
            CountedBuffer<EntryNode*> more;
            if (FAILED(more.reallocate(pages.size() + 1))) {
                freeBlock(page);
                return E_OUTOFMEMORY;
            }
            if (!pages.empty())
                std::memcpy(more.data(), pages.data(), pages.size() * sizeof(EntryNode*));
            more[pages.size()] = page;
            pages = static_cast<CountedBuffer<EntryNode*>&&>(more);
            usedInLastPage = 0;
        }
        *out = pages[pages.size() - 1] + usedInLastPage++;
        return S_OK;
    }

    HRESULT set(std::uint32_t key, const std::int32_t* values)
    {
        if (EntryNode* node = find(key)) {
            std::memcpy(node->values, values, sizeof(node->values));
            return S_OK;
        }
        if (std::uint64_t(entryCount) >= 4 * buckets.size())
            VM_RETURN_IF_FAILED(rehash());
        EntryNode* node = nullptr;
        VM_RETURN_IF_FAILED(takeNode(&node));
        node->key = key;
        std::memcpy(node->values, values, sizeof(node->values));
        EntryNode*& head = buckets[key % buckets.size()];
        node->next = head;
        head = node;
        ++entryCount;
        return S_OK;
    }
};

class InputRecordEnumerator final : public ComObject<InputRecordEnumerator, IInputRecordEnumerator> {
public:
    HRESULT init(const EntryMap* map)
    {
        map_ = map;
        count_ = map->entryCount;
        reset();
        return S_OK;
    }

    bool isDone() override { return node_ == nullptr; }
    void moveNext() override
    {
        if (!node_)
            return;
        node_ = node_->next;
        if (!node_)
            seekBucket(bucket_ + 1);
    }
    void reset() override { seekBucket(0); }
    std::uint32_t getCount() override { return count_; }
    HRESULT getCurrent(std::uint32_t* key, std::int32_t values[kInputRecordValueCount]) override
    {
        if (!key || !values)
            return E_POINTER;
        if (!node_)
            return E_FAIL;
        *key = node_->key;
        std::memcpy(values, node_->values, sizeof(node_->values));
        return S_OK;
    }

private:
    void seekBucket(std::uint64_t first)
    {
        node_ = nullptr;
        for (bucket_ = first; bucket_ < map_->buckets.size(); ++bucket_) {
            if (map_->buckets[bucket_]) {
                node_ = map_->buckets[bucket_];
                return;
            }
        }
    }

    const EntryMap* map_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint64_t bucket_ = 0;
    const EntryNode* node_ = nullptr;
};

class InputRecordTable final : public ComObject<InputRecordTable, IInputRecordTable> {
public:
    HRESULT init(const std::uint8_t* record)
    {
        if (record)
            std::memcpy(record_, record, sizeof(record_));
        return S_OK;
    }

    std::uint8_t* getRecord() override { return record_; }

    HRESULT setEntry(std::uint32_t key, const std::int32_t values[kInputRecordValueCount]) override
    {
        if (!values)
            return E_POINTER;
        return map_.set(key, values);
    }

    HRESULT getEntry(std::uint32_t key, std::int32_t values[kInputRecordValueCount]) override
    {
        if (!values)
            return E_POINTER;
        const EntryNode* node = map_.find(key);
        if (!node)
            return E_FAIL;
        std::memcpy(values, node->values, sizeof(node->values));
        return S_OK;
    }

    HRESULT createEnumerator(IInputRecordEnumerator** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return createObject<IInputRecordEnumerator, InputRecordEnumerator>(out, &map_);
    }

    std::uint32_t getEntryCount() override { return map_.entryCount; }

    HRESULT writeInputRecordTable(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        Holder<IInputRecordEnumerator> entries;
        VM_RETURN_IF_FAILED(createEnumerator(entries.put()));
        // The whole section is built before the header goes out, so a failure
        // leaves nothing half-written behind the caller's position.
        CompressedSectionWriter section;
        VM_RETURN_IF_FAILED(section.init());
        VM_RETURN_IF_FAILED(section.setItemSize(4));
        VM_RETURN_IF_FAILED(section.write(record_, sizeof(record_)));
        VM_RETURN_IF_FAILED(section.setItemSize(kEntrySize));
        for (; !entries->isDone(); entries->moveNext()) {
            std::uint32_t key = 0;
            std::int32_t values[kInputRecordValueCount];
            VM_RETURN_IF_FAILED(entries->getCurrent(&key, values));
            VM_RETURN_IF_FAILED(section.write(&key, 4));
            VM_RETURN_IF_FAILED(section.write(values, sizeof(values)));
        }
        VM_RETURN_IF_FAILED(section.finish());
        const std::uint32_t header[3] = {kInputRecordTableTag, kInputRecordTableVersion, entries->getCount()};
        VM_RETURN_IF_FAILED(writeExactly(stream, header, sizeof(header)));
        return section.writeTo(stream);
    }

private:
    std::uint8_t record_[kInputRecordSize] = {};
    EntryMap map_;
};

std::int64_t variantPayloadToInt64(std::uint32_t type, const std::uint8_t* payload)
{
    switch (type) {
    case 1: {
        std::int32_t v;
        std::memcpy(&v, payload, 4);
        return v;
    }
    case 2: {
        std::uint32_t v;
        std::memcpy(&v, payload, 4);
        return v;
    }
    case 3:
        return payload[0] != 0 ? 1 : 0;
    case 4: {
        double v;
        std::memcpy(&v, payload, 8);
        // Out-of-range and NaN values would be undefined to convert.
        if (!(v > -9.2e18 && v < 9.2e18))
            return 0;
        return static_cast<std::int64_t>(v);
    }
    default:
        // Texts and other kinds carry no number the table could keep.
        return 0;
    }
}

struct StoredEntry {
    std::uint32_t key;
    std::int32_t values[kInputRecordValueCount];
};

HRESULT readStoredEntry(CompressedSectionReader& section, std::uint32_t version, StoredEntry& entry)
{
    VM_RETURN_IF_FAILED(section.read(&entry.key, 4));
    if (version != 1)
        return section.read(entry.values, sizeof(entry.values));
    std::uint8_t old[200];
    VM_RETURN_IF_FAILED(section.read(old, sizeof(old)));
    std::memcpy(&entry.values[0], old, 4);
    for (int v = 0; v < 8; ++v) {
        const std::uint8_t* typed = old + 8 + 24 * v;
        std::uint32_t type = 0;
        std::memcpy(&type, typed + 8, 4);
        entry.values[1 + v] =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(variantPayloadToInt64(type, typed + 16)));
    }
    return S_OK;
}

// The block holds the entries in enumeration order, newest first within a
// bucket. Inserting them in that order would turn every bucket round, so a
// component that is only opened and saved would change its file each time;
// inserting them last to first rebuilds the stored order, whatever order an
// earlier build wrote. A key stored twice keeps its last values, as reading
// front to back would. A table that already holds entries takes the stored
// ones over its own, key by key; its order is a merge and not kept.
HRESULT insertInStoredOrder(IInputRecordTable* table, const GrowableArray<StoredEntry>& entries)
{
    if (table->getEntryCount() != 0) {
        for (std::uint64_t i = 0; i < entries.size(); ++i)
            VM_RETURN_IF_FAILED(table->setEntry(entries[i].key, entries[i].values));
        return S_OK;
    }
    for (std::uint64_t i = entries.size(); i-- > 0;) {
        std::int32_t present[kInputRecordValueCount];
        if (SUCCEEDED(table->getEntry(entries[i].key, present)))
            continue;
        VM_RETURN_IF_FAILED(table->setEntry(entries[i].key, entries[i].values));
    }
    return S_OK;
}

} // namespace

HRESULT createInputRecordTable(IInputRecordTable** out)
{
    return createInputRecordTableWith(out, nullptr);
}

HRESULT createInputRecordTableWith(IInputRecordTable** out, const std::uint8_t* record)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IInputRecordTable, InputRecordTable>(out, record);
}

HRESULT readInputRecordTable(IInputRecordTable* table, IStream* stream)
{
    if (!table || !stream)
        return E_INVALIDARG;
    std::uint32_t header[3] = {};
    VM_RETURN_IF_FAILED(readExactly(stream, header, sizeof(header)));
    const std::uint32_t version = header[1];
    if (header[0] != kInputRecordTableTag || version < 1 || version > 3)
        return E_UNEXPECTED;
    const std::uint32_t count = header[2];

    CompressedSectionReader section;
    VM_RETURN_IF_FAILED(section.open(stream));
    const std::uint32_t entrySize = version == 1 ? kVersion1EntrySize : kEntrySize;
    // Every entry needs its bytes in the section; a count that could not have
    // come from it fails before the first entry is read.
    if (std::uint64_t(count) * entrySize > section.expandedLimit())
        return E_INVALIDARG;

    std::uint8_t* record = table->getRecord();
    VM_RETURN_IF_FAILED(section.setItemSize(4));
    if (version == 3) {
        VM_RETURN_IF_FAILED(section.read(record, kInputRecordSize));
    } else {
        VM_RETURN_IF_FAILED(section.read(record, 64));
        const float unknown = -1.0f;
        std::memcpy(record + 64, &unknown, 4);
    }
    VM_RETURN_IF_FAILED(section.setItemSize(entrySize));
    // The entries are gathered first (the array grows with what the section
    // really holds, never with the header's count) and inserted afterwards.
    GrowableArray<StoredEntry> entries;
    HRESULT hr = S_OK;
    for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        StoredEntry entry{};
        hr = readStoredEntry(section, version, entry);
        if (SUCCEEDED(hr))
            hr = entries.push(entry);
    }
    const HRESULT inserted = insertInStoredOrder(table, entries);
    return FAILED(hr) ? hr : inserted;
}

HRESULT loadInputRecordTable(IInputRecordTable** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IInputRecordTable> table;
    VM_RETURN_IF_FAILED(createInputRecordTable(table.put()));
    VM_RETURN_IF_FAILED(readInputRecordTable(table.get(), stream));
    *out = table.detach();
    return S_OK;
}

} // namespace vm
