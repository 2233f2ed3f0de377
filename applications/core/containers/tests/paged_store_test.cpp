#include "applications/core/containers/paged_store.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

TEST(PagedStoreTest, ReserveAddsWholePagesAndKeepsWrittenUnits)
{
    PagedStore<char16_t> store(kMessageOutputPage);
    ASSERT_EQ(S_OK, store.reserve(1));
    EXPECT_EQ(1u, store.pageCount());
    *store.at(0) = u'a';
    char16_t* first = store.at(0);
    ASSERT_EQ(S_OK, store.reserve(1024));
    EXPECT_EQ(2u, store.pageCount());
    EXPECT_EQ(1025u, store.size());
    EXPECT_EQ(first, store.at(0)); // nothing moved
    EXPECT_EQ(u'a', *store.at(0));
}

TEST(PagedStoreTest, AppendAndReadCrossPageEnds)
{
    PagedStore<char> store(65536);
    std::vector<char> bytes(65550);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    ASSERT_EQ(S_OK, store.append(bytes.data(), bytes.size()));
    char out[20] = {};
    store.read(65530, out, 20); // 6 from the first page, 14 from the second
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(bytes[65530 + i], out[i]) << i;

    // Bytes widen into a UTF-16 store one unit each.
    PagedStore<char16_t> wide(4);
    const unsigned char latin[] = {'a', 0xE9, 'z', 0x80, 'q'};
    ASSERT_EQ(S_OK, wide.append(latin, 5));
    EXPECT_EQ(2u, wide.pageCount());
    EXPECT_EQ(char16_t(0xE9), *wide.at(1));
    EXPECT_EQ(u'q', *wide.at(4));
}

TEST(PagedStoreTest, CarveKeepsEachBlockInsideOnePage)
{
    PagedStore<char> store(kLiteralStorePage);
    char* block = nullptr;
    EXPECT_EQ(E_UNEXPECTED, store.carve(1025, &block));
    EXPECT_EQ(0u, store.pageCount());
    EXPECT_EQ(0u, store.size());

    ASSERT_EQ(S_OK, store.carve(1000, &block));
    char* second = nullptr;
    ASSERT_EQ(S_OK, store.carve(100, &second)); // does not fit the rest of page 0
    EXPECT_EQ(store.at(1024), second);
    EXPECT_EQ(1124u, store.size());
    char* whole = nullptr;
    ASSERT_EQ(S_OK, store.carve(1024, &whole));
    EXPECT_EQ(store.at(2048), whole);
}

TEST(PagedStoreTest, StoreTextKeepsTextAndTerminatorInOnePage)
{
    PagedStore<char16_t> store(4);
    const char16_t* first = nullptr;
    ASSERT_EQ(S_OK, storeText(store, u"ab", &first));
    const char16_t* second = nullptr;
    ASSERT_EQ(S_OK, storeText(store, u"cd", &second)); // does not fit the rest of page 0
    EXPECT_EQ(store.at(4), second);
    EXPECT_EQ(std::u16string(u"ab"), first);
    EXPECT_EQ(std::u16string(u"cd"), second);
    const char16_t* unchanged = first;
    EXPECT_EQ(E_UNEXPECTED, storeText(store, u"abcd", &unchanged)); // five units with the terminator
    EXPECT_EQ(first, unchanged);
    EXPECT_EQ(7u, store.size());
}

TEST(PagedStoreTest, FailedGrowthLeavesTheStoreAsItWas)
{
    PagedStore<char16_t> store(8);
    ASSERT_EQ(S_OK, store.append(u"abcdefgh", 8));
    {
        // Table allocated, second new page refused.
        testing::FailAllocations fail(2);
        EXPECT_EQ(E_OUTOFMEMORY, store.reserve(20));
    }
    EXPECT_EQ(8u, store.size());
    EXPECT_EQ(1u, store.pageCount());
    EXPECT_EQ(u'h', *store.at(7));
    EXPECT_EQ(E_OUTOFMEMORY, store.reserve(~std::uint64_t(0)));
    EXPECT_EQ(8u, store.size());
}

} // namespace
} // namespace vm
