#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace vm {
namespace {

TEST(RuntimeRand, FollowsTheFixedSequenceFromStateOne)
{
    // A fresh thread starts at state 1 without any seeding.
    std::vector<std::uint32_t> fresh;
    std::thread([&] {
        for (int i = 0; i < 5; ++i)
            fresh.push_back(runtimeRand());
    }).join();
    EXPECT_EQ(fresh, (std::vector<std::uint32_t>{41, 18467, 6334, 26500, 19169}));

    seedRuntimeRand(1);
    for (std::uint32_t want : fresh)
        EXPECT_EQ(runtimeRand(), want);
}

TEST(RuntimeRand, StateIsPerThread)
{
    seedRuntimeRand(12345);
    const std::uint32_t first = runtimeRand();
    // Another thread drawing heavily neither sees this thread's seed nor
    // moves its sequence on.
    std::uint32_t otherFirst = 0;
    std::thread([&] {
        otherFirst = runtimeRand();
        for (int i = 0; i < 1000; ++i)
            runtimeRand();
    }).join();
    EXPECT_EQ(otherFirst, 41u);
    seedRuntimeRand(12345);
    EXPECT_EQ(runtimeRand(), first);
}

TEST(RuntimeRand, ThirtyBitDrawPutsTheFirstCallLow)
{
    seedRuntimeRand(1);
    EXPECT_EQ(drawRandom30(), 41u + 32768u * 18467u);
    EXPECT_EQ(drawRandom30(), 6334u + 32768u * 26500u);
}

TEST(RuntimeRand, IndexScalingUsesSixtyFourBitProducts)
{
    struct Case {
        std::uint32_t m, r, want;
    } const cases[] = {
        {10, 0, 0},
        {10, (1u << 30) - 1, 9}, // the largest draw stays below m
        {10, 1u << 29, 5}, // half way
        {0xFFFFFFFFu, (1u << 30) - 1, 0xFFFFFFFBu}, // the product needs 62 bits
        {0, 12345, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaleRandomIndex(c.m, c.r), c.want) << c.m << " " << c.r;
}

// Work keyed by its content starts from one state whatever thread asks, and
// every key matters, in its place: swapped cameras or a later cycle give
// another sequence (a retry draws afresh).
TEST(RuntimeRand, KeyedSeedsDependOnEveryKeyInItsPlace)
{
    const std::uint32_t base = runtimeRandKeyedSeed(4, 7, 2, 9);
    std::uint32_t other = 0;
    std::thread([&] { other = runtimeRandKeyedSeed(4, 7, 2, 9); }).join();
    EXPECT_EQ(other, base);
    const std::uint32_t variants[] = {
        runtimeRandKeyedSeed(5, 7, 2, 9),  runtimeRandKeyedSeed(4, 8, 2, 9), runtimeRandKeyedSeed(4, 7, 3, 9),
        runtimeRandKeyedSeed(4, 7, 2, 10), runtimeRandKeyedSeed(4, 7, 9, 2), runtimeRandKeyedSeed(7, 4, 2, 9),
    };
    for (const std::uint32_t v : variants)
        EXPECT_NE(v, base);
    // Neighbouring cycles of one pair start sequences whose first draws differ.
    std::set<std::uint32_t> firsts;
    for (std::uint32_t cycle = 0; cycle < 64; ++cycle) {
        const RuntimeRandScope scope(runtimeRandKeyedSeed(3, cycle, 0, 1));
        firsts.insert(drawRandom30());
    }
    EXPECT_EQ(firsts.size(), 64u);
}

} // namespace
} // namespace vm
