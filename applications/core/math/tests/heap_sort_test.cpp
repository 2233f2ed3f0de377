/*
 * Checks the in-place sorts for plain numbers and for key and payload pairs, then two small
 * helpers, vector normalisation and narrowing string copy. The sort tests feed literal edge cases
 * and repeatable scrambled data, and derive each payload from its key so that a broken pair is
 * visible. Some tests also pin the order of equal keys, which the sort does not keep stable.
 */
#include "applications/core/math/heap_sort.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/narrow_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace vm {
namespace {

// Deterministic pseudo-random values with many repeats.
std::vector<std::uint32_t> scrambled(std::size_t n, std::uint32_t range)
{
    std::vector<std::uint32_t> v(n);
    std::uint32_t state = 12345;
    for (auto& x : v) {
        // The low bits of a generator modulo 2^32 repeat in short cycles, so the low 8 are
        // dropped. What is left is below 2^24, so a range of 0xFFFFFFFF changes nothing; range
        // must not be 0.
        state = state * 1664525u + 1013904223u;
        x = (state >> 8) % range;
    }
    return v;
}

TEST(HeapSortTest, UInt32SortsEveryShapeAscending)
{
    const std::vector<std::vector<std::uint32_t>> cases = {
        {},
        {42},
        {3, 1, 2},
        {5, 5, 5, 5},
        {0xFFFFFFFFu, 0, 0x80000000u, 1}, // compared unsigned
        scrambled(1000, 50),
        scrambled(1001, 0xFFFFFFFFu),
    };
    for (const auto& input : cases) {
        std::vector<std::uint32_t> v = input;
        heapSortUInt32(v.data(), v.size());
        // std::sort on a fresh copy is the reference, so a lost or doubled element fails as well
        // as a wrong order.
        std::vector<std::uint32_t> expected = input;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, v) << "size " << input.size();
    }
    std::vector<std::uint32_t> descending(513);
    for (std::size_t i = 0; i < descending.size(); ++i)
        descending[i] = static_cast<std::uint32_t>(descending.size() - i);
    heapSortUInt32(descending.data(), descending.size());
    EXPECT_TRUE(std::is_sorted(descending.begin(), descending.end()));
}

TEST(HeapSortTest, FloatsSortAscendingWithInfinities)
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {2.5f, -inf, 0.0f, -3.0f, inf, 1e-30f, -1e30f, 2.5f};
    heapSortFloats(v.data(), v.size());
    EXPECT_EQ((std::vector<float>{-inf, -1e30f, -3.0f, 0.0f, 1e-30f, 2.5f, 2.5f, inf}), v);

    std::vector<float> many;
    // Subtracting 500.5 puts values on both sides of zero and is exact in float.
    for (std::uint32_t x : scrambled(777, 1000))
        many.push_back(static_cast<float>(x) - 500.5f);
    heapSortFloats(many.data(), many.size());
    EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));
}

TEST(HeapSortTest, PairsByKeyDescendingCarryTheirIds)
{
    ScoredId pairs[] = {{7, 0.5f}, {8, 2.0f}, {9, 1.0f}};
    heapSortPairsByKeyDesc(pairs, 3);
    EXPECT_EQ(8u, pairs[0].id);
    EXPECT_EQ(9u, pairs[1].id);
    EXPECT_EQ(7u, pairs[2].id);

    // Each id must still sit with its own key after many swaps.
    std::vector<ScoredId> many;
    // The id is computed from the key, so a swap that moved only one half shows: key 5 must still
    // carry id 16.
    for (std::uint32_t x : scrambled(300, 40))
        many.push_back({x * 3 + 1, static_cast<float>(x)});
    heapSortPairsByKeyDesc(many.data(), many.size());
    for (std::size_t i = 0; i < many.size(); ++i) {
        EXPECT_EQ(many[i].id, static_cast<std::uint32_t>(many[i].key) * 3 + 1);
        if (i > 0) {
            EXPECT_GE(many[i - 1].key, many[i].key);
        }
    }
}

TEST(HeapSortTest, PairsByKeyAscendingCompareUnsignedAndCarryTheirValues)
{
    // Compared as signed, 0xFFFFFFFF would be -1 and stay first.
    KeyedValue extremes[] = {{0xFFFFFFFFu, 1}, {1, 2}};
    sortPairsByKey(extremes, 2);
    EXPECT_EQ(1u, extremes[0].key);
    EXPECT_EQ(2u, extremes[0].value);

    std::vector<KeyedValue> many;
    for (std::uint32_t x : scrambled(301, 0xFFFFFFFFu))
        many.push_back({x, x ^ 0x5A5A5A5Au});
    sortPairsByKey(many.data(), many.size());
    for (std::size_t i = 0; i < many.size(); ++i) {
        EXPECT_EQ(many[i].value, many[i].key ^ 0x5A5A5A5Au);
        if (i > 0) {
            EXPECT_LE(many[i - 1].key, many[i].key);
        }
    }
    KeyedValue none[1] = {{4, 4}};
    sortPairsByKey(none, 0);
    sortPairsByKey(none, 1);
    EXPECT_EQ(4u, none[0].key);
}

TEST(HeapSortTest, PairsByKeyEndWithACompareAndSwap)
{
    // Two equal keys are not exchanged by the last step.
    KeyedValue two[] = {{2, 10}, {2, 20}};
    sortPairsByKey(two, 2);
    EXPECT_EQ(10u, two[0].value);
    EXPECT_EQ(20u, two[1].value);

    // The largest key leaves the root; the two equal keys it leaves behind
    // stay in the order the heap gave them.
    KeyedValue three[] = {{3, 30}, {1, 11}, {1, 12}};
    // The input is already a heap with 3 at the root. Exchanging the root with the last element
    // gives values 12, 11, 30; the closing compare finds keys 1 and 1 and leaves them, so 11 and
    // 12 end up reversed.
    sortPairsByKey(three, 3);
    EXPECT_EQ(12u, three[0].value);
    EXPECT_EQ(11u, three[1].value);
    EXPECT_EQ(30u, three[2].value);
}

TEST(SmallUtilitiesTest, Normalize3)
{
    Vector3 zero = {0, 0, 0};
    EXPECT_FALSE(normalize3(zero));
    EXPECT_EQ(0.0, zero.x);
    Vector3 v = {3, 0, 4};
    EXPECT_TRUE(normalize3(v));
    EXPECT_DOUBLE_EQ(0.6, v.x);
    EXPECT_EQ(0.0, v.y);
    EXPECT_DOUBLE_EQ(0.8, v.z);
    // A squared length that underflows to zero counts as zero.
    Vector3 tiny = {1e-200, 0, 0};
    // 1e-200 squared is 1e-400, far below the smallest subnormal double (about 4.9e-324). The
    // vector is left as it was.
    EXPECT_FALSE(normalize3(tiny));
    EXPECT_EQ(1e-200, tiny.x);
}

TEST(SmallUtilitiesTest, NarrowCopyStopsAtTheBufferAndAlwaysTerminates)
{
    struct Case {
        const char16_t* text;
        std::uint32_t size;
        const char* stored; // null: nothing written
        // Room left after the text and its terminator: "abc" in 10 gives 10 - 3 - 1 = 6. Text that
        // had to be cut gives 0.
        std::uint32_t left;
    };
    const Case cases[] = {
        {u"abc", 3, "ab", 0},
        {u"abc", 10, "abc", 6},
        {u"abc", 1, "", 0},
        {u"abc", 0, nullptr, 0},
        {u"", 4, "", 3},
        {nullptr, 4, "", 3},
        {u"\u0141\u00e9", 8, "\x41\xe9", 5}, // high byte dropped, no conversion
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The '#' fill reveals stray writes. The buffer must stay longer than the largest size in
        // the table, 10, because buffer[c.size] is read below.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(c.left, narrowCopy(c.text, buffer, c.size)) << c.size;
        if (c.stored) {
            EXPECT_STREQ(c.stored, buffer);
            EXPECT_EQ('#', buffer[c.size]); // nothing past the given size
        } else {
            EXPECT_EQ('#', buffer[0]);
        }
    }
    // A null destination reports 0 whatever size is passed.
    EXPECT_EQ(0u, narrowCopy(u"abc", nullptr, 8));
}

} // namespace
} // namespace vm
