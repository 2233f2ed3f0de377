#include "applications/alignment/matching/descriptor_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vm {
namespace {

std::vector<std::uint32_t> drain(DescriptorQueue& q)
{
    std::vector<std::uint32_t> keys;
    std::uint32_t key = 0;
    std::uint64_t payload = 0;
    while (popDescriptorQueue(q, &key, &payload))
        keys.push_back(key);
    return keys;
}

TEST(DescriptorQueue, KeysComeOutInOrderAndEqualKeysLastInFirstOut)
{
    DescriptorQueue q;
    ASSERT_EQ(resetDescriptorQueue(q, 8, 85275), S_OK);
    ASSERT_EQ(pushDescriptorQueue(q, 300, 1), S_OK);
    ASSERT_EQ(pushDescriptorQueue(q, 5, 2), S_OK);
    ASSERT_EQ(pushDescriptorQueue(q, 300, 3), S_OK);
    std::vector<std::uint64_t> payloads;
    std::vector<std::uint32_t> keys;
    std::uint32_t key = 0;
    std::uint64_t payload = 0;
    while (popDescriptorQueue(q, &key, &payload)) {
        keys.push_back(key);
        payloads.push_back(payload);
    }
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{5, 300, 300}));
    // Within a fine bucket the latest push comes out first; a coarse
    // bucket's spread reverses the order its entries were pushed in.
    EXPECT_EQ(payloads, (std::vector<std::uint64_t>{2, 1, 3}));
    clearDescriptorQueue(q);
    ASSERT_EQ(pushDescriptorQueue(q, 7, 4), S_OK);
    ASSERT_EQ(pushDescriptorQueue(q, 7, 5), S_OK);
    ASSERT_TRUE(popDescriptorQueue(q, &key, &payload));
    ASSERT_EQ(pushDescriptorQueue(q, 7, 6), S_OK);
    ASSERT_EQ(pushDescriptorQueue(q, 7, 7), S_OK);
    std::vector<std::uint64_t> rest;
    while (popDescriptorQueue(q, &key, &payload))
        rest.push_back(payload);
    EXPECT_EQ(rest, (std::vector<std::uint64_t>{7, 6, 5}));
}

// Pushes interleaved with pops, never below the key being consumed (as
// the search does): the output is the sorted sequence of all keys.
TEST(DescriptorQueue, MonotonePushesDuringConsumptionStaySorted)
{
    DescriptorQueue q;
    ASSERT_EQ(resetDescriptorQueue(q, 4096, 100000), S_OK);
    std::mt19937 rng(7);
    std::vector<std::uint32_t> all;
    for (int i = 0; i < 50; ++i) {
        const std::uint32_t k = rng() % 100000;
        all.push_back(k);
        ASSERT_EQ(pushDescriptorQueue(q, k, 0), S_OK);
    }
    std::vector<std::uint32_t> out;
    std::uint32_t key = 0;
    std::uint64_t payload = 0;
    while (popDescriptorQueue(q, &key, &payload)) {
        out.push_back(key);
        if (out.size() < 400) {
            for (int j = 0; j < 2; ++j) {
                // Near keys land in the current fine or coarse bucket.
                const std::uint32_t span = (rng() % 2) ? 3u : 5000u;
                const std::uint32_t k = std::min<std::uint32_t>(99999, key + rng() % span);
                all.push_back(k);
                ASSERT_EQ(pushDescriptorQueue(q, k, 0), S_OK);
            }
        }
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(out, all);
}

TEST(DescriptorQueue, FullPoolAndKeysAboveTheLimitAreRefused)
{
    DescriptorQueue q;
    ASSERT_EQ(resetDescriptorQueue(q, 2, 1000), S_OK);
    EXPECT_EQ(pushDescriptorQueue(q, 1000, 0), E_INVALIDARG);
    EXPECT_EQ(pushDescriptorQueue(q, 10, 0), S_OK);
    EXPECT_EQ(pushDescriptorQueue(q, 999, 0), S_OK);
    EXPECT_EQ(pushDescriptorQueue(q, 20, 0), E_OUTOFMEMORY);
    EXPECT_EQ(drain(q), (std::vector<std::uint32_t>{10, 999}));
    // A cleared queue is empty and reuses its pool.
    ASSERT_EQ(pushDescriptorQueue(q, 7, 0), S_OK);
    clearDescriptorQueue(q);
    EXPECT_TRUE(drain(q).empty());
    ASSERT_EQ(pushDescriptorQueue(q, 8, 0), S_OK);
    ASSERT_EQ(pushDescriptorQueue(q, 9, 0), S_OK);
    EXPECT_EQ(drain(q), (std::vector<std::uint32_t>{8, 9}));
}

} // namespace
} // namespace vm
