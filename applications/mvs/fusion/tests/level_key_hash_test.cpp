/*
 * Tests a hash from four-word keys to void pointers: its two hash functions, its bucket growth at
 * eight entries a bucket, and its behaviour when growth fails. find returns the address of the
 * stored pointer, not the pointer itself, so a caller can replace a payload in place.
 */
#include "applications/mvs/fusion/level_key_hash.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

TEST(LevelKeyHash, HashReadsAllFourWordsAsSignedHalves)
{
    EXPECT_EQ(LevelKeyHash::firstHash({1, 0, 0, 0}), 8485u);
    EXPECT_EQ(LevelKeyHash::firstHash({0, 0, 0, 1}), 25681u);
    EXPECT_EQ(LevelKeyHash::firstHash({-1, 0, 0, 0}), 0xFFFFDDB8u); // -8485 - 291
    EXPECT_EQ(LevelKeyHash::secondHash({0, 0, 0, 1}), 294u);
}

TEST(LevelKeyHash, StartsAtSixteenBucketsAndGrowsOnThe129thEntry)
{
    struct Case {
        // The count is rounded up to a power of two, with 16 as the least: 17 gives 32 and 100
        // gives 128.
        std::uint64_t n, buckets;
    } sizes[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {100, 128}};
    LevelKeyHash hash;
    for (const Case& c : sizes) {
        ASSERT_EQ(hash.init(c.n), S_OK);
        EXPECT_EQ(hash.bucketCount(), c.buckets) << c.n;
    }
    ASSERT_EQ(hash.init(1), S_OK);
    // Sized once, because the hash keeps addresses of its elements.
    std::vector<int> payloads(3000);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(hash.insert({i % 5 - 2, i / 5, -i, i % 3}, &payloads[i]), S_OK);
    EXPECT_EQ(hash.bucketCount(), 16u);
    ASSERT_EQ(hash.insert({9, 9, 9, 9}, &payloads[128]), S_OK);
    EXPECT_EQ(hash.bucketCount(), 32u);
    for (int i = 129; i < 3000; ++i)
        ASSERT_EQ(hash.insert({i % 5 - 2, i / 5, -i, i % 3}, &payloads[i]), S_OK);
    for (int i = 0; i < 3000; ++i) {
        const LevelKey key = i == 128 ? LevelKey{9, 9, 9, 9} : LevelKey{i % 5 - 2, i / 5, -i, i % 3};
        void** slot = hash.find(key);
        ASSERT_NE(slot, nullptr) << i;
        EXPECT_EQ(*slot, &payloads[i]);
    }
    // Differs from a stored key in the last word only, so a match has to compare all four.
    EXPECT_EQ(hash.find({9, 9, 9, 8}), nullptr);
    EXPECT_EQ(hash.find({-2, 0, 0, 1}), nullptr);
}

TEST(LevelKeyHash, PayloadSlotIsWritable)
{
    LevelKeyHash hash;
    ASSERT_EQ(hash.init(4), S_OK);
    int a = 0, b = 0;
    ASSERT_EQ(hash.insert({1, 2, 3, 0}, &a), S_OK);
    void** slot = hash.find({1, 2, 3, 0});
    ASSERT_NE(slot, nullptr);
    *slot = &b;
    EXPECT_EQ(*hash.find({1, 2, 3, 0}), &b);
}

TEST(LevelKeyHash, FailedGrowthKeepsTheEntries)
{
    LevelKeyHash hash;
    ASSERT_EQ(hash.init(1), S_OK);
    int payload = 0;
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(hash.insert({i, 0, 0, 0}, &payload), S_OK);
    {
        testing::FailAllocations fail(0, true);
        // 16 buckets are full at 128 entries, so this insert has to grow the table and must keep
        // the old one when that fails.
        EXPECT_EQ(hash.insert({500, 0, 0, 0}, &payload), E_OUTOFMEMORY);
    }
    EXPECT_EQ(hash.size(), 128u);
    for (int i = 0; i < 128; ++i)
        EXPECT_NE(hash.find({i, 0, 0, 0}), nullptr) << i;
}

} // namespace
} // namespace vm
