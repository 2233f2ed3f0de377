// The one chained hash table behind every keyed container: id sets, GUID
// maps, name maps and string sets are all instances of `HashTable` with a
// key policy.
//
// The walk order (buckets ascending, each chain from its head) decides the
// byte order of files written by iterating a table, so the growth rule, the
// head insertion and the way a rehash relinks nodes are part of the file
// formats and must not be "improved": a rehash walks the old buckets in
// order and pushes every node onto the head of its new chain, which
// reverses nodes of one old chain that meet again in one new bucket.
//
// Nodes live in chunks of 1024 that never move, so a node pointer handed
// out by insert or find stays valid until the table is destroyed; removed
// nodes go to a free list that the next insertion takes from first.
//
// A table is a plain record inside its owner: all-zero is an empty table
// with no buckets. Not synchronised: the owner's lock covers it.
#pragma once

#include "applications/core/containers/chunked_array.h"
#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"
#include "platform/guid.h"
#include "platform/hresult.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

namespace vm {

// The value of a table that is a set.
struct NoValue {};

// ---------------------------------------------------------------------------
// Key policies. Each names the stored key type, the type lookups take, the
// hash of either and the equality of a stored key with a looked-up one.

struct IdKey {
    using Key = std::uint32_t;
    using Lookup = std::uint32_t;
    static std::uint32_t hash(Lookup id) { return id; }
    static std::uint32_t storedHash(const Key& key) { return key; }
    static bool equals(const Key& stored, Lookup id) { return stored == id; }
};

// Weighted sum of the fields and of the last eight bytes; wraps at 32 bits.
inline std::uint32_t guidHash(const GUID& g)
{
    std::uint32_t h = g.Data1 * 3u + std::uint32_t(g.Data2) * 7u + std::uint32_t(g.Data3) * 13u;
    static constexpr std::uint32_t kWeights[8] = {17, 23, 29, 31, 37, 41, 43, 47};
    for (int i = 0; i < 8; ++i)
        h += std::uint32_t(g.Data4[i]) * kWeights[i];
    return h;
}

struct GuidKey {
    using Key = GUID;
    using Lookup = const GUID&;
    static std::uint32_t hash(Lookup g) { return guidHash(g); }
    static std::uint32_t storedHash(const Key& key) { return guidHash(key); }
    static bool equals(const Key& stored, Lookup g) { return IsEqualGUID(stored, g); }
};

// The node owns one reference to its key string; lookups go by text so a
// caller never has to build a string object just to ask.
struct StringObjectKey {
    using Key = StringHolder;
    using Lookup = const char16_t*;
    static std::uint32_t hash(Lookup text) { return hashText(text); }
    static std::uint32_t storedHash(const Key& key) { return hashString(key); }
    static bool equals(const Key& stored, Lookup text) { return stringEquals(stored.get(), text); }
};

// Texts owned by the table's user, who keeps them alive while stored. Unlike
// string objects, a null text is not the same as an empty one here.
struct RawTextKey {
    using Key = const char16_t*;
    using Lookup = const char16_t*;
    static std::uint32_t hash(Lookup text) { return hashText(text); }
    static std::uint32_t storedHash(const Key& key) { return hashText(key); }
    static bool equals(const Key& stored, Lookup text)
    {
        if (!stored || !text)
            return stored == text;
        const char16_t* a = stored;
        while (*a && *a == *text) {
            ++a;
            ++text;
        }
        return *a == *text;
    }
};

// ---------------------------------------------------------------------------

template <class Key, class Value>
struct HashNode {
    Key key{};
    [[no_unique_address]] Value value{};
    HashNode* next = nullptr;
};

// A walk over a table: kept to three words because id sets hand it to their
// users as an enumeration cursor. `node` is null once the walk is over;
// `nextBucket` is the first bucket not yet scanned. Valid while the table is
// not changed.
template <class Table>
struct HashTableIterator {
    using NodeType = std::conditional_t<std::is_const_v<Table>, const typename Table::Node, typename Table::Node>;

    Table* table = nullptr;
    NodeType* node = nullptr;
    std::uint64_t nextBucket = 0;
};

template <class KeyPolicy, class Value = NoValue>
class HashTable {
public:
    using Key = typename KeyPolicy::Key;
    using Lookup = typename KeyPolicy::Lookup;
    using Node = HashNode<Key, Value>;
    using Iterator = HashTableIterator<HashTable>;
    using ConstIterator = HashTableIterator<const HashTable>;

    static constexpr std::uint64_t kChunkNodes = 1024;
    static constexpr std::uint64_t kInitialBuckets = 4;
    // Growth starts once the average chain would exceed this length.
    static constexpr std::uint64_t kMaxLoad = 4;

    HashTable() = default;
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;
    HashTable(HashTable&& other) noexcept { takeFrom(other); }
    HashTable& operator=(HashTable&& other) noexcept
    {
        if (this != &other) {
            destroy();
            takeFrom(other);
        }
        return *this;
    }
    ~HashTable() { destroy(); }

    std::uint64_t size() const { return count_; }
    std::uint64_t bucketCount() const { return bucketCount_; }

    Node* find(Lookup key) { return findNode(key); }
    const Node* find(Lookup key) const { return findNode(key); }
    bool contains(Lookup key) const { return find(key) != nullptr; }

    // Links a new node without looking for an equal key: an equal key
    // inserted twice is held, and counted, twice. The node is returned
    // through `out` so callers can fill records in place.
    template <class V = Value>
        requires std::is_assignable_v<Value&, V&&>
    HRESULT insert(const Key& key, V&& value, Node** out = nullptr)
    {
        return emplace(key, std::forward<V>(value), out);
    }

    // Key only; the value of the node is reset (a reused node may still hold
    // a former value) and left for the caller to fill through `out`.
    HRESULT insert(const Key& key) { return emplace(key, Value{}, nullptr); }
    HRESULT insertNode(const Key& key, Node** out) { return emplace(key, Value{}, out); }

    // String-object keys from text: the text is copied into a new string
    // first, whose failure is returned. A null text gives an empty holder.
    template <class V = Value>
        requires std::is_same_v<Key, StringHolder> && std::is_assignable_v<Value&, V&&>
    HRESULT insertText(const char16_t* text, V&& value, Node** out = nullptr)
    {
        StringHolder key;
        VM_RETURN_IF_FAILED(setString(key, text));
        return emplace(std::move(key), std::forward<V>(value), out);
    }
    HRESULT insertText(const char16_t* text)
        requires std::is_same_v<Key, StringHolder>
    {
        return insertText(text, Value{});
    }

    // Relinks every node into `buckets` new buckets (0 means the initial
    // count). On failure the table is unchanged. Nodes stay where they are.
    HRESULT rehash(std::uint64_t buckets)
    {
        if (buckets == 0)
            buckets = kInitialBuckets;
        Node** fresh = static_cast<Node**>(allocateBlock(saturatingBytes(buckets, sizeof(Node*))));
        if (!fresh)
            return E_OUTOFMEMORY;
        for (std::uint64_t i = 0; i < buckets; ++i)
            fresh[i] = nullptr;
        for (std::uint64_t b = 0; b < bucketCount_; ++b) {
            Node* node = buckets_[b];
            while (node) {
                Node* following = node->next;
                const std::uint64_t target = std::uint64_t(KeyPolicy::storedHash(node->key)) % buckets;
                node->next = fresh[target];
                fresh[target] = node;
                node = following;
            }
        }
        freeBlock(buckets_);
        buckets_ = fresh;
        bucketCount_ = buckets;
        return S_OK;
    }

    // Grows once so that `expected` insertions into an empty table cause no
    // further rehash; the count stays on the doubling sequence that growth
    // on insertion would have reached.
    HRESULT presize(std::uint64_t expected)
    {
        if (bucketCount_ >= expected)
            return S_OK;
        std::uint64_t buckets = bucketCount_ ? bucketCount_ : kInitialBuckets;
        while (buckets < expected) {
            if (buckets > std::numeric_limits<std::uint64_t>::max() / 2)
                return E_OUTOFMEMORY;
            buckets *= 2;
        }
        return rehash(buckets);
    }

    // Unlinks a node found in its bucket and keeps it for reuse. Its key and
    // value are released only when it is reused or the table destroyed, so
    // the caller releases what it still needs released first.
    bool remove(Node* node)
    {
        if (bucketCount_ == 0 || !node)
            return false;
        Node** link = &buckets_[std::uint64_t(KeyPolicy::storedHash(node->key)) % bucketCount_];
        for (; *link; link = &(*link)->next) {
            if (*link == node) {
                *link = node->next;
                --count_;
                node->next = freeList_;
                freeList_ = node;
                return true;
            }
        }
        return false;
    }

    // Empties the table but keeps its buckets and nodes for the next round;
    // keys and values of the old nodes are released as the nodes are reused.
    void clear()
    {
        for (std::uint64_t i = 0; i < bucketCount_; ++i)
            buckets_[i] = nullptr;
        nodes_.rewind();
        freeList_ = nullptr;
        count_ = 0;
    }

    // Back to the all-zero state, releasing every key and value held.
    void destroy()
    {
        freeBlock(buckets_);
        buckets_ = nullptr;
        nodes_.free();
        freeList_ = nullptr;
        bucketCount_ = 0;
        count_ = 0;
    }

    // --- Walks ---

    void begin(Iterator& it) { startWalk(this, it); }
    void begin(ConstIterator& it) const { startWalk(this, it); }
    void next(Iterator& it) { stepWalk(it); }
    void next(ConstIterator& it) const { stepWalk(it); }

    // Range-for over the same walk, yielding nodes.
    template <class It>
    class Cursor {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = std::remove_const_t<typename It::NodeType>;

        Cursor() = default;
        explicit Cursor(const It& it) : it_(it) {}
        typename It::NodeType& operator*() const { return *it_.node; }
        typename It::NodeType* operator->() const { return it_.node; }
        Cursor& operator++()
        {
            stepWalk(it_);
            return *this;
        }
        Cursor operator++(int)
        {
            Cursor before = *this;
            stepWalk(it_);
            return before;
        }
        bool operator==(std::default_sentinel_t) const { return it_.node == nullptr; }

    private:
        It it_;
    };

    Cursor<Iterator> begin()
    {
        Iterator it;
        begin(it);
        return Cursor<Iterator>(it);
    }
    Cursor<ConstIterator> begin() const
    {
        ConstIterator it;
        begin(it);
        return Cursor<ConstIterator>(it);
    }
    std::default_sentinel_t end() const { return {}; }

private:
    Node* findNode(Lookup key) const
    {
        // A table that never held anything has no bucket array to look at.
        if (bucketCount_ == 0)
            return nullptr;
        Node* node = buckets_[std::uint64_t(KeyPolicy::hash(key)) % bucketCount_];
        for (; node; node = node->next) {
            if (KeyPolicy::equals(node->key, key))
                return node;
        }
        return nullptr;
    }

    template <class K, class V>
    HRESULT emplace(K&& key, V&& value, Node** out)
    {
        if (count_ / kMaxLoad >= bucketCount_) {
            if (bucketCount_ > std::numeric_limits<std::uint64_t>::max() / 2)
                return E_OUTOFMEMORY;
            VM_RETURN_IF_FAILED(rehash(bucketCount_ * 2));
        }
        Node* node = freeList_;
        if (node) {
            freeList_ = node->next;
        } else {
            // A failure here keeps a rehash made above: the table is valid
            // either way and the larger bucket array will be needed anyway.
            VM_RETURN_IF_FAILED(nodes_.takeNextSlot(&node));
        }
        ++count_;
        // Assignment releases what a reused node still held.
        node->key = std::forward<K>(key);
        node->value = std::forward<V>(value);
        Node*& head = buckets_[std::uint64_t(KeyPolicy::storedHash(node->key)) % bucketCount_];
        node->next = head;
        head = node;
        if (out)
            *out = node;
        return S_OK;
    }

    template <class Self, class It>
    static void startWalk(Self* self, It& it)
    {
        it.table = self;
        it.node = nullptr;
        it.nextBucket = 0;
        if (self->bucketCount_ != 0)
            scanBuckets(it);
    }

    template <class It>
    static void stepWalk(It& it)
    {
        if (!it.node)
            return;
        it.node = it.node->next;
        if (!it.node)
            scanBuckets(it);
    }

    template <class It>
    static void scanBuckets(It& it)
    {
        auto* table = it.table;
        while (it.nextBucket < table->bucketCount_) {
            Node* head = table->buckets_[it.nextBucket++];
            if (head) {
                it.node = head;
                return;
            }
        }
        it.node = nullptr;
    }

    void takeFrom(HashTable& other)
    {
        buckets_ = std::exchange(other.buckets_, nullptr);
        nodes_ = std::move(other.nodes_);
        freeList_ = std::exchange(other.freeList_, nullptr);
        bucketCount_ = std::exchange(other.bucketCount_, 0);
        count_ = std::exchange(other.count_, 0);
    }

    Node** buckets_ = nullptr;
    ChunkedArray<Node, kChunkNodes> nodes_;
    Node* freeList_ = nullptr;
    std::uint64_t bucketCount_ = 0;
    std::uint64_t count_ = 0;
};

// ---------------------------------------------------------------------------
// The instances the system uses.

// Id set (V = NoValue) or id to 32-bit value.
template <class V = NoValue>
using IdTable = HashTable<IdKey, V>;
// Id to a value of up to 8 bytes or a record filled in place.
template <class V>
using IdMap = HashTable<IdKey, V>;
// GUID to an interface pointer, or a GUID set.
template <class V = NoValue>
using GuidMap = HashTable<GuidKey, V>;
// Name (string object) to an 8-byte value.
template <class V>
using NameMap = HashTable<StringObjectKey, V>;
// String-object key to a 16-byte value or a property value.
template <class V>
using StringKeyTable = HashTable<StringObjectKey, V>;
// Caller-owned text to an 8-byte value.
template <class V>
using RawTextMap = HashTable<RawTextKey, V>;

} // namespace vm
