#include "applications/app/settings/panel_states.h"

#include "applications/core/base/object_model.h"
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/text/guid_text.h"
#include "platform/registry.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vm {

namespace {

// The process's group states, freed at exit.
GroupStateTable gGroupStates;

constexpr std::uint64_t kFirstBucketCount = 4;
constexpr std::uint64_t kEntriesPerBucket = 4;
constexpr std::uint32_t kInflatePiece = 65536;

std::uint64_t readLittleEndian(const std::uint8_t* bytes, unsigned width)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value |= std::uint64_t(bytes[i]) << (8 * i);
    return value;
}

void appendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned width)
{
    for (unsigned i = 0; i < width; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

} // namespace

GroupStateTable::Entry* GroupStateTable::find(std::uint32_t rowId) const
{
    if (buckets_.empty())
        return nullptr;
    for (Entry* entry = buckets_[rowId % buckets_.size()]; entry; entry = entry->next) {
        if (entry->rowId == rowId)
            return entry;
    }
    return nullptr;
}

GroupStateTable::Entry* GroupStateTable::takeEntry()
{
    while (poolChunk_ < chunks_.size() && poolUsed_ == kChunkEntries) {
        ++poolChunk_;
        poolUsed_ = 0;
    }
    if (poolChunk_ == chunks_.size()) {
        std::unique_ptr<Entry[]> chunk(new (std::nothrow) Entry[kChunkEntries]);
        if (!chunk)
            return nullptr;
        chunks_.push_back(std::move(chunk));
        poolUsed_ = 0;
    }
    return &chunks_[poolChunk_][poolUsed_++];
}

void GroupStateTable::link(Entry* entry)
{
    Entry*& head = buckets_[entry->rowId % buckets_.size()];
    entry->next = head;
    head = entry;
    ++count_;
    if (count_ >= kEntriesPerBucket * buckets_.size())
        rehash(2 * buckets_.size());
}

void GroupStateTable::rehash(std::uint64_t bucketCount)
{
    std::vector<Entry*> old(bucketCount, nullptr);
    old.swap(buckets_);
    for (Entry* head : old) {
        while (head) {
            Entry* next = head->next;
            Entry*& target = buckets_[head->rowId % bucketCount];
            head->next = target;
            target = head;
            head = next;
        }
    }
}

void GroupStateTable::record(std::uint32_t rowId, bool expanded)
{
    if (rowId == 0)
        return;
    if (Entry* entry = find(rowId)) {
        entry->expanded = expanded;
        return;
    }
    Entry* entry = takeEntry();
    if (!entry)
        return; // out of memory: the state is only not remembered
    if (buckets_.empty())
        buckets_.assign(kFirstBucketCount, nullptr);
    entry->rowId = rowId;
    entry->expanded = expanded;
    link(entry);
}

std::optional<bool> GroupStateTable::lookup(std::uint32_t rowId) const
{
    if (const Entry* entry = find(rowId))
        return entry->expanded;
    return std::nullopt;
}

void GroupStateTable::clear()
{
    std::fill(buckets_.begin(), buckets_.end(), nullptr);
    poolChunk_ = 0;
    poolUsed_ = 0;
    count_ = 0;
}

HRESULT GroupStateTable::readEntries(const std::uint8_t* bytes, std::uint64_t size)
{
    clear();
    if (size < 8)
        return E_FAIL;
    const std::uint64_t count = readLittleEndian(bytes, 8);
    // The whole inflated value is known here, so a count it cannot hold is
    // refused before it sizes anything.
    if (count > size / kPanelStateEntryBytes)
        return E_INVALIDARG;
    std::uint64_t bucketCount = buckets_.empty() ? kFirstBucketCount : buckets_.size();
    while (bucketCount < count)
        bucketCount *= 2;
    if (bucketCount != buckets_.size())
        buckets_.assign(bucketCount, nullptr);

    std::uint64_t offset = 8;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (size - offset < kPanelStateEntryBytes)
            return E_FAIL;
        const auto rowId = std::uint32_t(readLittleEndian(bytes + offset, 4));
        const bool expanded = bytes[offset + 4] > 0;
        offset += kPanelStateEntryBytes;
        if (rowId == 0)
            continue;
        if (Entry* entry = find(rowId)) {
            entry->expanded = expanded;
            continue;
        }
        Entry* entry = takeEntry();
        if (!entry)
            return E_OUTOFMEMORY;
        entry->rowId = rowId;
        entry->expanded = expanded;
        link(entry);
    }
    return S_OK;
}

HRESULT GroupStateTable::readValue(const std::uint8_t* bytes, std::uint64_t size)
{
    ReadOnlyMemoryStream input;
    initReadOnlyMemoryStream(input);
    setReadOnlyMemoryStreamBuffer(input, bytes, size);
    Holder<IInflateStream> inflate;
    if (FAILED(createInflateStream(inflate.put(), &input, nullptr))) {
        clear();
        return E_FAIL;
    }
    // Damaged data end the bytes where inflating stopped: the entries before
    // stay readable.
    std::vector<std::uint8_t> inflated;
    while (inflated.size() < kMaxPanelStateBytes) {
        const std::uint64_t room = kMaxPanelStateBytes - inflated.size();
        const auto piece = std::uint32_t(std::min<std::uint64_t>(room, kInflatePiece));
        const std::size_t at = inflated.size();
        inflated.resize(at + piece);
        std::uint32_t read = 0;
        const HRESULT hr = inflate->Read(inflated.data() + at, piece, &read);
        inflated.resize(at + read);
        if (FAILED(hr) || read < piece)
            break;
    }
    return readEntries(inflated.data(), inflated.size());
}

std::vector<std::uint8_t> GroupStateTable::entryBytes() const
{
    std::vector<std::uint8_t> out;
    out.reserve(8 + count_ * kPanelStateEntryBytes);
    appendLittleEndian(out, count_, 8);
    for (const Entry* head : buckets_) {
        for (const Entry* entry = head; entry; entry = entry->next) {
            appendLittleEndian(out, entry->rowId, 4);
            out.push_back(entry->expanded ? 1 : 0);
        }
    }
    return out;
}

HRESULT GroupStateTable::writeValue(std::vector<std::uint8_t>* out) const
{
    const std::vector<std::uint8_t> plain = entryBytes();
    EmbeddedPagedMemoryStream packed;
    initPagedMemoryStream(packed);
    HRESULT hr = S_OK;
    {
        Holder<ICompressedWriteStream> deflate;
        hr = createCompressedWriteStream(deflate.put(), &packed, nullptr);
        for (std::uint64_t done = 0; SUCCEEDED(hr) && done < plain.size();) {
            const auto piece = std::uint32_t(std::min<std::uint64_t>(plain.size() - done, kInflatePiece));
            std::uint32_t written = 0;
            hr = deflate->Write(plain.data() + done, piece, &written);
            if (SUCCEEDED(hr) && written != piece)
                hr = E_FAIL;
            done += piece;
        }
        if (SUCCEEDED(hr))
            hr = deflate->Finish();
    }
    if (SUCCEEDED(hr)) {
        const std::uint64_t bytes = packed.buffer().size();
        out->resize(bytes);
        packed.buffer().copyOut(0, out->data(), bytes);
    }
    destroyPagedMemoryStream(packed);
    return hr;
}

GroupStateTable& groupStateTable() { return gGroupStates; }

HRESULT loadPanelStates()
{
    gGroupStates.clear();
    std::vector<std::uint8_t> bytes;
    if (FAILED(readAppRegistryBinary(kPanelStatesValueName, RegistryHive::CurrentUser, &bytes)))
        return 1;
    return gGroupStates.readValue(bytes.data(), bytes.size());
}

HRESULT savePanelStates()
{
    std::vector<std::uint8_t> bytes;
    if (FAILED(gGroupStates.writeValue(&bytes)))
        return E_FAIL;
    if (FAILED(writeAppRegistryBinary(kPanelStatesValueName, bytes.data(), bytes.size(), RegistryHive::CurrentUser)))
        return E_FAIL;
    return S_OK;
}

void recordGroupState(std::uint32_t rowId, bool expanded) { gGroupStates.record(rowId, expanded); }

std::optional<bool> lookupGroupState(std::uint32_t rowId) { return gGroupStates.lookup(rowId); }

std::u16string panelStateSubkey(const GUID& rowTable)
{
    if (rowTable == GUID_NULL)
        return {};
    char16_t text[kGuidTextBytes];
    if (formatGuid(rowTable, text) < 0)
        return {};
    return std::u16string(u"SP-") + text;
}

HRESULT saveTreeItemState(const PanelStateOwner& panel)
{
    const std::u16string subkey = panelStateSubkey(panel.rowTableGuid());
    if (subkey.empty())
        return E_FAIL;
    const auto kept = std::int32_t(panel.stateWord() & kPersistentPanelStateMask);
    return writeAppRegistrySubkeyInt(subkey.c_str(), kPanelStateValueName, kept) ? S_OK : E_FAIL;
}

HRESULT setTreeItemState(PanelStateOwner& panel)
{
    const std::u16string subkey = panelStateSubkey(panel.rowTableGuid());
    if (subkey.empty())
        return E_FAIL;
    // Only the upper bits are ever written, so a stored word is never -1.
    const std::int32_t stored = readAppRegistrySubkeyInt(subkey.c_str(), kPanelStateValueName);
    if (stored == -1)
        return S_FALSE;
    panel.setStateWord(std::uint32_t(stored));
    return S_OK;
}

} // namespace vm
