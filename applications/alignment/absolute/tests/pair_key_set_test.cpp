#include "applications/alignment/absolute/pair_key_set.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// Keys spread like the engine's (camera record address, point address).
PairKey keyOf(std::uint32_t i) { return {0x10000000ull + 216ull * (i % 97), 0x20000000ull + 48ull * i}; }

// With k1 = 0 both buckets of a key are low32(k0) & mask. Key i fills
// bucket i / 8 of an 8192-bucket table with five keys that stay in it after
// doubling and three that move to its new twin: the 16384 old nodes are all
// full, the new chains need 24576, so growth must find two blocks of nodes
// beyond those it recycles, the second one after re-insertion has begun.
PairKey packedKey(std::uint32_t i)
{
    const std::uint64_t bucket = i / 8;
    const std::uint64_t moved = (i % 8) < 5 ? 0 : 8192;
    return {(std::uint64_t(i) << 32) | (bucket + moved), 0};
}

TEST(PairKeySet, FullPrimaryBucketSendsTheKeyToAnEmptierSecondary)
{
    PairKeySet set;
    ASSERT_EQ(set.init(), S_OK);
    // Keys whose primary bucket is 0: k0 = k1.
    std::vector<PairKey> keys;
    for (std::uint64_t k = 1; keys.size() < 5; ++k)
        keys.push_back({k * 4096 + 17, k * 4096 + 17});
    for (std::size_t i = 0; i < 4; ++i)
        ASSERT_EQ(set.insert(keys[i]), S_OK);
    EXPECT_EQ(set.bucketSize(0), 4u);
    const std::uint32_t secondary = set.secondaryBucket(keys[4]);
    ASSERT_NE(secondary, 0u);
    ASSERT_EQ(set.insert(keys[4]), S_OK);
    EXPECT_EQ(set.bucketSize(0), 4u);
    EXPECT_EQ(set.bucketSize(secondary), 1u);
    for (const PairKey& k : keys)
        EXPECT_TRUE(set.contains(k));
}

TEST(PairKeySet, KeysEqualInOneWordAreDifferent)
{
    PairKeySet set;
    ASSERT_EQ(set.init(), S_OK);
    ASSERT_EQ(set.insert({5, 9}), S_OK);
    EXPECT_TRUE(set.contains({5, 9}));
    EXPECT_FALSE(set.contains({5, 8}));
    EXPECT_FALSE(set.contains({4, 9}));
    EXPECT_FALSE(set.contains({9, 5}));
}

TEST(PairKeySet, GrowsPastTheLimitAndKeepsEveryKey)
{
    PairKeySet set;
    ASSERT_EQ(set.init(), S_OK);
    EXPECT_EQ(set.bucketCount(), 4096u);
    for (std::uint32_t i = 0; i < 32768; ++i)
        ASSERT_EQ(set.insert(keyOf(i)), S_OK);
    EXPECT_EQ(set.bucketCount(), 4096u);
    ASSERT_EQ(set.insert(keyOf(32768)), S_OK);
    EXPECT_EQ(set.bucketCount(), 8192u);
    EXPECT_EQ(set.limit(), 65536u);
    EXPECT_EQ(set.size(), 32769u);
    for (std::uint32_t i = 0; i <= 32768; ++i)
        ASSERT_TRUE(set.contains(keyOf(i))) << i;
    EXPECT_FALSE(set.contains(keyOf(32769)));
}

TEST(PairKeySet, ClearingForgetsTheKeysAndReusesThePool)
{
    PairKeySet set;
    ASSERT_EQ(set.init(), S_OK);
    for (std::uint32_t i = 0; i < 20000; ++i)
        ASSERT_EQ(set.insert(keyOf(i)), S_OK);
    const std::uint64_t pool = set.poolCapacity();
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains(keyOf(0)));
    EXPECT_FALSE(set.contains(keyOf(19999)));
    {
        // No allocation at all until the earlier nodes are used again.
        testing::FailAllocations fail(0, true);
        for (std::uint32_t i = 0; i < 20000; ++i)
            ASSERT_EQ(set.insert(keyOf(i + 50000)), S_OK);
    }
    EXPECT_EQ(set.poolCapacity(), pool);
    EXPECT_TRUE(set.contains(keyOf(50000)));
}

// A failure at any allocation of a growth leaves the old table with all its
// keys in force, the failed key out, and the set usable.
TEST(PairKeySet, FailedGrowthKeepsTheOldTable)
{
    for (int failing = 0; failing < 6; ++failing) {
        PairKeySet set;
        ASSERT_EQ(set.init(), S_OK);
        for (std::uint32_t i = 0; i < 65536; ++i)
            ASSERT_EQ(set.insert(packedKey(i)), S_OK);
        HRESULT hr;
        {
            testing::FailAllocations fail(failing);
            hr = set.insert(packedKey(65536));
        }
        // Allocation 0 is the new bucket array, 1 to 4 the block tables and
        // the blocks of the nodes the re-insertion needs beyond those it
        // recycles.
        if (failing < 5) {
            EXPECT_EQ(hr, E_OUTOFMEMORY) << failing;
        }
        if (hr == S_OK) {
            EXPECT_EQ(set.bucketCount(), 16384u);
        } else {
            ASSERT_EQ(hr, E_OUTOFMEMORY) << failing;
            EXPECT_EQ(set.bucketCount(), 8192u);
            EXPECT_EQ(set.size(), 65536u);
            EXPECT_FALSE(set.contains(packedKey(65536)));
        }
        for (std::uint32_t i = 0; i < 65536; ++i)
            ASSERT_TRUE(set.contains(packedKey(i))) << failing << " " << i;
        if (hr != S_OK) {
            ASSERT_EQ(set.insert(packedKey(65536)), S_OK);
            EXPECT_TRUE(set.contains(packedKey(65536)));
        }
    }
}

TEST(PairKeySet, InsertBeforeInitIsAnError)
{
    PairKeySet set;
    EXPECT_EQ(set.insert({1, 2}), E_UNEXPECTED);
    EXPECT_FALSE(set.contains({1, 2}));
}

} // namespace
} // namespace vm
