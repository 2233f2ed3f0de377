/*
 * Tests a hash set of points that is keyed by position alone; the index rides along as the payload
 * that find hands back. The hash works on the bits of x, y and z as signed 16-bit halves, with
 * negative zero folded into zero. Unlike ExactPositionSet, the set accepts a position more than
 * once. The later tests drive growth, which doubles the buckets when eight entries per bucket are
 * exceeded, and its failure.
 */
#include "applications/mvs/fusion/point_hash_set.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace vm {
namespace {

float floatFromBits(std::uint32_t bits)
{
    // memcpy copies the bits unchanged, where a pointer cast would break the aliasing rules.
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

TEST(PointHashSet, HashesSignedHalvesOfThreeWordsOnly)
{
    // Low half 0xFFFF is -1 when read as a signed half: -1 * 8485 + 1 * 291.
    const PointKey key{floatFromBits(0x0001FFFFu), 0.0f, 0.0f, 7};
    EXPECT_EQ(PointHashSet::firstHash(key), 0xFFFFDFFEu);
    EXPECT_EQ(PointHashSet::secondHash(key), 0xFFFFF0ABu);

    PointKey otherIndex = key;
    otherIndex.index = 0xDEADBEEF;
    EXPECT_EQ(PointHashSet::firstHash(otherIndex), PointHashSet::firstHash(key));
    EXPECT_EQ(PointHashSet::secondHash(otherIndex), PointHashSet::secondHash(key));
}

TEST(PointHashSet, NegativeZeroHashesAndMatchesAsPositiveZero)
{
    const PointKey positive{0.0f, 1.5f, 0.0f, 1};
    const PointKey negative{-0.0f, 1.5f, -0.0f, 2};
    // The sign bit alone would otherwise add -32768 times a multiplier to the hash, and equal
    // positions could land in different buckets.
    EXPECT_EQ(PointHashSet::firstHash(positive), PointHashSet::firstHash(negative));
    EXPECT_EQ(PointHashSet::secondHash(positive), PointHashSet::secondHash(negative));

    PointHashSet set;
    ASSERT_EQ(set.init(16), S_OK);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    // Indices start at 10, so index 2 below can only come from the negative-zero key.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(set.insert({u(rng), u(rng), u(rng), std::uint32_t(10 + i)}), S_OK);
    ASSERT_EQ(set.insert(negative), S_OK);
    const PointKey* hit = set.find(positive);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->index, 2u);
}

TEST(PointHashSet, GrowsPastEightPerBucketAndKeepsEveryKey)
{
    PointHashSet set;
    ASSERT_EQ(set.init(1), S_OK);
    EXPECT_EQ(set.bucketCount(), 16u);
    std::vector<PointKey> keys;
    // i % 17 and i / 17 together give each i its own position.
    for (std::uint32_t i = 0; i < 5000; ++i)
        keys.push_back({float(i % 17) * 0.25f, float(i / 17) * 0.5f, float(i % 3), i});
    for (std::uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(set.insert(keys[i]), S_OK);
    EXPECT_EQ(set.bucketCount(), 16u);
    ASSERT_EQ(set.insert(keys[128]), S_OK);
    EXPECT_EQ(set.bucketCount(), 32u);
    for (std::uint32_t i = 129; i < keys.size(); ++i)
        ASSERT_EQ(set.insert(keys[i]), S_OK);
    EXPECT_EQ(set.size(), keys.size());
    // 512 buckets hold up to 4096 entries, so 5000 need 1024.
    EXPECT_EQ(set.bucketCount(), 1024u);
    for (const PointKey& k : keys) {
        const PointKey* hit = set.find({k.x, k.y, k.z, 0});
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->index, k.index);
    }
    EXPECT_EQ(set.find({100.0f, 0.0f, 0.0f, 0}), nullptr);
}

TEST(PointHashSet, DuplicatePositionsAreHeldAndFound)
{
    PointHashSet set;
    ASSERT_EQ(set.init(4), S_OK);
    ASSERT_EQ(set.insert({1.0f, 2.0f, 3.0f, 1}), S_OK);
    ASSERT_EQ(set.insert({1.0f, 2.0f, 3.0f, 2}), S_OK);
    EXPECT_EQ(set.size(), 2u);
    const PointKey* hit = set.find({1.0f, 2.0f, 3.0f, 99});
    ASSERT_NE(hit, nullptr);
    // Which of the two is returned is left open.
    EXPECT_TRUE(hit->index == 1u || hit->index == 2u);
}

TEST(PointHashSet, FailedGrowthKeepsTheEntries)
{
    PointHashSet set;
    ASSERT_EQ(set.init(1), S_OK);
    for (std::uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(set.insert({float(i), 0.5f, -1.0f, i}), S_OK);
    {
        testing::FailAllocations fail(0, true);
        EXPECT_EQ(set.insert({1000.0f, 0.0f, 0.0f, 1000}), E_OUTOFMEMORY);
    }
    EXPECT_EQ(set.size(), 128u);
    EXPECT_EQ(set.bucketCount(), 16u);
    for (std::uint32_t i = 0; i < 128; ++i)
        ASSERT_NE(set.find({float(i), 0.5f, -1.0f, 0}), nullptr) << i;
    // The same insert works once memory is back, so the failed attempt left nothing half done.
    EXPECT_EQ(set.insert({1000.0f, 0.0f, 0.0f, 1000}), S_OK);
    EXPECT_NE(set.find({1000.0f, 0.0f, 0.0f, 0}), nullptr);
}

} // namespace
} // namespace vm
