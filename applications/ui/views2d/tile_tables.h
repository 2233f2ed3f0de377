// The tile service's two chained hash tables: decoded tiles and whole
// images by LoaderEntryKey (name, kind, level, row, column), and the
// listeners waiting for loads by PendingRequest (entry, listener, value).
// Nodes come from pools of 1024-node chunks and return to a free list;
// the key arrays carry batches of keys to the loader.
//
// Hashes wrap in 32-bit unsigned arithmetic and -1 fields enter them as
// 0xFFFFFFFF. The registration hash includes the listener's address, so
// the order of nodes within and across buckets is not something to rely
// on.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// One key record: the name object's reference is owned.
struct LoaderEntryKey {
    IString* name = nullptr;
    std::uint32_t kind = 0; // 2 colour, 3 float tiles; 1 preview; 0 whole image
    std::int16_t level = -1;
    std::int32_t row = -1;
    std::int32_t column = -1;
};
static_assert(sizeof(LoaderEntryKey) == 24, "key records are 24 bytes");

// Adds a reference to the new name before releasing the old one, so
// assigning a record to itself is safe.
void assignLoaderEntryKey(LoaderEntryKey& target, const LoaderEntryKey& source);
void clearLoaderEntryKey(LoaderEntryKey& key);

// The cached object of one key: the decoded tile, tiled image or whole
// image, the links of the service's most-recently-used list, a use count
// and flags.
//
// The loader's fields (status, image, links, use count, listed) are
// guarded by the loader's main lock; the key, file time and cache key are
// fixed once made. `status` holds the kind in its low 16 bits and the
// kLoaderStatus bits above.
class LoaderEntry final : public ComObject<LoaderEntry, IUnknown> {
public:
    HRESULT init(const LoaderEntryKey& key, IUnknown* decoded);
    const LoaderEntryKey& key() const { return key_; }
    IUnknown* decoded() const { return decoded_.get(); }
    const char16_t* nameText() const { return key_.name ? stringText(key_.name) : nullptr; }
    // The disk-cache key of the entry's file (made from the name by
    // createTileCacheKey: all entries of one name share one file); null
    // until the loader sets it.
    IUnknown* cacheKey() const { return cacheKey_.get(); }
    void setCacheKey(IUnknown* key) { cacheKey_.retain(key); }
    LoaderEntry* newer = nullptr;
    LoaderEntry* older = nullptr;
    std::uint32_t useCount = 0;
    std::uint32_t flags = 0;
    std::uint32_t status = 0;
    std::uint64_t fileTime = 0; // the source's last-write time when made, 0 when unknown
    Holder<ILoaderImage> image; // empty until loaded
    bool listed = false; // in the most-recently-used list

private:
    friend class ComObject<LoaderEntry, IUnknown>;
    ~LoaderEntry() override;
    LoaderEntryKey key_;
    Holder<IUnknown> decoded_;
    Holder<IUnknown> cacheKey_;
};
HRESULT createLoaderEntry(LoaderEntry** out, const LoaderEntryKey& key, IUnknown* decoded);

// A listener waiting for an entry's load; both references are owned.
// `threadIndex` is the queue whose thread works on it (not part of the
// record's identity).
struct PendingRequest {
    LoaderEntry* entry = nullptr;
    IUnknown* listener = nullptr;
    std::uint32_t value = 0;
    std::uint32_t threadIndex = 0;
};

inline constexpr std::uint32_t kTilePoolChunk = 1024;

struct LoaderEntryNode {
    LoaderEntryKey key;
    LoaderEntry* entry = nullptr; // owned
    LoaderEntryNode* next = nullptr;
};

struct PendingRequestNode {
    PendingRequest key;
    PendingRequestNode* next = nullptr;
};

template <class Node>
struct ChainedTileTable {
    Node** buckets = nullptr;
    std::uint32_t handedOut = 0; // nodes of the pool used so far
    std::uint32_t capacity = 0; // nodes in the pool's chunks
    Node** chunks = nullptr; // capacity / 1024 chunks
    Node* freeList = nullptr;
    std::uint32_t bucketCount = 0;
    std::uint32_t liveCount = 0;

    ChainedTileTable() = default;
    ChainedTileTable(const ChainedTileTable&) = delete;
    ChainedTileTable& operator=(const ChainedTileTable&) = delete;
    ~ChainedTileTable();
};
using LoaderEntryTable = ChainedTileTable<LoaderEntryNode>;
using PendingRequestTable = ChainedTileTable<PendingRequestNode>;

// --- Entry table ---

// Two names unit for unit; a null name equals only a null name.
bool loaderNamesEqual(const char16_t* a, const char16_t* b);
std::uint32_t hashTileKey(const LoaderEntryKey& key);
// Same name text unit for unit (a null text equals only a null text),
// kind, level, row and column.
bool tileKeysEqual(const LoaderEntryKey& a, const LoaderEntryKey& b);
LoaderEntryNode* findTileNode(const LoaderEntryTable& table, const LoaderEntryKey& key);
// Adds a node for the key holding `entry` (a new reference) at the head of
// its bucket, first doubling the buckets when the live count has reached
// four times their number. E_OUTOFMEMORY leaves the table unchanged.
HRESULT insertTileNode(LoaderEntryTable& table, const LoaderEntryKey& key, LoaderEntry* entry, LoaderEntryNode** out);
// Removes the node from its chain onto the free list (its references
// released); false when it is not in the table.
bool unlinkTileNode(LoaderEntryTable& table, LoaderEntryNode* node);
bool removeTileKey(LoaderEntryTable& table, const LoaderEntryKey& key);
// A new bucket array of `bucketCount` (0 meaning 4) with every node moved
// over; E_OUTOFMEMORY leaves the table unchanged.
HRESULT rehashTileTable(LoaderEntryTable& table, std::uint32_t bucketCount);

// --- Listener table ---
std::uint32_t hashRegistration(const PendingRequest& key);
bool registrationsEqual(const PendingRequest& a, const PendingRequest& b);
PendingRequestNode* findRegistration(const PendingRequestTable& table, const PendingRequest& key);
HRESULT insertRegistration(PendingRequestTable& table, const PendingRequest& key, PendingRequestNode** out);
bool removeRegistration(PendingRequestTable& table, const PendingRequest& key);
HRESULT rehashRegistrationTable(PendingRequestTable& table, std::uint32_t bucketCount);

// --- Key arrays ---
struct LoaderKeyArray {
    std::uint64_t count = 0;
    std::uint64_t capacity = 0;
    LoaderEntryKey* records = nullptr;

    LoaderKeyArray() = default;
    LoaderKeyArray(const LoaderKeyArray&) = delete;
    LoaderKeyArray& operator=(const LoaderKeyArray&) = delete;
    ~LoaderKeyArray();
};
// Room for at least `needed` records: the capacity doubles (at least 4),
// records are copied with their references. E_OUTOFMEMORY leaves the
// array unchanged.
HRESULT reserveLoaderKeys(LoaderKeyArray& array, std::uint64_t needed);
HRESULT appendLoaderKey(LoaderKeyArray& array, const LoaderEntryKey& key);

} // namespace vm
