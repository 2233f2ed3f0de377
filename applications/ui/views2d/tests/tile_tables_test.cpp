/*
 * Drives the hash tables that map tile keys to loader entries and hold pending registrations,
 * along with the growing array of keys, and checks them through return codes, bucket and node
 * counts, and reference counts. Equal texts are put in separate string objects to show that names
 * are compared by content and not by pointer. Removed nodes go to a free list, so a test can still
 * look at a node after its removal.
 */
#include "applications/ui/views2d/tile_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// Reports a failing setString with EXPECT, because ASSERT returns without a value and cannot stand
// in a function that returns a holder.
StringHolder text(const char16_t* t)
{
    StringHolder h;
    EXPECT_EQ(S_OK, setString(h, t));
    return h;
}

LoaderEntryKey key(IString* name, std::uint32_t kind, std::int16_t level, std::int32_t row, std::int32_t column)
{
    LoaderEntryKey k;
    k.name = name;
    k.kind = kind;
    k.level = level;
    k.row = row;
    k.column = column;
    return k;
}

std::uint32_t referencesOf(IUnknown* object)
{
    // Release reports the count that remains, so the pair reads the count and leaves it as it was.
    object->AddRef();
    return object->Release();
}

TEST(TileTables, HashesWrapAndTreatMinusOneAsAllOnes)
{
    const StringHolder a = text(u"a");
    const std::uint32_t base = hashString(a);
    // The hash is the text's hash plus row · column · 37, level · 1031 and kind · 30097, modulo
    // 2^32. The first two keys both have the product 2 and must collide. A null name adds nothing,
    // and 100000 · 100000 wraps to 1410065408.
    struct Case {
        LoaderEntryKey key;
        std::uint32_t expected;
    } cases[] = {
        {key(a.get(), 2, 0, 1, 2), base + 2u * 37u + 2u * 30097u},
        {key(a.get(), 2, 0, 2, 1), base + 2u * 37u + 2u * 30097u},
        // -1 · -1 = 1, and level -1 enters as 0xFFFFFFFF · 1031.
        {key(a.get(), 0, -1, -1, -1), base + 37u - 1031u},
        {key(a.get(), 3, -1, -1, -1), base + 37u - 1031u + 3u * 30097u},
        {key(nullptr, 2, 7, 100000, 100000), 100000u * 100000u * 37u + 7u * 1031u + 2u * 30097u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, hashTileKey(c.key)) << c.key.row << "," << c.key.column;
}

TEST(TileTables, EqualityTellsApartKeysThatHashAlike)
{
    const StringHolder a = text(u"a");
    // Equal text in another string object makes the first check below pass only if names are
    // compared by content. A null name equals another null name but not an empty text.
    const StringHolder a2 = text(u"a");
    const StringHolder empty = text(u"");
    const StringHolder ab = text(u"ab");
    EXPECT_TRUE(tileKeysEqual(key(a.get(), 2, 0, 1, 2), key(a2.get(), 2, 0, 1, 2)));
    EXPECT_FALSE(tileKeysEqual(key(a.get(), 2, 0, 1, 2), key(a.get(), 2, 0, 2, 1)));
    EXPECT_FALSE(tileKeysEqual(key(a.get(), 2, 0, 1, 2), key(a.get(), 3, 0, 1, 2)));
    EXPECT_FALSE(tileKeysEqual(key(a.get(), 2, 0, 1, 2), key(a.get(), 2, 1, 1, 2)));
    EXPECT_FALSE(tileKeysEqual(key(a.get(), 2, 0, 1, 2), key(ab.get(), 2, 0, 1, 2)));
    EXPECT_FALSE(tileKeysEqual(key(nullptr, 2, 0, 1, 2), key(empty.get(), 2, 0, 1, 2)));
    EXPECT_TRUE(tileKeysEqual(key(nullptr, 2, 0, 1, 2), key(nullptr, 2, 0, 1, 2)));
}

TEST(TileTables, InsertFindRemoveAndReuseOfTheFreedNode)
{
    const StringHolder a = text(u"a");
    LoaderEntry* entry = nullptr;
    ASSERT_EQ(S_OK, createLoaderEntry(&entry, key(a.get(), 2, 0, 1, 2), nullptr));
    Holder<IUnknown> entryRef = Holder<IUnknown>::adopt(entry);
    LoaderEntryTable table;
    EXPECT_EQ(nullptr, findTileNode(table, key(a.get(), 2, 0, 1, 2))); // no buckets yet

    LoaderEntryNode* first = nullptr;
    ASSERT_EQ(S_OK, insertTileNode(table, key(a.get(), 2, 0, 1, 2), entry, &first));
    ASSERT_EQ(S_OK, insertTileNode(table, key(a.get(), 2, 0, 2, 1), entry, nullptr));
    EXPECT_EQ(4u, table.bucketCount);
    EXPECT_EQ(2u, table.liveCount);
    EXPECT_EQ(3u, referencesOf(entry)); // ours and the two nodes'
    EXPECT_EQ(first, findTileNode(table, key(a.get(), 2, 0, 1, 2)));
    ASSERT_NE(nullptr, findTileNode(table, key(a.get(), 2, 0, 2, 1)));
    EXPECT_NE(first, findTileNode(table, key(a.get(), 2, 0, 2, 1)));

    EXPECT_TRUE(removeTileKey(table, key(a.get(), 2, 0, 1, 2)));
    EXPECT_FALSE(removeTileKey(table, key(a.get(), 2, 0, 1, 2)));
    // The node stays readable after its removal; unlinking it a second time reports false and
    // leaves the live count at 1.
    EXPECT_FALSE(unlinkTileNode(table, first)); // already on the free list
    EXPECT_EQ(1u, table.liveCount);
    EXPECT_EQ(first, table.freeList);
    EXPECT_EQ(nullptr, first->entry);
    EXPECT_EQ(2u, referencesOf(entry));
    EXPECT_EQ(nullptr, findTileNode(table, key(a.get(), 2, 0, 1, 2)));

    LoaderEntryNode* again = nullptr;
    // This key differs from the removed one, so getting the same node back shows that the free
    // list is used first. handedOut stays at 2 because a reused node is not counted again.
    ASSERT_EQ(S_OK, insertTileNode(table, key(a.get(), 3, 1, 0, 0), entry, &again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(nullptr, table.freeList);
    EXPECT_EQ(2u, table.handedOut);
}

TEST(TileTables, RehashKeepsEveryNodeAcrossChunksAndGrowsByDoubling)
{
    const StringHolder name = text(u"C:/photos/big.tif");
    LoaderEntryTable table;
    ASSERT_EQ(S_OK, rehashTileTable(table, 0));
    EXPECT_EQ(4u, table.bucketCount);
    EXPECT_EQ(0u, table.liveCount);

    const std::int32_t count = 2500; // more than two pool chunks
    // Row i / 50 and column i % 50 make all 2500 keys distinct. The 99 keys in row 0 or column 0
    // have the product 0 and differ in hash only by their seven levels, so chains are bound to be
    // shared.
    for (std::int32_t i = 0; i < count; ++i) {
        ASSERT_EQ(S_OK,
                  insertTileNode(table, key(name.get(), 2, std::int16_t(i % 7), i / 50, i % 50), nullptr, nullptr));
        EXPECT_LE(table.liveCount, table.bucketCount * 4);
    }
    EXPECT_EQ(std::uint32_t(count), table.liveCount);
    EXPECT_EQ(3u * kTilePoolChunk, table.capacity);
    // With 512 buckets the limit is 2048, which 2500 insertions pass; the next limit, 4096, is not
    // reached.
    EXPECT_EQ(1024u, table.bucketCount); // 4 doubled while the count reached 4 · buckets
    ASSERT_EQ(S_OK, rehashTileTable(table, 7));
    for (std::int32_t i = 0; i < count; ++i)
        ASSERT_NE(nullptr, findTileNode(table, key(name.get(), 2, std::int16_t(i % 7), i / 50, i % 50))) << i;
    EXPECT_EQ(nullptr, findTileNode(table, key(name.get(), 2, 0, count, 0)));
    // Counting the chained nodes reveals duplicates or strays that the lookups above would miss.
    std::uint32_t chained = 0;
    for (std::uint32_t b = 0; b < table.bucketCount; ++b)
        for (LoaderEntryNode* n = table.buckets[b]; n; n = n->next)
            ++chained;
    EXPECT_EQ(std::uint32_t(count), chained);
}

class CountingListener final : public ComObject<CountingListener, IUnknown> {};

TEST(TileTables, RegistrationsNeedTheSameEntryTextValueAndListener)
{
    const StringHolder a = text(u"a");
    const StringHolder a2 = text(u"a");
    LoaderEntry* entry = nullptr;
    LoaderEntry* twin = nullptr; // another entry object of an equal key
    LoaderEntry* whole = nullptr;
    ASSERT_EQ(S_OK, createLoaderEntry(&entry, key(a.get(), 2, 1, 3, 4), nullptr));
    ASSERT_EQ(S_OK, createLoaderEntry(&twin, key(a2.get(), 2, 1, 3, 4), nullptr));
    ASSERT_EQ(S_OK, createLoaderEntry(&whole, key(a.get(), 0, -1, -1, -1), nullptr));
    Holder<IUnknown> refs[] = {Holder<IUnknown>::adopt(entry), Holder<IUnknown>::adopt(twin),
                               Holder<IUnknown>::adopt(whole)};
    IUnknown* one = nullptr;
    IUnknown* two = nullptr;
    ASSERT_EQ(S_OK, (createObject<IUnknown, CountingListener>(&one)));
    ASSERT_EQ(S_OK, (createObject<IUnknown, CountingListener>(&two)));
    Holder<IUnknown> listeners[] = {Holder<IUnknown>::adopt(one), Holder<IUnknown>::adopt(two)};

    const PendingRequest r1{entry, one, 0};
    const PendingRequest r1twin{twin, one, 0};
    const PendingRequest r2{entry, two, 0};
    const PendingRequest r1value{entry, one, 2};
    const PendingRequest rWhole{whole, one, 0};
    // The low 32 bits of the listener's address take part in the hash, so the expected value can
    // only be worked out at run time.
    const std::uint32_t b = 1u * 1031u + 4u * 3u * 37u + 13u +
                            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(one));
    EXPECT_EQ(5u * b + hashString(a), hashRegistration(r1));
    const std::uint32_t bWhole = 0xFFFFFFFFu * 1031u + 37u +
                                 static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(one));
    EXPECT_EQ(5u * bWhole + hashString(a), hashRegistration(rWhole));

    PendingRequestTable table;
    for (const PendingRequest* r : {&r1, &r2, &r1value, &rWhole})
        ASSERT_EQ(S_OK, insertRegistration(table, *r, nullptr));
    // The holder's own reference is taken off. Four local requests name this listener as well, yet
    // they add nothing: only the three stored nodes count.
    EXPECT_EQ(3u, referencesOf(one) - 1); // held by r1, r1value, rWhole
    EXPECT_EQ(findRegistration(table, r1), findRegistration(table, r1twin));
    for (const PendingRequest* r : {&r1, &r2, &r1value, &rWhole})
        EXPECT_TRUE(registrationsEqual(findRegistration(table, *r)->key, *r));
    // The twin is another entry object with an equal key, so removing by it takes out r1 and
    // leaves the registrations that differ in listener or value.
    EXPECT_TRUE(removeRegistration(table, r1twin));
    EXPECT_EQ(nullptr, findRegistration(table, r1));
    EXPECT_NE(nullptr, findRegistration(table, r2));
    EXPECT_NE(nullptr, findRegistration(table, r1value));
    EXPECT_EQ(3u, table.liveCount);
    ASSERT_EQ(S_OK, rehashRegistrationTable(table, 0));
    EXPECT_EQ(4u, table.bucketCount);
    EXPECT_NE(nullptr, findRegistration(table, rWhole));
}

TEST(TileTables, KeyArraysDoubleAndCarryTheirNameReferences)
{
    const StringHolder a = text(u"a");
    const std::uint32_t before = referencesOf(a.get());
    {
        LoaderKeyArray keys;
        std::vector<std::uint64_t> capacities;
        for (std::int32_t i = 0; i < 9; ++i) {
            ASSERT_EQ(S_OK, appendLoaderKey(keys, key(a.get(), 2, 0, i, 0)));
            capacities.push_back(keys.capacity);
        }
        // Capacity starts at 4 and doubles when an append finds the array full: the fifth key
        // moves it to 8, the ninth to 16. The 9 extra references below show that moving the
        // records neither drops nor repeats one.
        EXPECT_EQ((std::vector<std::uint64_t>{4, 4, 4, 4, 8, 8, 8, 8, 16}), capacities);
        EXPECT_EQ(before + 9, referencesOf(a.get()));
        for (std::int32_t i = 0; i < 9; ++i)
            EXPECT_EQ(i, keys.records[i].row);
        assignLoaderEntryKey(keys.records[3], keys.records[3]); // self-assignment keeps the name alive
        EXPECT_EQ(u'a', stringText(keys.records[3].name)[0]);
        EXPECT_EQ(before + 9, referencesOf(a.get()));
    }
    EXPECT_EQ(before, referencesOf(a.get()));
}

} // namespace
} // namespace vm
