/*
 * Checks the index reader and writer against hand-built bytes and against each other. A small
 * builder appends fields in file order, and a helper loads the result into a memory stream and
 * runs the reader on it. The tests then compare decoded values, bytes written a second time, or
 * the error code together with the emptied map. Expected sizes and codes follow from the 28-byte
 * header and the 12 bytes plus two per key unit that an entry takes.
 */
#include "applications/imaging/diskcache/disk_cache_index.h"

#include "applications/core/base/string_object.h"
#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

// Appends in call order and checks nothing, so a test can chain calls into an index that
// contradicts itself.
struct Bytes {
    std::vector<std::uint8_t> data;
    // Stops at the first zero byte, so it only suits text such as the tag.
    Bytes& raw(const char* text)
    {
        data.insert(data.end(), text, text + std::strlen(text));
        return *this;
    }
    // Low byte first: 0xCAFE0001 becomes 01 00 FE CA.
    Bytes& u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The low half goes first, as the reader takes it.
    Bytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
    // The count comes from size(), so a unit 0 inside the key is counted and written like any
    // other; no terminator follows.
    Bytes& key(const std::u16string& k)
    {
        u32(static_cast<std::uint32_t>(k.size()));
        for (char16_t c : k) {
            data.push_back(static_cast<std::uint8_t>(c));
            data.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        return *this;
    }
    Bytes& entry(const std::u16string& k, std::uint32_t lastUse, std::uint32_t number)
    {
        return key(k).u32(lastUse).u32(number);
    }
    // The count is written as given, whatever entries are appended later; the damaged cases rely
    // on that.
    Bytes& header(std::uint64_t count, std::uint32_t version = 1)
    {
        return raw("TBDB").u32(version).u32(7).u32(9).u32(0xCAFE0001u).u64(count);
    }
};

HRESULT readBytes(const std::vector<std::uint8_t>& bytes, DiskCacheIndexHeader* header, DiskCacheEntryMap& entries)
{
    Holder<IStream> stream;
    EXPECT_EQ(createMemoryStream(stream.put(), static_cast<std::uint32_t>(bytes.size())), S_OK);
    std::uint32_t written = 0;
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written), S_OK);
    }
    // The reader measures from the current position to the end, so without this rewind it would
    // find 0 bytes left and fail with E_FAIL.
    EXPECT_EQ(stream->Seek(0, 0, nullptr), S_OK);
    return readDiskCacheIndex(stream.get(), header, entries);
}

TEST(DiskCacheIndex, ReadsWhatItWrites)
{
    DiskCacheEntryMap entries;
    ASSERT_EQ(entries.insertText(u"a.jpg-1_3_2004", DiskCacheEntry{5, 0}), S_OK);
    ASSERT_EQ(entries.insertText(u"0_4000", DiskCacheEntry{6, 1}), S_OK);
    DiskCacheIndexHeader header{7, 2, 0x12345678u};
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(serializeDiskCacheIndex(header, entries, bytes), S_OK);
    // Keys of 14 and 6 units give 28 + 40 + 24 = 92 bytes.
    ASSERT_EQ(bytes.size(), 28u + (12 + 2 * 14) + (12 + 2 * 6));
    // Only the header is compared, since the order of the entries depends on the table's walk.
    EXPECT_EQ(std::memcmp(bytes.data(), "TBDB\x01\0\0\0\x07\0\0\0\x02\0\0\0\x78\x56\x34\x12\x02\0\0\0\0\0\0\0", 28), 0);

    DiskCacheIndexHeader read;
    DiskCacheEntryMap back;
    ASSERT_EQ(readBytes(bytes, &read, back), S_OK);
    EXPECT_EQ(read.accessCounter, 7u);
    EXPECT_EQ(read.fileCounter, 2u);
    EXPECT_EQ(read.indexTag, 0x12345678u);
    ASSERT_EQ(back.size(), 2u);
    ASSERT_NE(back.find(u"a.jpg-1_3_2004"), nullptr);
    EXPECT_EQ(back.find(u"a.jpg-1_3_2004")->value.lastUse, 5u);
    EXPECT_EQ(back.find(u"0_4000")->value.fileNumber, 1u);
}

// Keys of one bucket came back in the opposite order on every read, so a
// cache that was opened and closed without a change rewrote its index
// differently each time.
TEST(DiskCacheIndex, ReadAndWrittenAgainKeepsTheBytes)
{
    for (std::uint32_t count : {2u, 16u, 17u, 300u}) {
        SCOPED_TRACE(count);
        DiskCacheEntryMap entries;
        for (std::uint32_t i = 0; i < count; ++i) {
            // The two letters encode i % 26 and i / 26, so every key is distinct: i = 299 gives
            // "image-Nl_2004".
            const std::u16string key = u"image-" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                       std::u16string(1, char16_t(u'a' + i / 26)) + u"_2004";
            ASSERT_EQ(entries.insertText(key.c_str(), DiskCacheEntry{i, 100 + i}), S_OK);
        }
        const DiskCacheIndexHeader header{3, count, 0x5EEDu};
        std::vector<std::uint8_t> first;
        ASSERT_EQ(serializeDiskCacheIndex(header, entries, first), S_OK);
        std::vector<std::uint8_t> bytes = first;
        for (int round = 0; round < 2; ++round) {
            DiskCacheIndexHeader read;
            DiskCacheEntryMap back;
            ASSERT_EQ(readBytes(bytes, &read, back), S_OK);
            ASSERT_EQ(serializeDiskCacheIndex(read, back, bytes), S_OK);
            // Compared in each round, because an order reversed twice would match again at the
            // end.
            EXPECT_EQ(bytes, first) << "round " << round;
        }
    }
}

// Every broken index fails with its code and leaves no entry behind, even
// when entries before the damage were readable.
TEST(DiskCacheIndex, BrokenIndexesFailAndKeepNothing)
{
    const std::u16string good = u"first-key_2004";
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT expected;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", Bytes{}, E_FAIL});
    // 12 bytes are below the header size, so this fails before the tag is looked at.
    cases.push_back({"short header", Bytes{}.raw("TBDB").u32(1).u32(0), E_FAIL});
    cases.push_back({"foreign tag", Bytes{}.raw("TBDX").u32(1).u32(0).u32(0).u32(0).u64(0), E_INVALIDARG});
    cases.push_back({"version 2", Bytes{}.header(0, 2), E_INVALIDARG});
    // The one entry takes 12 + 2 * 14 = 40 bytes, and 40 / 16 allows a count of at most 2.
    cases.push_back({"count beyond size", Bytes{}.header(3).entry(good, 1, 0), E_INVALIDARG});
    cases.push_back({"huge count", Bytes{}.header(0xFFFFFFFFFFFFFFFFull).entry(good, 1, 0), E_INVALIDARG});
    // The 56 bytes after the header allow a count of 3, so the announced 2 passes and the zero key
    // count is what fails.
    cases.push_back({"key count 0 after a good entry",
                     Bytes{}.header(2).entry(good, 1, 0).u32(0).u32(0).u32(0).u32(0), E_INVALIDARG});
    cases.push_back({"key count too long after a good entry",
                     Bytes{}.header(2).entry(good, 1, 0).u32(100000).u32(0).u32(0).u32(0), E_INVALIDARG});
    // The second key is complete, but the stream ends where its last use should follow.
    cases.push_back({"truncated second entry",
                     Bytes{}.header(2).entry(good, 1, 0).key(u"second-key-with-a-long-name_2004"), E_FAIL});
    cases.push_back({"duplicate key", Bytes{}.header(2).entry(good, 1, 0).entry(good, 2, 1), E_INVALIDARG});
    // The explicit length 7 keeps the units after the zero; without it the string would end at
    // "ab".
    cases.push_back({"unit 0 inside the key", Bytes{}.header(1).entry(std::u16string(u"ab\0cd_1", 7), 1, 0),
                     E_INVALIDARG});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCacheIndexHeader header;
        DiskCacheEntryMap entries;
        // An entry from before the call shows that the reader also empties the map when it fails
        // in the header.
        ASSERT_EQ(entries.insertText(u"stale", DiskCacheEntry{}), S_OK);
        EXPECT_EQ(readBytes(c.bytes.data, &header, entries), c.expected);
        EXPECT_EQ(entries.size(), 0u);
    }
}

} // namespace
} // namespace vm
