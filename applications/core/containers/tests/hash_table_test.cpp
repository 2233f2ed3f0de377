#include "applications/core/containers/hash_table.h"
#include "applications/core/containers/string_set.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vm {
namespace {


// A string that lives on the test's stack and only counts its references,
// so a test can see exactly when a table lets go of a key or value.
class CountingString final : public IString {
public:
    explicit CountingString(const char16_t* text) : text_(text) {}

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid != iidOf<IString>() && iid != IID_IUnknown)
            return E_NOINTERFACE;
        if (out) {
            *out = static_cast<IString*>(this);
            AddRef();
        }
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override { return --refs; }
    std::uint64_t GetLength() override
    {
        std::uint64_t n = 0;
        while (text_[n])
            ++n;
        return n;
    }
    HRESULT GetBuffer(const char16_t** chars, std::uint64_t* count) override
    {
        if (!chars || !count)
            return E_INVALIDARG;
        *chars = text_;
        *count = GetLength() + 1;
        return S_OK;
    }

    std::uint32_t refs = 0;

private:
    const char16_t* text_;
};

template <class Table>
std::vector<std::uint32_t> walkOrder(const Table& table)
{
    std::vector<std::uint32_t> ids;
    for (const auto& node : table)
        ids.push_back(node.key);
    return ids;
}

IdTable<> tableOf(const std::vector<std::uint32_t>& ids)
{
    IdTable<> table;
    for (std::uint32_t id : ids)
        EXPECT_EQ(S_OK, table.insert(id));
    return table;
}

// ---------------------------------------------------------------------------
// Growth and order

TEST(HashTable, NeverInsertedTableAnswersAbsentWithoutBuckets)
{
    IdTable<> ids;
    EXPECT_EQ(nullptr, ids.find(0));
    EXPECT_FALSE(ids.contains(7));
    EXPECT_EQ(0u, ids.bucketCount());
    EXPECT_EQ(0u, ids.size());

    NameMap<void*> names;
    EXPECT_EQ(nullptr, names.find(nullptr));
    EXPECT_FALSE(names.contains(u"x"));

    GuidMap<> guids;
    EXPECT_FALSE(guids.contains(GUID_NULL));

    IdTable<>::Iterator it;
    ids.begin(it);
    EXPECT_EQ(&ids, it.table);
    EXPECT_EQ(nullptr, it.node);
    EXPECT_EQ(0u, it.nextBucket);
    EXPECT_TRUE(walkOrder(ids).empty());

    // A node of another table is never found in a table without buckets.
    IdTable<> other = tableOf({1});
    EXPECT_FALSE(ids.remove(other.find(1)));
}

TEST(HashTable, FirstInsertionCreatesFourBuckets)
{
    IdTable<> ids;
    ASSERT_EQ(S_OK, ids.insert(123));
    EXPECT_EQ(4u, ids.bucketCount());
    EXPECT_EQ(1u, ids.size());
    EXPECT_TRUE(ids.contains(123));
}

TEST(HashTable, GrowthRehashesBeforeLinkingTheNewNode)
{
    IdTable<> ids;
    for (std::uint32_t id = 0; id < 16; ++id)
        ASSERT_EQ(S_OK, ids.insert(id));
    EXPECT_EQ(4u, ids.bucketCount());
    EXPECT_EQ((std::vector<std::uint32_t>{12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3}), walkOrder(ids));

    // The rehash to 8 walks each old chain from its head, so pairs meeting
    // again come out reversed; 16 is then linked at the head of bucket 0.
    ASSERT_EQ(S_OK, ids.insert(16));
    EXPECT_EQ(8u, ids.bucketCount());
    EXPECT_EQ(17u, ids.size());
    EXPECT_EQ((std::vector<std::uint32_t>{16, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15}), walkOrder(ids));
}

TEST(HashTable, EqualKeysAreHeldTwiceAndTheLastShadowsTheFirst)
{
    IdMap<std::uint64_t> map;
    ASSERT_EQ(S_OK, map.insert(7, 100u));
    ASSERT_EQ(S_OK, map.insert(7, 200u));
    EXPECT_EQ(2u, map.size());
    ASSERT_NE(nullptr, map.find(7));
    EXPECT_EQ(200u, map.find(7)->value);

    std::vector<std::uint64_t> values;
    for (const auto& node : map)
        values.push_back(node.value);
    EXPECT_EQ((std::vector<std::uint64_t>{200, 100}), values);
}

TEST(HashTable, WalkGoesThroughBucketsAscendingAndChainsFromTheHead)
{
    struct Case {
        std::vector<std::uint32_t> inserted;
        std::vector<std::uint32_t> walked;
    };
    const Case cases[] = {
        {{3}, {3}},
        {{5, 2, 9, 6, 1}, {1, 9, 5, 6, 2}},
        {{4, 0, 8, 3, 7}, {8, 0, 4, 7, 3}},
        {{0xFFFFFFFFu, 2, 0x80000000u}, {0x80000000u, 2, 0xFFFFFFFFu}},
    };
    for (const Case& c : cases) {
        const IdTable<> ids = tableOf(c.inserted);
        EXPECT_EQ(c.walked, walkOrder(ids));
    }
}

TEST(HashTable, IteratorRecordMovesPastEachScannedBucket)
{
    IdTable<> ids = tableOf({5, 2, 9, 6, 1}); // buckets: 1 -> [1 9 5], 2 -> [6 2]

    struct Step {
        std::uint32_t id;
        std::uint64_t nextBucket;
    };
    const Step expected[] = {{1, 2}, {9, 2}, {5, 2}, {6, 3}, {2, 3}};

    IdTable<>::Iterator it;
    ids.begin(it);
    for (const Step& step : expected) {
        ASSERT_NE(nullptr, it.node);
        EXPECT_EQ(step.id, it.node->key);
        EXPECT_EQ(step.nextBucket, it.nextBucket);
        ids.next(it);
    }
    EXPECT_EQ(nullptr, it.node);
    EXPECT_EQ(4u, it.nextBucket);
    ids.next(it); // stepping past the end stays there
    EXPECT_EQ(nullptr, it.node);
    static_assert(sizeof(IdTable<>::Iterator) == 3 * sizeof(void*));
}

TEST(HashTable, RehashReversesNodesThatMeetAgainInOneBucket)
{
    struct Case {
        std::vector<std::uint32_t> inserted;
        std::uint64_t buckets;
        std::vector<std::uint32_t> before;
        std::vector<std::uint32_t> after;
    };
    const Case cases[] = {
        {{0, 8, 16}, 8, {16, 8, 0}, {0, 8, 16}},
        {{1, 5, 9, 13}, 8, {13, 9, 5, 1}, {1, 9, 5, 13}},
        {{2, 6, 3}, 0, {6, 2, 3}, {2, 6, 3}}, // 0 asks for the initial 4
        {{0, 1, 2, 3, 4}, 2, {4, 0, 1, 2, 3}, {2, 0, 4, 3, 1}},
    };
    for (const Case& c : cases) {
        IdTable<> ids = tableOf(c.inserted);
        EXPECT_EQ(c.before, walkOrder(ids));
        ASSERT_EQ(S_OK, ids.rehash(c.buckets));
        EXPECT_EQ(c.buckets ? c.buckets : 4u, ids.bucketCount());
        EXPECT_EQ(c.after, walkOrder(ids));
        EXPECT_EQ(c.inserted.size(), ids.size());
    }
}

TEST(HashTable, PresizeAvoidsGrowthForThatManyInsertions)
{
    struct Case {
        std::uint64_t existing; // buckets made before presizing (0: none)
        std::uint64_t expected;
        std::uint64_t buckets;
    };
    const Case cases[] = {
        {0, 0, 0}, {0, 1, 4}, {0, 4, 4}, {0, 5, 8}, {0, 100, 128}, {0, 3000, 4096},
        {8, 5, 8}, {8, 9, 16}, {6, 7, 12}, {16, 16, 16},
    };
    for (const Case& c : cases) {
        IdTable<> ids;
        if (c.existing) {
            ASSERT_EQ(S_OK, ids.rehash(c.existing));
        }
        ASSERT_EQ(S_OK, ids.presize(c.expected));
        EXPECT_EQ(c.buckets, ids.bucketCount()) << "presize(" << c.expected << ") from " << c.existing;
        for (std::uint32_t id = 0; id < c.expected; ++id)
            ASSERT_EQ(S_OK, ids.insert(id));
        EXPECT_EQ(c.buckets, ids.bucketCount()) << "after " << c.expected << " insertions";
    }

    IdTable<> ids = tableOf({1, 2});
    EXPECT_EQ(E_OUTOFMEMORY, ids.presize(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(E_OUTOFMEMORY, ids.presize(std::uint64_t(1) << 62));
    EXPECT_EQ(4u, ids.bucketCount());
    EXPECT_EQ(2u, ids.size());
}

// ---------------------------------------------------------------------------
// Keys

TEST(HashTable, GuidHashWeighsEveryField)
{
    struct Case {
        GUID guid;
        std::uint32_t hash;
    };
    GUID firstByteOne{};
    reinterpret_cast<std::uint8_t*>(&firstByteOne)[0] = 1;
    const Case cases[] = {
        {GUID_NULL, 0},
        {firstByteOne, 3},
        // 0x01020304*3 + 0x0506*7 + 0x0708*13 + 9*17 + 10*23 + 11*29 + 12*31
        // + 13*37 + 14*41 + 15*43 + 16*47 = 50727180 + 9002 + 23400 + 3526
        {makeGuid("01020304-0506-0708-090A-0B0C0D0E0F10"), 50763108u},
        // 0xFFFFFFFF*3 wraps to 0xFFFFFFFD; + 458745 + 851955 + 255*268
        {makeGuid("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), 1379037u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hash, guidHash(c.guid));
}

TEST(HashTable, GuidKeysCompareAllSixteenBytes)
{
    // Same bucket of 4: the hashes differ by a multiple of 4.
    const GUID a = makeGuid("00000001-0000-0000-0000-000000000000"); // 3
    const GUID b = makeGuid("00000005-0000-0000-0000-000000000000"); // 15
    const GUID c = makeGuid("00000001-0000-0000-0000-000000000004"); // 3 + 4*47
    GuidMap<void*> map;
    int va = 0;
    int vb = 0;
    ASSERT_EQ(S_OK, map.insert(a, &va));
    ASSERT_EQ(S_OK, map.insert(b, &vb));
    ASSERT_NE(nullptr, map.find(a));
    ASSERT_NE(nullptr, map.find(b));
    EXPECT_EQ(&va, map.find(a)->value);
    EXPECT_EQ(&vb, map.find(b)->value);
    EXPECT_EQ(nullptr, map.find(c));
}

TEST(HashTable, StringKeyHashAndEquality)
{
    StringHolder abc;
    ASSERT_EQ(S_OK, setString(abc, u"abc"));
    EXPECT_EQ(7217u, StringObjectKey::hash(u"abc"));
    EXPECT_EQ(7217u, StringObjectKey::storedHash(abc));
    EXPECT_EQ(7217u, RawTextKey::hash(u"abc"));
    EXPECT_EQ(0u, StringObjectKey::hash(nullptr));
    EXPECT_EQ(0u, StringObjectKey::storedHash(StringHolder()));

    StringHolder empty;
    ASSERT_EQ(S_OK, setString(empty, u""));
    struct Case {
        const StringHolder* held;
        const char16_t* text;
        bool equal;
    };
    const StringHolder none;
    const Case objectCases[] = {
        {&abc, u"abc", true}, {&abc, u"ABC", false}, {&abc, u"ab", false}, {&abc, u"abcd", false},
        {&abc, nullptr, false}, {&none, nullptr, true}, {&none, u"", false}, {&empty, nullptr, true},
        {&empty, u"", true},
    };
    for (const Case& c : objectCases)
        EXPECT_EQ(c.equal, StringObjectKey::equals(*c.held, c.text))
            << "held " << (c.held->get() ? "string" : "null") << " vs " << (c.text ? "text" : "null");

    struct RawCase {
        const char16_t* stored;
        const char16_t* text;
        bool equal;
    };
    const RawCase rawCases[] = {
        {nullptr, nullptr, true}, {nullptr, u"", false}, {u"", nullptr, false}, {u"", u"", true},
        {u"abc", u"abc", true},   {u"abc", u"abC", false}, {u"ab", u"abc", false}, {u"abc", u"ab", false},
    };
    for (const RawCase& c : rawCases)
        EXPECT_EQ(c.equal, RawTextKey::equals(c.stored, c.text));
}

TEST(HashTable, StringKeysAreFoundCaseSensitively)
{
    // "abc" (7217) and "ABC" (4881) share bucket 1 of 4, so only the key
    // comparison tells them apart.
    NameMap<std::uint64_t> names;
    ASSERT_EQ(S_OK, names.insertText(u"abc", 1u));
    ASSERT_EQ(4u, names.bucketCount());
    EXPECT_NE(nullptr, names.find(u"abc"));
    EXPECT_EQ(nullptr, names.find(u"ABC"));
    EXPECT_EQ(nullptr, names.find(nullptr));

    ASSERT_EQ(S_OK, names.insertText(u"ABC", 2u));
    ASSERT_NE(nullptr, names.find(u"ABC"));
    EXPECT_EQ(2u, names.find(u"ABC")->value);
    EXPECT_EQ(1u, names.find(u"abc")->value);

    // An empty holder key is found by a null text only.
    ASSERT_EQ(S_OK, names.insertText(nullptr, 3u));
    ASSERT_NE(nullptr, names.find(nullptr));
    EXPECT_EQ(3u, names.find(nullptr)->value);
    EXPECT_FALSE(names.find(nullptr)->key);
    EXPECT_EQ(nullptr, names.find(u""));
}

TEST(HashTable, RawTextKeysCompareTextsNotPointers)
{
    char16_t stored[] = u"name";
    const char16_t lookedUp[] = u"name";
    RawTextMap<int> map;
    ASSERT_EQ(S_OK, map.insert(stored, 1));
    ASSERT_EQ(S_OK, map.insert(nullptr, 2));
    ASSERT_NE(nullptr, map.find(lookedUp));
    EXPECT_EQ(stored, map.find(lookedUp)->key);
    ASSERT_NE(nullptr, map.find(nullptr));
    EXPECT_EQ(2, map.find(nullptr)->value);
    EXPECT_EQ(nullptr, map.find(u""));
}

// ---------------------------------------------------------------------------
// Nodes: stability, reuse, ownership

TEST(HashTable, NodesNeverMove)
{
    IdMap<std::uint32_t> map;
    std::vector<IdMap<std::uint32_t>::Node*> nodes;
    for (std::uint32_t id = 0; id < 3000; ++id) {
        IdMap<std::uint32_t>::Node* node = nullptr;
        ASSERT_EQ(S_OK, map.insert(id * 7919u, id, &node));
        ASSERT_NE(nullptr, node);
        nodes.push_back(node);
    }
    EXPECT_EQ(3000u, map.size());
    EXPECT_EQ(1024u, map.bucketCount());
    for (std::uint32_t id = 0; id < 3000; ++id)
        ASSERT_EQ(nodes[id], map.find(id * 7919u)) << id;

    ASSERT_EQ(S_OK, map.rehash(5));
    for (std::uint32_t id = 0; id < 3000; ++id) {
        ASSERT_EQ(nodes[id], map.find(id * 7919u)) << id;
        EXPECT_EQ(id, nodes[id]->value);
    }
}

TEST(HashTable, RemovedNodesAreReusedMostRecentFirst)
{
    using Map = IdMap<std::uint32_t>;
    Map map;
    Map::Node* n[4] = {};
    for (std::uint32_t i = 1; i <= 3; ++i)
        ASSERT_EQ(S_OK, map.insert(i, i * 10, &n[i]));

    EXPECT_TRUE(map.remove(n[2]));
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ(nullptr, map.find(2));
    EXPECT_FALSE(map.remove(n[2]));
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ((std::vector<std::uint32_t>{1, 3}), walkOrder(map));

    Map::Node* reused = nullptr;
    ASSERT_EQ(S_OK, map.insert(4, 40u, &reused));
    EXPECT_EQ(n[2], reused);
    EXPECT_EQ(4u, reused->key);
    EXPECT_EQ(40u, reused->value);

    EXPECT_TRUE(map.remove(n[1]));
    EXPECT_TRUE(map.remove(n[3]));
    Map::Node* a = nullptr;
    Map::Node* b = nullptr;
    Map::Node* c = nullptr;
    ASSERT_EQ(S_OK, map.insert(5, 50u, &a));
    ASSERT_EQ(S_OK, map.insert(6, 60u, &b));
    ASSERT_EQ(S_OK, map.insert(7, 70u, &c));
    EXPECT_EQ(n[3], a);
    EXPECT_EQ(n[1], b);
    EXPECT_NE(n[1], c);
    EXPECT_NE(n[2], c);
    EXPECT_NE(n[3], c);
    EXPECT_EQ(4u, map.size());
}

TEST(HashTable, KeysAndValuesAreReleasedWhenNodesAreReusedOrDestroyed)
{
    CountingString first(u"first");
    CountingString second(u"second");
    CountingString third(u"third");
    CountingString value(u"value");
    {
        StringKeyTable<StringHolder> table;
        StringKeyTable<StringHolder>::Node* node = nullptr;
        ASSERT_EQ(S_OK, table.insert(StringHolder(&first), StringHolder(&value), &node));
        EXPECT_EQ(1u, first.refs);
        EXPECT_EQ(1u, value.refs);

        // Removing keeps the node's references until the node is reused.
        ASSERT_TRUE(table.remove(node));
        EXPECT_EQ(1u, first.refs);
        EXPECT_EQ(1u, value.refs);

        StringKeyTable<StringHolder>::Node* reused = nullptr;
        ASSERT_EQ(S_OK, table.insertNode(StringHolder(&second), &reused));
        EXPECT_EQ(node, reused);
        EXPECT_EQ(0u, first.refs);
        EXPECT_EQ(0u, value.refs);
        EXPECT_EQ(1u, second.refs);
        EXPECT_NE(nullptr, table.find(u"second"));

        // Clearing keeps them as well; the rewound node store releases them
        // as it hands the nodes out again.
        table.clear();
        EXPECT_EQ(1u, second.refs);
        ASSERT_EQ(S_OK, table.insert(StringHolder(&third), StringHolder()));
        EXPECT_EQ(0u, second.refs);
        EXPECT_EQ(1u, third.refs);
    }
    EXPECT_EQ(0u, third.refs);

    // Every key of every chunk goes with the table.
    CountingString keys[3] = {CountingString(u"k0"), CountingString(u"k1"), CountingString(u"k2")};
    {
        NameMap<int> names;
        for (int round = 0; round < 700; ++round) {
            for (CountingString& key : keys)
                ASSERT_EQ(S_OK, names.insert(StringHolder(&key), round));
        }
        EXPECT_EQ(2100u, names.size());
        for (CountingString& key : keys)
            EXPECT_EQ(700u, key.refs);
    }
    for (CountingString& key : keys)
        EXPECT_EQ(0u, key.refs);
}

TEST(HashTable, ClearKeepsBucketsAndReusesNodesFromTheFirst)
{
    using Map = IdMap<std::uint32_t>;
    Map map;
    std::vector<Map::Node*> nodes(20);
    for (std::uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(S_OK, map.insert(i, i, &nodes[i]));
    ASSERT_TRUE(map.remove(nodes[3]));
    const std::uint64_t buckets = map.bucketCount();

    map.clear();
    EXPECT_EQ(0u, map.size());
    EXPECT_EQ(buckets, map.bucketCount());
    EXPECT_EQ(nullptr, map.find(5));
    EXPECT_TRUE(walkOrder(map).empty());

    // The free list went with the clear: the first node comes back first.
    Map::Node* node = nullptr;
    ASSERT_EQ(S_OK, map.insert(42, 1u, &node));
    EXPECT_EQ(nodes[0], node);
    ASSERT_EQ(S_OK, map.insert(43, 2u, &node));
    EXPECT_EQ(nodes[1], node);
    EXPECT_EQ((std::vector<std::uint32_t>{42, 43}), walkOrder(map));
}

TEST(HashTable, MovingHandsOverNodes)
{
    IdMap<std::uint32_t> source;
    IdMap<std::uint32_t>::Node* node = nullptr;
    ASSERT_EQ(S_OK, source.insert(9, 90u, &node));

    IdMap<std::uint32_t> target(std::move(source));
    EXPECT_EQ(node, target.find(9));
    EXPECT_EQ(0u, source.size());
    EXPECT_EQ(0u, source.bucketCount());
    EXPECT_EQ(nullptr, source.find(9));

    IdMap<std::uint32_t> other;
    ASSERT_EQ(S_OK, other.insert(1, 10u));
    other = std::move(target);
    EXPECT_EQ(node, other.find(9));
    EXPECT_EQ(nullptr, other.find(1));
    EXPECT_EQ(1u, other.size());
}

// ---------------------------------------------------------------------------
// Allocation failures

TEST(HashTable, FailedRehashLeavesTheTableUnchanged)
{
    {
        IdTable<> ids;
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, ids.insert(1));
        EXPECT_EQ(0u, ids.bucketCount());
        EXPECT_EQ(0u, ids.size());
        EXPECT_EQ(nullptr, ids.find(1));
    }

    IdTable<> ids;
    for (std::uint32_t id = 0; id < 16; ++id)
        ASSERT_EQ(S_OK, ids.insert(id));
    const std::vector<std::uint32_t> before = walkOrder(ids);
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, ids.insert(16));
    }
    EXPECT_EQ(4u, ids.bucketCount());
    EXPECT_EQ(16u, ids.size());
    EXPECT_EQ(nullptr, ids.find(16));
    EXPECT_EQ(before, walkOrder(ids));
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, ids.rehash(64));
    }
    EXPECT_EQ(4u, ids.bucketCount());
    EXPECT_EQ(before, walkOrder(ids));

    ASSERT_EQ(S_OK, ids.insert(16));
    EXPECT_EQ(8u, ids.bucketCount());
}

TEST(HashTable, FailedNodeChunkReturnsOutOfMemory)
{
    // Either allocation of a new chunk (chunk table, then the chunk) fails.
    for (int after : {0, 1}) {
        IdTable<> ids;
        ASSERT_EQ(S_OK, ids.presize(1024));
        for (std::uint32_t id = 0; id < 1024; ++id)
            ASSERT_EQ(S_OK, ids.insert(id));
        {
            testing::FailAllocations fail(after);
            EXPECT_EQ(E_OUTOFMEMORY, ids.insert(5000));
        }
        EXPECT_EQ(1024u, ids.size());
        EXPECT_EQ(1024u, ids.bucketCount());
        EXPECT_EQ(nullptr, ids.find(5000));
        EXPECT_EQ(1024u, walkOrder(ids).size());
        ASSERT_EQ(S_OK, ids.insert(5000));
        EXPECT_TRUE(ids.contains(5000));
    }

    // Growth happens first; it stays when the chunk then cannot be added.
    IdTable<> ids;
    ASSERT_EQ(S_OK, ids.presize(256));
    for (std::uint32_t id = 0; id < 1024; ++id)
        ASSERT_EQ(S_OK, ids.insert(id));
    ASSERT_EQ(256u, ids.bucketCount());
    {
        testing::FailAllocations fail(1);
        EXPECT_EQ(E_OUTOFMEMORY, ids.insert(5000));
    }
    EXPECT_EQ(512u, ids.bucketCount());
    EXPECT_EQ(1024u, ids.size());
    for (std::uint32_t id = 0; id < 1024; ++id)
        ASSERT_TRUE(ids.contains(id)) << id;
}

TEST(HashTable, FailedKeyCopyInsertsNothing)
{
    NameMap<int> names;
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, names.insertText(u"name", 1));
    }
    EXPECT_EQ(0u, names.size());
    EXPECT_EQ(0u, names.bucketCount());
}

// ---------------------------------------------------------------------------

TEST(HashTable, BehavesLikeAMultimapUnderRandomOperations)
{
    using Map = IdMap<std::uint32_t>;
    Map map;
    std::unordered_multimap<std::uint32_t, std::uint32_t> model; // key -> serial
    std::vector<std::pair<std::uint32_t, Map::Node*>> live;      // serial, node
    std::mt19937 rng(0x5EED);
    std::uint32_t serial = 0;

    for (int step = 0; step < 10000; ++step) {
        // Insert-heavy first, then remove-heavy, so the table both grows and
        // drains through its free list.
        const std::uint32_t roll = rng() % 10;
        const std::uint32_t insertBelow = step < 6000 ? 5 : 2;
        const std::uint32_t findBelow = step < 6000 ? 7 : 5;
        const std::uint32_t key = rng() % 300;
        if (roll < insertBelow) {
            Map::Node* node = nullptr;
            ASSERT_EQ(S_OK, map.insert(key, serial, &node));
            ASSERT_EQ(key, node->key);
            model.emplace(key, serial);
            live.emplace_back(serial, node);
            ++serial;
        } else if (roll < findBelow) {
            const Map::Node* found = map.find(key);
            const auto [first, last] = model.equal_range(key);
            if (first == last) {
                ASSERT_EQ(nullptr, found) << key;
            } else {
                ASSERT_NE(nullptr, found) << key;
                ASSERT_EQ(key, found->key);
                ASSERT_TRUE(std::any_of(first, last, [&](const auto& kv) { return kv.second == found->value; }));
            }
        } else if (!live.empty()) {
            const std::size_t pick = rng() % live.size();
            const auto [gone, node] = live[pick];
            const std::uint32_t goneKey = node->key;
            ASSERT_TRUE(map.remove(node));
            ASSERT_FALSE(map.remove(node));
            const auto [first, last] = model.equal_range(goneKey);
            const auto it = std::find_if(first, last, [&](const auto& kv) { return kv.second == gone; });
            ASSERT_NE(last, it);
            model.erase(it);
            live[pick] = live.back();
            live.pop_back();
        }
        ASSERT_EQ(model.size(), map.size());
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> walked;
    for (const auto& node : map)
        walked.emplace_back(node.key, node.value);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected(model.begin(), model.end());
    std::sort(walked.begin(), walked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, walked);
}

// ---------------------------------------------------------------------------
// StringSet

class StringSetTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, createStringSet(set.put())); }
    Holder<IStringSet> set;
};

TEST_F(StringSetTest, NewSetContainsNothing)
{
    EXPECT_FALSE(set->Contains(u"Layer"));
    EXPECT_FALSE(set->Contains(u""));
    EXPECT_FALSE(set->Contains(nullptr));
}

TEST_F(StringSetTest, ContainsIsCaseSensitive)
{
    ASSERT_EQ(S_OK, set->Add(u"Layer"));
    EXPECT_TRUE(set->Contains(u"Layer"));
    EXPECT_FALSE(set->Contains(u"layer"));
    EXPECT_FALSE(set->Contains(u"Layers"));
    EXPECT_FALSE(set->Contains(nullptr));
}

TEST_F(StringSetTest, AddedTextIsCopied)
{
    char16_t text[] = u"Mesh";
    ASSERT_EQ(S_OK, set->Add(text));
    text[0] = u'X';
    EXPECT_TRUE(set->Contains(u"Mesh"));
    EXPECT_FALSE(set->Contains(text));
}

TEST_F(StringSetTest, NullTextIsAMember)
{
    ASSERT_EQ(S_OK, set->Add(nullptr));
    EXPECT_TRUE(set->Contains(nullptr));
    // A null key stands apart from the empty text.
    EXPECT_FALSE(set->Contains(u""));
}

TEST_F(StringSetTest, HoldsManyTexts)
{
    std::vector<std::u16string> texts;
    for (int i = 0; i < 3000; ++i)
        texts.push_back(std::u16string(1, char16_t(0x100 + i)) + u"text" + std::u16string(1, char16_t(u'A' + i % 26)));
    for (const auto& t : texts)
        ASSERT_EQ(S_OK, set->Add(t.c_str()));
    for (const auto& t : texts)
        ASSERT_TRUE(set->Contains(t.c_str()));
    EXPECT_FALSE(set->Contains(u"text"));
}

TEST_F(StringSetTest, FailedCopyAddsNothing)
{
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, set->Add(u"Layer"));
    }
    EXPECT_FALSE(set->Contains(u"Layer"));
}

TEST_F(StringSetTest, AnswersItsOwnInterfaceAndIUnknownOnly)
{
    struct Case {
        IID iid;
        HRESULT hr;
    };
    const Case cases[] = {
        {iidOf<IStringSet>(), S_OK},
        {IID_IUnknown, S_OK},
        {iidOf<IString>(), E_NOINTERFACE},
        {makeGuid("A0C76C2B-BCFC-456E-9AFD-DD5D910A1814"), E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        EXPECT_EQ(c.hr, set->QueryInterface(c.iid, &out));
        if (c.hr == S_OK) {
            ASSERT_NE(nullptr, out);
            // One identity for both answers.
            EXPECT_EQ(static_cast<IUnknown*>(set.get()), static_cast<IUnknown*>(out));
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(nullptr, out);
        }
    }
}

TEST(StringSet, FactoryNeedsAnOutPointer) { EXPECT_EQ(E_POINTER, createStringSet(nullptr)); }

} // namespace
} // namespace vm
