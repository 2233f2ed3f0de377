/*
 * Implements a pooled, chained hash table once as templates and uses it for two node types, each
 * with its own hash, equality and clear function. An insertion settles the buckets, takes a pool
 * node, fills its key with owned references and links it at the head of its bucket; a removal
 * undoes this and puts the node on the free list. Node addresses stay fixed until the table is
 * destroyed, because growth adds chunks and rehashing only relinks. Nothing here locks, so callers
 * must serialize access to a table.
 */
#include "applications/ui/views2d/tile_tables.h"

#include "applications/core/base/memory.h"

#include <cstring>
#include <new>

namespace vm {

namespace {

const char16_t* keyText(IString* name) { return name ? stringText(name) : nullptr; }

void clearEntryNode(LoaderEntryNode& node)
{
    clearLoaderEntryKey(node.key);
    releaseInterface(node.entry);
    node.next = nullptr;
}

// `value` and `threadIndex` keep their old numbers here; insertRegistration overwrites them when
// the node is reused.
void clearRequestNode(PendingRequestNode& node)
{
    releaseInterface(node.key.entry);
    releaseInterface(node.key.listener);
    node.next = nullptr;
}

// A node from the free list, else the next never-used node of the pool,
// else one of a new chunk. Null when a chunk cannot be had.
template <class Node>
Node* takeNode(ChainedTileTable<Node>& table)
{
    if (Node* node = table.freeList) {
        table.freeList = node->next;
        node->next = nullptr;
        return node;
    }
    if (table.handedOut == table.capacity) {
        if (table.capacity > 0xFFFFFFFFu - kTilePoolChunk)
            return nullptr;
        Node* chunk = static_cast<Node*>(allocateBlock(sizeof(Node) * kTilePoolChunk));
        if (!chunk)
            return nullptr;
        const std::uint32_t chunkCount = table.capacity / kTilePoolChunk;
        // The chunk pointer array grows by one slot through a fresh copy. Both allocations come
        // before any change to the table, so a failure only has to give back the new chunk.
        Node** chunks = static_cast<Node**>(allocateBlock(sizeof(Node*) * (std::size_t(chunkCount) + 1)));
        if (!chunks) {
            freeBlock(chunk);
            return nullptr;
        }
        for (std::uint32_t i = 0; i < kTilePoolChunk; ++i)
            new (chunk + i) Node();
        // For the first chunk `table.chunks` is still null, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (chunkCount)
            std::memcpy(chunks, table.chunks, sizeof(Node*) * chunkCount);
        chunks[chunkCount] = chunk;
        freeBlock(table.chunks);
        table.chunks = chunks;
        table.capacity += kTilePoolChunk;
    }
    // Node n sits in chunk n / 1024 at slot n % 1024: n = 2500 gives chunk 2, slot 452. The shift
    // must change together with kTilePoolChunk, which has to stay a power of two for the mask.
    const std::uint32_t n = table.handedOut++;
    return &table.chunks[n >> 10][n & (kTilePoolChunk - 1)];
}

// Moves nodes by relinking, so pointers to them and the references they own stay good. Pushing
// each at a new head reverses the order of nodes that stay together, so with duplicate keys a
// lookup may then find a different one first.
template <class Node, class Hash>
HRESULT rehashTable(ChainedTileTable<Node>& table, std::uint32_t bucketCount, Hash hash)
{
    if (!bucketCount)
        bucketCount = 4;
    Node** buckets = allocateZeroed<Node*>(bucketCount);
    if (!buckets)
        return E_OUTOFMEMORY;
    for (std::uint32_t b = 0; b < table.bucketCount; ++b) {
        Node* node = table.buckets[b];
        while (node) {
            Node* next = node->next;
            const std::uint32_t target = hash(node->key) % bucketCount;
            node->next = buckets[target];
            buckets[target] = node;
            node = next;
        }
    }
    freeBlock(table.buckets);
    table.buckets = buckets;
    table.bucketCount = bucketCount;
    return S_OK;
}

// Looks for this very node by address, so a duplicate key in the chain is left alone. The bucket
// comes from the key as it is now, so a key must not change while its node is linked. A null node
// gives false, which lets callers pass a lookup result straight in.
template <class Node, class Hash>
bool unlinkNode(ChainedTileTable<Node>& table, Node* node, Hash hash, void (*clear)(Node&))
{
    if (!node || !table.bucketCount)
        return false;
    Node** link = &table.buckets[hash(node->key) % table.bucketCount];
    while (*link && *link != node)
        link = &(*link)->next;
    if (!*link)
        return false;
    *link = node->next;
    // `clear` nulls `next` and releases the key, so the hashing and unlinking above have to come
    // first.
    clear(*node);
    node->next = table.freeList;
    table.freeList = node;
    --table.liveCount;
    return true;
}

template <class Node, class Hash, class Equal>
Node* findNode(const ChainedTileTable<Node>& table, const decltype(Node::key)& key, Hash hash, Equal equal)
{
    if (!table.bucketCount)
        return nullptr;
    for (Node* node = table.buckets[hash(key) % table.bucketCount]; node; node = node->next)
        if (equal(node->key, key))
            return node;
    return nullptr;
}

// Grows the buckets before an insertion as the tile service does; a node
// is taken only after the buckets are settled, so a failure changes
// nothing.
template <class Node, class Hash>
Node* prepareInsert(ChainedTileTable<Node>& table, Hash hash, HRESULT* hr)
{
    *hr = S_OK;
    // The first insertion makes 4 buckets, and they double once chains average 4 nodes: 16 live
    // nodes in 4 buckets give 8 before the 17th goes in. The product is 64-bit so it cannot wrap,
    // and the upper limit keeps the doubled count within 32 bits.
    if (!table.bucketCount)
        *hr = rehashTable(table, 4, hash);
    else if (table.liveCount >= std::uint64_t(table.bucketCount) * 4 && table.bucketCount <= 0x7FFFFFFFu)
        *hr = rehashTable(table, table.bucketCount * 2, hash);
    if (FAILED(*hr))
        return nullptr;
    Node* node = takeNode(table);
    if (!node)
        *hr = E_OUTOFMEMORY;
    return node;
}

// Needs a nonzero bucket count, which prepareInsert ensures. It does not look for an equal key:
// inserting a key twice keeps both nodes, the newer at the head.
template <class Node>
void linkNode(ChainedTileTable<Node>& table, Node* node, std::uint32_t hashValue)
{
    Node*& head = table.buckets[hashValue % table.bucketCount];
    node->next = head;
    head = node;
    ++table.liveCount;
}

// Walks whole chunks and not the buckets, so it also reaches nodes on the free list and ones never
// handed out. That works because takeNode constructs all 1024 nodes of a chunk at once.
template <class Node>
void destroyTable(ChainedTileTable<Node>& table, void (*clear)(Node&))
{
    freeBlock(table.buckets);
    table.buckets = nullptr;
    const std::uint32_t chunkCount = table.capacity / kTilePoolChunk;
    for (std::uint32_t c = 0; c < chunkCount; ++c) {
        for (std::uint32_t i = 0; i < kTilePoolChunk; ++i) {
            clear(table.chunks[c][i]);
            table.chunks[c][i].~Node();
        }
        freeBlock(table.chunks[c]);
    }
    freeBlock(table.chunks);
    table.chunks = nullptr;
    table.capacity = table.handedOut = table.bucketCount = table.liveCount = 0;
    table.freeList = nullptr;
}

} // namespace

bool loaderNamesEqual(const char16_t* a, const char16_t* b)
{
    if (!a || !b)
        return a == b;
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // Equal only when both strings end together: "ab" against "abc" leaves the loop at 0 and 'c',
    // which differ.
    return *a == *b;
}

template <>
ChainedTileTable<LoaderEntryNode>::~ChainedTileTable()
{
    destroyTable(*this, clearEntryNode);
}

template <>
ChainedTileTable<PendingRequestNode>::~ChainedTileTable()
{
    destroyTable(*this, clearRequestNode);
}

void assignLoaderEntryKey(LoaderEntryKey& target, const LoaderEntryKey& source)
{
    if (source.name)
        source.name->AddRef();
    IString* old = target.name;
    target = source;
    if (old)
        old->Release();
}

void clearLoaderEntryKey(LoaderEntryKey& key)
{
    releaseInterface(key.name);
    key = LoaderEntryKey{};
}

HRESULT LoaderEntry::init(const LoaderEntryKey& key, IUnknown* decoded)
{
    assignLoaderEntryKey(key_, key);
    decoded_.retain(decoded);
    return S_OK;
}

LoaderEntry::~LoaderEntry()
{
    image.reset();
    cacheKey_.reset();
    decoded_.reset();
    // The key is a plain struct with no destructor, so its name reference has to be released by
    // hand.
    clearLoaderEntryKey(key_);
}

HRESULT createLoaderEntry(LoaderEntry** out, const LoaderEntryKey& key, IUnknown* decoded)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IUnknown* object = nullptr;
    const HRESULT hr = createObject<IUnknown, LoaderEntry>(&object, key, decoded);
    if (SUCCEEDED(hr))
        *out = static_cast<LoaderEntry*>(object);
    return hr;
}

// Row and column enter as a product, so (3, 5) and (5, 3) collide and tileKeysEqual has to
// separate them. For kind 2, level 1, row 3, column 5 the amount added to the name's hash is 60194
// + 1031 + 555 = 61780.
std::uint32_t hashTileKey(const LoaderEntryKey& key)
{
    const std::uint32_t row = static_cast<std::uint32_t>(key.row);
    const std::uint32_t column = static_cast<std::uint32_t>(key.column);
    const std::uint32_t level = static_cast<std::uint32_t>(static_cast<std::int32_t>(key.level));
    return hashText(keyText(key.name)) + row * column * 37u + level * 1031u + key.kind * 30097u;
}

bool tileKeysEqual(const LoaderEntryKey& a, const LoaderEntryKey& b)
{
    return a.kind == b.kind && a.level == b.level && a.row == b.row && a.column == b.column &&
           loaderNamesEqual(keyText(a.name), keyText(b.name));
}

LoaderEntryNode* findTileNode(const LoaderEntryTable& table, const LoaderEntryKey& key)
{
    return findNode(table, key, hashTileKey, tileKeysEqual);
}

HRESULT insertTileNode(LoaderEntryTable& table, const LoaderEntryKey& key, LoaderEntry* entry, LoaderEntryNode** out)
{
    HRESULT hr = S_OK;
    LoaderEntryNode* node = prepareInsert(table, hashTileKey, &hr);
    if (!node)
        return hr;
    assignLoaderEntryKey(node->key, key);
    constructInterfacePointer(node->entry, entry);
    linkNode(table, node, hashTileKey(node->key));
    if (out)
        *out = node;
    return S_OK;
}

bool unlinkTileNode(LoaderEntryTable& table, LoaderEntryNode* node)
{
    return unlinkNode(table, node, hashTileKey, clearEntryNode);
}

bool removeTileKey(LoaderEntryTable& table, const LoaderEntryKey& key)
{
    return unlinkTileNode(table, findTileNode(table, key));
}

HRESULT rehashTileTable(LoaderEntryTable& table, std::uint32_t bucketCount)
{
    return rehashTable(table, bucketCount, hashTileKey);
}

// Hashes the entry by its key's contents and not its address, to agree with registrationsEqual,
// which accepts two different entry objects with equal keys. Kind counts only as zero or nonzero,
// so kinds 2 and 3 hash alike and the comparison tells them apart.
std::uint32_t hashRegistration(const PendingRequest& key)
{
    std::uint32_t b = key.value * 30097u + static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key.listener));
    const char16_t* name = nullptr;
    if (key.entry) {
        const LoaderEntryKey& k = key.entry->key();
        const std::uint32_t level = static_cast<std::uint32_t>(static_cast<std::int32_t>(k.level));
        b += level * 1031u + static_cast<std::uint32_t>(k.column) * static_cast<std::uint32_t>(k.row) * 37u +
             (k.kind != 0 ? 13u : 0u);
        name = keyText(k.name);
    }
    return 5u * b + hashText(name);
}

bool registrationsEqual(const PendingRequest& a, const PendingRequest& b)
{
    if (a.value != b.value || a.listener != b.listener)
        return false;
    if (!a.entry || !b.entry)
        return a.entry == b.entry;
    const LoaderEntryKey& x = a.entry->key();
    const LoaderEntryKey& y = b.entry->key();
    return x.row == y.row && x.column == y.column && x.level == y.level && x.kind == y.kind &&
           loaderNamesEqual(keyText(x.name), keyText(y.name));
}

PendingRequestNode* findRegistration(const PendingRequestTable& table, const PendingRequest& key)
{
    return findNode(table, key, hashRegistration, registrationsEqual);
}

HRESULT insertRegistration(PendingRequestTable& table, const PendingRequest& key, PendingRequestNode** out)
{
    HRESULT hr = S_OK;
    PendingRequestNode* node = prepareInsert(table, hashRegistration, &hr);
    if (!node)
        return hr;
    // The node's own reference to the entry keeps the key alive that hashRegistration reads again
    // on each rehash and on removal.
    constructInterfacePointer(node->key.entry, key.entry);
    constructInterfacePointer(node->key.listener, key.listener);
    node->key.value = key.value;
    node->key.threadIndex = key.threadIndex;
    linkNode(table, node, hashRegistration(node->key));
    if (out)
        *out = node;
    return S_OK;
}

bool removeRegistration(PendingRequestTable& table, const PendingRequest& key)
{
    return unlinkNode(table, findRegistration(table, key), hashRegistration, clearRequestNode);
}

HRESULT rehashRegistrationTable(PendingRequestTable& table, std::uint32_t bucketCount)
{
    return rehashTable(table, bucketCount, hashRegistration);
}

// Runs over the capacity, not the count: reserveLoaderKeys constructs every record, and those past
// the count hold a null name.
LoaderKeyArray::~LoaderKeyArray()
{
    for (std::uint64_t i = 0; i < capacity; ++i)
        clearLoaderEntryKey(records[i]);
    freeBlock(records);
}

HRESULT reserveLoaderKeys(LoaderKeyArray& array, std::uint64_t needed)
{
    if (needed <= array.capacity)
        return S_OK;
    std::uint64_t capacity = array.capacity ? array.capacity : 4;
    // From empty, a need of 100 goes 4, 8, 16, 32, 64, 128. The bound stops the loop long before
    // the 64-bit value could wrap.
    while (capacity < needed) {
        if (capacity > (std::uint64_t(1) << 40))
            return E_OUTOFMEMORY;
        capacity *= 2;
    }
    LoaderEntryKey* records = static_cast<LoaderEntryKey*>(
        allocateBlock(saturatingBytes(capacity, sizeof(LoaderEntryKey))));
    if (!records)
        return E_OUTOFMEMORY;
    // assignLoaderEntryKey releases the target's old name, so the raw memory needs null names
    // before the copies below.
    for (std::uint64_t i = 0; i < capacity; ++i)
        new (records + i) LoaderEntryKey();
    for (std::uint64_t i = 0; i < array.count; ++i)
        assignLoaderEntryKey(records[i], array.records[i]);
    // The copies hold their own references by now, so clearing the old records cannot drop a
    // name's last one.
    for (std::uint64_t i = 0; i < array.capacity; ++i)
        clearLoaderEntryKey(array.records[i]);
    freeBlock(array.records);
    array.records = records;
    array.capacity = capacity;
    return S_OK;
}

HRESULT appendLoaderKey(LoaderKeyArray& array, const LoaderEntryKey& key)
{
    const HRESULT hr = reserveLoaderKeys(array, array.count + 1);
    if (FAILED(hr))
        return hr;
    assignLoaderEntryKey(array.records[array.count++], key);
    return S_OK;
}

} // namespace vm
