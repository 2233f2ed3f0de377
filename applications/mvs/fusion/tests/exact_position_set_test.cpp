/*
 * Tests a set of exact float positions with hand-picked cases, against std::set, and under failing
 * allocations. insert reports S_OK for a new position and S_FALSE for one already held, and the
 * tests check that this result agrees with contains and size. The random positions come from a
 * fixed seed, so a failure can be repeated.
 */
#include "applications/mvs/fusion/exact_position_set.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace vm {
namespace {

TEST(ExactPositionSet, PositionsAreEqualExactlyWhenTheirCoordinatesCompareEqual)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float next = std::nextafter(1.0f, 2.0f);
    struct Case {
        const char* what;
        float stored[3];
        float asked[3];
        bool found;
    } cases[] = {
        {"same bits", {1.0f, -2.5f, 3e7f}, {1.0f, -2.5f, 3e7f}, true},
        {"zeros of either sign", {0.0f, -0.0f, 0.0f}, {-0.0f, 0.0f, -0.0f}, true},
        {"one ulp apart in x", {1.0f, 2.0f, 3.0f}, {next, 2.0f, 3.0f}, false},
        {"coordinates swapped", {1.0f, 2.0f, 3.0f}, {2.0f, 1.0f, 3.0f}, false},
        {"a NaN equals nothing", {nan, 2.0f, 3.0f}, {nan, 2.0f, 3.0f}, false},
    };
    for (const Case& c : cases) {
        ExactPositionSet set;
        ASSERT_EQ(set.init(4), S_OK) << c.what;
        EXPECT_FALSE(set.contains(c.asked[0], c.asked[1], c.asked[2])) << c.what;
        ASSERT_EQ(set.insert(c.stored[0], c.stored[1], c.stored[2]), S_OK) << c.what;
        // The zeros case needs both signs to reach the same entry although their bits differ. The
        // NaN case must not find itself, so inserting it twice leaves two entries.
        EXPECT_EQ(set.contains(c.asked[0], c.asked[1], c.asked[2]), c.found) << c.what;
        // Inserting the asked position again adds it only when it was not there.
        EXPECT_EQ(set.insert(c.asked[0], c.asked[1], c.asked[2]), c.found ? S_FALSE : S_OK) << c.what;
        EXPECT_EQ(set.size(), c.found ? 1u : 2u) << c.what;
    }
}

TEST(ExactPositionSet, HoldsWhatAnOrderedSetHoldsThroughItsGrowth)
{
    // Positions on a coarse lattice (many repeats, near neighbours whose bits
    // differ in few places), from an empty set and from a set sized ahead.
    for (const std::uint64_t sized : {std::uint64_t(0), std::uint64_t(1) << 14}) {
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> cell(-40, 40);
        ExactPositionSet set;
        // Without init the first insert has to create the table itself.
        if (sized) {
            ASSERT_EQ(set.init(sized), S_OK);
        }
        std::set<std::tuple<float, float, float>> expected;
        for (int i = 0; i < 60000; ++i) {
            // All values are exact multiples of 1/4 or 1/8, so repeats compare equal; z takes 15
            // values from -0.875 to 0.875 because % keeps the sign.
            const float x = 0.25f * cell(rng), y = 0.25f * cell(rng), z = 0.125f * (cell(rng) % 8);
            const bool added = expected.emplace(x, y, z).second;
            ASSERT_EQ(set.insert(x, y, z), added ? S_OK : S_FALSE) << sized << " " << i;
        }
        EXPECT_EQ(set.size(), expected.size());
        // At least half of the slots stay free at whatever size the table has grown to.
        EXPECT_LE(2 * set.size(), set.capacity());
        for (const auto& [x, y, z] : expected)
            EXPECT_TRUE(set.contains(x, y, z));
        EXPECT_FALSE(set.contains(0.1f, 0.0f, 0.0f));
        EXPECT_FALSE(set.contains(0.0f, 0.0f, 1.0f)); // z stays below 1
    }
}

TEST(ExactPositionSet, FailedAllocationsKeepTheEntries)
{
    ExactPositionSet set;
    EXPECT_FALSE(set.contains(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(set.init(4), S_OK);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(set.insert(float(i), 0.0f, 0.0f), S_OK);
    const std::uint64_t capacity = set.capacity();
    {
        // The ninth entry needs a larger table.
        testing::FailAllocations fail(0, true);
        EXPECT_EQ(set.insert(8.0f, 0.0f, 0.0f), E_OUTOFMEMORY);
        // A failing init must leave the old table in place, so the new one has to be obtained
        // before the old is dropped.
        EXPECT_EQ(set.init(100), E_OUTOFMEMORY);
    }
    EXPECT_EQ(set.capacity(), capacity);
    EXPECT_EQ(set.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(set.contains(float(i), 0.0f, 0.0f)) << i;
    EXPECT_FALSE(set.contains(8.0f, 0.0f, 0.0f));
    // Three floats for each of 2^62 positions come to more bytes than 64 bits can count, so the
    // size must be refused, not wrapped.
    EXPECT_EQ(set.init(std::uint64_t(1) << 62), E_OUTOFMEMORY);
    EXPECT_EQ(set.size(), 8u);
    // init empties a set.
    ASSERT_EQ(set.init(4), S_OK);
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains(1.0f, 0.0f, 0.0f));
}

} // namespace
} // namespace vm
