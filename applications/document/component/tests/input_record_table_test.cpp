/*
 * Checks the input record table both as a map in memory and as a block in a stream. The map tests
 * store entries and look them up by key and by enumeration, where the order of buckets and of the
 * keys inside a bucket matters. The stream tests write a table, load it again and compare record,
 * entries, key order and bytes; blocks from writeInputTableBlock add older versions, other key
 * orders, repeated keys and damage. Small helpers carry a table to bytes and back, so a round trip
 * reads as blockOf and tableFrom in turn.
 */
#include "applications/document/component/input_record_table.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/document/component/testing/component_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace vm {
namespace {

using Values = std::array<std::int32_t, kInputRecordValueCount>;

// Gives each key its own values: key 2 yields -30 to -22 and key 3 starts at -20. The ranges of
// neighbouring keys do not overlap, so an entry returned for the wrong key shows up, and keys
// below 5 cover negative numbers.
Values valuesFor(std::uint32_t key)
{
    Values v{};
    for (std::uint32_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int32_t>(key * 10 + i) - 50;
    return v;
}

Holder<IStream> streamOver(const std::vector<std::uint8_t>& bytes)
{
    Holder<IStream> stream;
    EXPECT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    std::uint32_t written = 0;
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written), S_OK);
    }
    // The loader reads from the current position, which the write has left at the end.
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    return stream;
}

// Gathers the entries into a sorted map, so two tables compare equal by content whatever their
// bucket order. A key met twice is reported, since the map would otherwise hide it.
std::map<std::uint32_t, Values> contents(IInputRecordTable* table)
{
    std::map<std::uint32_t, Values> seen;
    Holder<IInputRecordEnumerator> e;
    EXPECT_EQ(table->createEnumerator(e.put()), S_OK);
    for (; !e->isDone(); e->moveNext()) {
        std::uint32_t key = 0;
        Values v{};
        EXPECT_EQ(e->getCurrent(&key, v.data()), S_OK);
        EXPECT_TRUE(seen.emplace(key, v).second) << "key " << key << " enumerated twice";
    }
    return seen;
}

TEST(InputRecordTable, MapKeepsEveryKeyAcrossRehashesAndReplacesInPlace)
{
    Holder<IInputRecordTable> table;
    ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
    Values out{};
    EXPECT_EQ(table->getEntry(7, out.data()), E_FAIL); // no buckets yet

    // Enough keys for several doublings and a second node page; keys that
    // collide modulo small bucket counts.
    constexpr std::uint32_t kKeys = 2500;
    for (std::uint32_t k = 0; k < kKeys; ++k)
        ASSERT_EQ(table->setEntry(k * 8, valuesFor(k * 8).data()), S_OK);
    // Its values start at 9999940, far above those of the largest key used here, 19992, so they
    // cannot be mistaken for another entry's.
    const Values replaced = valuesFor(999999);
    ASSERT_EQ(table->setEntry(16, replaced.data()), S_OK);
    // Storing key 16 again must replace its values and not add a second entry, so the count stays
    // at 2500. Key 16 is k == 2 in the loop below.
    EXPECT_EQ(table->getEntryCount(), kKeys);

    const auto seen = contents(table.get());
    ASSERT_EQ(seen.size(), kKeys);
    for (std::uint32_t k = 0; k < kKeys; ++k) {
        ASSERT_EQ(table->getEntry(k * 8, out.data()), S_OK);
        EXPECT_EQ(out, k == 2 ? replaced : valuesFor(k * 8));
        EXPECT_EQ(seen.at(k * 8), out);
    }
    // 3 is not a multiple of 8 and was never stored, so a lookup in a filled map must fail as
    // well.
    EXPECT_EQ(table->getEntry(3, out.data()), E_FAIL);
}

TEST(InputRecordTable, EnumerationRunsBucketsUpwardNewestFirst)
{
    Holder<IInputRecordTable> table;
    ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
    // Four buckets: 1 and 5 share bucket 1, 5 inserted last.
    for (std::uint32_t key : {1u, 2u, 5u})
        ASSERT_EQ(table->setEntry(key, valuesFor(key).data()), S_OK);
    Holder<IInputRecordEnumerator> e;
    ASSERT_EQ(table->createEnumerator(e.put()), S_OK);
    EXPECT_EQ(e->getCount(), 3u);
    std::vector<std::uint32_t> order;
    for (; !e->isDone(); e->moveNext()) {
        std::uint32_t key = 0;
        Values v{};
        ASSERT_EQ(e->getCurrent(&key, v.data()), S_OK);
        order.push_back(key);
    }
    // Bucket 1 comes before bucket 2 and lists 5 ahead of the older 1; the empty buckets are
    // skipped.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{5, 1, 2}));
    e->reset();
    EXPECT_FALSE(e->isDone());
}

TEST(InputRecordTable, WrittenBlockReadsBackWithRecordAndEntries)
{
    std::uint8_t record[kInputRecordSize];
    for (std::uint32_t i = 0; i < kInputRecordSize; ++i)
        record[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Zero entries covers a table that never got any buckets, and 300 one that has grown through
    // doublings.
    for (std::uint32_t entries : {0u, 1u, 300u}) {
        Holder<IInputRecordTable> table;
        ASSERT_EQ(createInputRecordTableWith(table.put(), record), S_OK);
        for (std::uint32_t k = 0; k < entries; ++k)
            ASSERT_EQ(table->setEntry(k * 13 + 5, valuesFor(k).data()), S_OK);
        Holder<IStream> stream;
        ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
        ASSERT_EQ(table->writeInputRecordTable(stream.get()), S_OK);
        ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
        // The block opens with tag, version and entry count, four bytes each. The stream is
        // rewound afterwards because the loader expects to start at the tag.
        std::uint32_t head[3] = {};
        ASSERT_EQ(stream->Read(head, 12, nullptr), S_OK);
        EXPECT_EQ(head[0], kInputRecordTableTag);
        EXPECT_EQ(head[1], 3u);
        EXPECT_EQ(head[2], entries);
        ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);

        Holder<IInputRecordTable> back;
        ASSERT_EQ(loadInputRecordTable(back.put(), stream.get()), S_OK) << entries;
        EXPECT_EQ(std::memcmp(back->getRecord(), record, kInputRecordSize), 0);
        EXPECT_EQ(contents(back.get()), contents(table.get()));
    }
}

// Seeking to the end reports the new position, which is the size of the block.
std::vector<std::uint8_t> blockOf(IInputRecordTable* table)
{
    Holder<IStream> stream;
    EXPECT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    EXPECT_EQ(table->writeInputRecordTable(stream.get()), S_OK);
    std::uint64_t size = 0;
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_END, &size), S_OK);
    std::vector<std::uint8_t> bytes(size);
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr), S_OK);
    return bytes;
}

// A failed load is reported here and gives an empty holder, so callers test the result before
// using it.
Holder<IInputRecordTable> tableFrom(const std::vector<std::uint8_t>& block)
{
    Holder<IStream> stream = streamOver(block);
    Holder<IInputRecordTable> table;
    EXPECT_EQ(loadInputRecordTable(table.put(), stream.get()), S_OK);
    return table;
}

// Unlike contents, keeps the keys in the order of enumeration, which is what the tests on chains
// and bucket counts compare.
std::vector<std::uint32_t> keyOrder(IInputRecordTable* table)
{
    std::vector<std::uint32_t> keys;
    Holder<IInputRecordEnumerator> e;
    EXPECT_EQ(table->createEnumerator(e.put()), S_OK);
    for (; !e->isDone(); e->moveNext()) {
        std::uint32_t key = 0;
        Values v{};
        EXPECT_EQ(e->getCurrent(&key, v.data()), S_OK);
        keys.push_back(key);
    }
    return keys;
}

// Keys sharing a bucket came back in the opposite order on every load, so a
// component that was only opened and saved changed its file each time.
TEST(InputRecordTable, LoadAndSaveKeepTheBlockByteForByte)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> keys;
    };
    std::vector<std::uint32_t> many;
    // 10007 is prime and larger than 2500, so all keys are distinct although they jump about: 0,
    // 7919, 5831 and so on.
    for (std::uint32_t k = 0; k < 2500; ++k)
        many.push_back((k * 7919u) % 10007u); // collisions at every bucket count, inserted across doublings
    // In the third case the seventeen keys from 3 to 67 all leave 3 when divided by 4, but 3 or 7
    // when divided by 8, so a doubling has to split one long chain in two.
    const Case cases[] = {
        {"five inputs, 0 and 4 in one bucket", {0, 1, 2, 3, 4}},
        {"one bucket holds everything", {0, 4, 8, 12, 16, 20}},
        {"a doubling between the inserts", {3, 7, 11, 15, 19, 23, 27, 31, 35, 39, 43, 47, 51, 55, 59, 63, 67, 2}},
        {"thousands of keys", many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t record[kInputRecordSize] = {3};
        Holder<IInputRecordTable> table;
        ASSERT_EQ(createInputRecordTableWith(table.put(), record), S_OK);
        for (std::uint32_t key : c.keys)
            ASSERT_EQ(table->setEntry(key, valuesFor(key).data()), S_OK);
        const auto first = blockOf(table.get());
        // In the first case the block lists 4 before 0. A loader that put each key it read at the
        // front of its bucket would end with 0 before 4, so loading needs to keep the order it
        // finds.
        Holder<IInputRecordTable> once = tableFrom(first);
        ASSERT_TRUE(once);
        // Enumeration order also reveals the bucket count: keys 0 to 4 come as 4, 0, 1, 2, 3 from
        // four buckets but as 0, 1, 2, 3, 4 from eight. The loaded table must therefore also
        // settle on a count that gives the same order.
        EXPECT_EQ(keyOrder(once.get()), keyOrder(table.get()));
        const auto second = blockOf(once.get());
        EXPECT_EQ(second, first);
        Holder<IInputRecordTable> twice = tableFrom(second);
        ASSERT_TRUE(twice);
        EXPECT_EQ(blockOf(twice.get()), first);
        EXPECT_EQ(contents(twice.get()), contents(table.get()));
    }
}

TEST(InputRecordTable, EveryChainStaysNewestFirstAcrossDoublings)
{
    Holder<IInputRecordTable> table;
    ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
    // 1, 9, 17 share bucket 1 of four and of eight; the sixteenth insert
    // (key 100) doubles the map to eight buckets before it goes in.
    std::vector<std::uint32_t> keys = {1, 9, 17};
    // Adds 22, 30 and so on up to 118. They fall into bucket 2 of four and bucket 6 of eight, so
    // they make the map grow without joining the chain under test.
    for (std::uint32_t k = 0; k < 13; ++k)
        keys.push_back(22 + 8 * k);
    keys.push_back(100);
    for (std::uint32_t key : keys)
        ASSERT_EQ(table->setEntry(key, valuesFor(key).data()), S_OK);
    const auto order = keyOrder(table.get());
    // Position of a key in the enumeration; a missing key gives the length of the list.
    const auto at = [&](std::uint32_t key) { return std::find(order.begin(), order.end(), key) - order.begin(); };
    // Moving the chain 17, 9, 1 node by node to the front of its new bucket would turn it into 1,
    // 9, 17, so a rehash has to preserve the order on purpose.
    EXPECT_LT(at(17), at(9));
    EXPECT_LT(at(9), at(1));
}

// Blocks of earlier builds hold the keys of a bucket oldest first; they are
// read in the order they carry and written so from then on, and a key
// stored twice keeps its last values.
TEST(InputRecordTable, ForeignOrdersAreReadAsStoredAndKept)
{
    std::uint8_t record[72] = {3};
    using Entries = std::vector<std::pair<std::uint32_t, std::array<std::int32_t, 9>>>;
    const Entries earlier = {{0, {1}}, {4, {2}}, {1, {3}}, {2, {4}}, {3, {5}}};
    Holder<IInputRecordTable> table = tableFrom(testing::writeInputTableBlock(record, earlier, 3));
    ASSERT_TRUE(table);
    // Keys 0 and 4 share bucket 0 and stay as stored, although inserting them one after the other
    // would enumerate 4 first.
    EXPECT_EQ(keyOrder(table.get()), (std::vector<std::uint32_t>{0, 4, 1, 2, 3}));
    const auto saved = blockOf(table.get());
    EXPECT_EQ(blockOf(tableFrom(saved).get()), saved);

    // Key 5 appears twice, with key 1 of the same bucket in between. Four stored entries become
    // three, and the later value 3 wins over 1.
    const Entries twice = {{5, {1}}, {1, {2}}, {5, {3}}, {2, {4}}};
    Holder<IInputRecordTable> dup = tableFrom(testing::writeInputTableBlock(record, twice, 3));
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->getEntryCount(), 3u);
    Values out{};
    ASSERT_EQ(dup->getEntry(5, out.data()), S_OK);
    EXPECT_EQ(out[0], 3);
    // The first save cannot equal the block that was read, as the repeated key is gone. What must
    // hold is that this saved form survives the next load and save unchanged.
    const auto normalised = blockOf(dup.get());
    EXPECT_EQ(blockOf(tableFrom(normalised).get()), normalised);
}

TEST(InputRecordTable, OlderBlocksReadWithTheirConversions)
{
    // Bytes run from 0x40 to 0x87, so the last eight, read as they are, do not form -1.0. Where
    // the test finds that value, the loader must have put it there.
    std::uint8_t record[72];
    for (std::uint32_t i = 0; i < 72; ++i)
        record[i] = static_cast<std::uint8_t>(0x40 + i);
    // Negative numbers, numbers beyond one signed byte and a last value of 77 after zeros would
    // expose a wrong width, sign or position in any version.
    const std::vector<std::pair<std::uint32_t, std::array<std::int32_t, 9>>> entries = {
        {4, {1, -2, 3, -4, 5, 6, 7, 8, 9}}, {9, {100, 200, -300, 0, 0, 0, 0, 0, 77}}};
    for (std::uint32_t version : {1u, 2u, 3u}) {
        SCOPED_TRACE(version);
        const auto block = testing::writeInputTableBlock(record, entries, version);
        Holder<IStream> stream = streamOver(block);
        Holder<IInputRecordTable> table;
        ASSERT_EQ(loadInputRecordTable(table.put(), stream.get()), S_OK);
        const std::uint8_t* got = table->getRecord();
        EXPECT_EQ(std::memcmp(got, record, 64), 0);
        float tail = 0;
        // Only the first 64 record bytes are common to all versions. In versions 1 and 2 the
        // loader sets the float at offset 64 to -1.0, while version 3 keeps the stored tail.
        // Copying the bytes avoids reading a float through a byte pointer.
        std::memcpy(&tail, got + 64, 4);
        if (version == 3) {
            EXPECT_EQ(std::memcmp(got + 64, record + 64, 8), 0);
        } else {
            EXPECT_EQ(tail, -1.0f);
        }
        for (const auto& [key, values] : entries) {
            Values out{};
            ASSERT_EQ(table->getEntry(key, out.data()), S_OK);
            EXPECT_EQ(out, values);
        }
    }
}

TEST(InputRecordTable, DamagedBlocksFailWithTheirCodes)
{
    std::uint8_t record[72] = {};
    const std::vector<std::pair<std::uint32_t, std::array<std::int32_t, 9>>> entries = {{1, {}}, {2, {}}};
    const auto good = testing::writeInputTableBlock(record, entries, 3);
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
        HRESULT expected;
    };
    // Each case overwrites one four-byte header field of a good block with two entries: tag at 0,
    // version at 4, entry count at 8, section length at 12. A count of 3 is plausible but runs out
    // of data and gives E_FAIL, while an impossible count or length is refused with E_INVALIDARG.
    const Case cases[] = {
        {"wrong tag", 0, 0x12345678, E_UNEXPECTED},
        {"version 0", 4, 0, E_UNEXPECTED},
        {"version 4", 4, 4, E_UNEXPECTED},
        {"one entry too many", 8, 3, E_FAIL},
        {"absurd entry count", 8, 0xFFFFFFFF, E_INVALIDARG},
        {"section longer than the stream", 12, 0x7FFFFFFF, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // A fresh copy per case, so exactly one field is wrong at a time.
        auto bytes = good;
        std::memcpy(bytes.data() + c.offset, &c.value, 4);
        Holder<IStream> stream = streamOver(bytes);
        Holder<IInputRecordTable> table;
        EXPECT_EQ(loadInputRecordTable(table.put(), stream.get()), c.expected) << c.name;
        EXPECT_FALSE(table) << c.name;
    }
    // Cuts the block at every length from empty to one byte short. No prefix may load, but the
    // code may differ with the place of the cut, so any failure counts.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + cut);
        Holder<IStream> stream = streamOver(bytes);
        Holder<IInputRecordTable> table;
        EXPECT_TRUE(FAILED(loadInputRecordTable(table.put(), stream.get()))) << cut;
    }
}

} // namespace
} // namespace vm
