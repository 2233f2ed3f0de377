/*
 * Checks a union-find whose links go by rank, looking at roots, ranks, sizes and the group count
 * after short series of links. Further tests append elements one by one, with and without growth
 * of the storage, and make an append fail to see that the sets survive. Reset comes first in each
 * test, since it gives the number of singletons to start from.
 */
#include "applications/core/geometry/union_find.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace vm {
namespace {

struct LinkCase {
    const char* name;
    std::uint32_t n;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    // Per element: its root, and for roots their rank and size.
    std::vector<std::uint32_t> roots;
    std::vector<std::uint32_t> ranks;
    std::vector<std::uint32_t> sizes;
    std::uint32_t groups;
};

// Callers number their groups or keep their records by which root wins, so
// the rule is pinned link by link: the lower rank goes under, a tie puts the
// first element's root under the second's.
TEST(UnionFindTest, LinkPutsTheLowerRankUnderAndTiesUnderTheSecond)
{
    // In "two trees of rank one" the first two links make roots 1 and 3, both of rank 1. Linking 0
    // and 2 is then a tie between those roots, so 1 goes under 3, whose rank becomes 2 and size 4.
    // Repeated links and a link of an element to itself leave ranks, sizes and groups as they
    // were.
    const std::vector<LinkCase> cases = {
        {"tie", 2, {{0, 1}}, {1, 1}, {0, 1}, {1, 2}, 1},
        {"tie reversed", 2, {{1, 0}}, {0, 0}, {1, 0}, {2, 1}, 1},
        {"lower rank first", 3, {{0, 1}, {2, 0}}, {1, 1, 1}, {0, 1, 0}, {1, 3, 1}, 1},
        {"higher rank first", 3, {{0, 1}, {1, 2}}, {1, 1, 1}, {0, 1, 0}, {1, 3, 1}, 1},
        {"two trees of rank one", 4, {{0, 1}, {2, 3}, {0, 2}}, {3, 3, 3, 3}, {0, 1, 0, 2}, {1, 2, 1, 4}, 1},
        {"same set again", 3, {{0, 1}, {1, 0}, {0, 0}}, {1, 1, 2}, {0, 1, 0}, {1, 2, 1}, 2},
        {"untouched elements", 4, {{3, 1}}, {0, 1, 2, 1}, {0, 1, 0, 0}, {1, 2, 1, 1}, 3},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        UnionFind uf;
        ASSERT_EQ(S_OK, resetUnionFind(uf, c.n));
        for (const auto& [a, b] : c.links)
            ASSERT_EQ(S_OK, unionFindLink(uf, a, b));
        EXPECT_EQ(uf.groups, c.groups);
        for (std::uint32_t i = 0; i < c.n; ++i) {
            EXPECT_EQ(unionFindRoot(uf, i), c.roots[i]) << i;
            // Rank and size are compared for roots only; the numbers listed for other elements are
            // never looked at.
            if (c.roots[i] == i) {
                EXPECT_EQ(uf.elements[i].rank, c.ranks[i]) << i;
                EXPECT_EQ(uf.elements[i].size, c.sizes[i]) << i;
            }
        }
    }
}

TEST(UnionFindTest, AppendGrowsOneSingletonAtATimeKeepingTheSets)
{
    UnionFind uf;
    ASSERT_EQ(S_OK, resetUnionFind(uf, 2));
    ASSERT_EQ(S_OK, unionFindLink(uf, 0, 1));
    // Past the first storage, so the elements are copied at least once.
    for (std::uint32_t i = 2; i < 100; ++i) {
        ASSERT_EQ(S_OK, unionFindAppend(uf));
        ASSERT_EQ(uf.count, i + 1);
        EXPECT_EQ(unionFindRoot(uf, i), i);
        if (i % 2 == 0) {
            // The new singleton has rank 0 and the set of 0 has rank 1, so root 1 stays although
            // it belongs to the second argument.
            ASSERT_EQ(S_OK, unionFindLink(uf, i, 0));
        }
    }
    // The set of 0 and 1 plus the 49 odd elements from 3 to 99. The even ones from 2 to 98 joined
    // that set, which makes its size 2 + 49 = 51.
    EXPECT_EQ(uf.groups, 50u);
    for (std::uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(unionFindRoot(uf, i), (i % 2 == 0 || i == 1) ? 1u : i) << i;
    }
    EXPECT_EQ(uf.elements[1].size, 51u);
}

TEST(UnionFindTest, AppendsWithinReservedRoomKeepTheStorage)
{
    UnionFind uf;
    ASSERT_EQ(S_OK, resetUnionFind(uf, 1));
    ASSERT_EQ(S_OK, reserveUnionFind(uf, 40));
    ASSERT_GE(uf.elements.size(), 40u);
    // Holding the address shows whether the storage moved: 39 appends fit the reserved room, so it
    // must stay the same.
    const UnionFindElement* storage = uf.elements.data();
    for (std::uint32_t i = 1; i < 40; ++i)
        ASSERT_EQ(S_OK, unionFindAppend(uf));
    EXPECT_EQ(uf.elements.data(), storage);
    EXPECT_EQ(uf.count, 40u);
    EXPECT_EQ(uf.groups, 40u);
    // A reserve below the capacity keeps the storage too.
    ASSERT_EQ(S_OK, reserveUnionFind(uf, 10));
    EXPECT_EQ(uf.elements.data(), storage);
}

TEST(UnionFindTest, AppendThatCannotGrowChangesNothing)
{
    UnionFind uf;
    ASSERT_EQ(S_OK, resetUnionFind(uf, 2));
    ASSERT_EQ(S_OK, unionFindLink(uf, 0, 1));
    const std::uint64_t capacity = uf.elements.size();
    // Uses up the free room, so that the next append has to allocate.
    for (std::uint64_t i = uf.count; i < capacity; ++i)
        ASSERT_EQ(S_OK, unionFindAppend(uf));
    const std::uint32_t count = uf.count, groups = uf.groups;
    {
        // The block limits the forced failure to this one append.
        vm::testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, unionFindAppend(uf));
    }
    EXPECT_EQ(uf.count, count);
    EXPECT_EQ(uf.groups, groups);
    EXPECT_EQ(uf.elements.size(), capacity);
    EXPECT_EQ(unionFindRoot(uf, 0), 1u);
    EXPECT_EQ(uf.elements[1].size, 2u);
}

} // namespace
} // namespace vm
