#include "applications/mesh/structures/edge_use_counts.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>

namespace vm {
namespace {

TEST(EdgeUseCounts, CountsUndirectedEdgesLikeAMap)
{
    // Dense random edges over few vertices (many repeats, both orders),
    // edges at the ends of the index range and a degenerate edge {v, v}.
    struct Case {
        const char* what;
        std::uint32_t vertices;
        int additions;
    } cases[] = {{"few vertices", 12, 3000}, {"many vertices", 1u << 20, 20000}, {"one addition", 3, 1}};
    for (const Case& c : cases) {
        std::mt19937 rng(5);
        std::uniform_int_distribution<std::uint32_t> v(0, c.vertices - 1);
        EdgeUseCounts table;
        ASSERT_EQ(table.reserve(std::uint64_t(c.additions) + 3), S_OK) << c.what;
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> expected;
        const auto add = [&](std::uint32_t a, std::uint32_t b) {
            table.add(a, b);
            ++expected[{std::min(a, b), std::max(a, b)}];
        };
        for (int i = 0; i < c.additions; ++i)
            add(v(rng), v(rng));
        add(0xFFFFFFFFu, 0);
        add(0, 0xFFFFFFFFu);
        add(7, 7);
        for (const auto& [edge, uses] : expected) {
            EXPECT_EQ(table.count(edge.first, edge.second), uses) << c.what;
            EXPECT_EQ(table.count(edge.second, edge.first), uses) << c.what;
        }
        // Edges never added, also those sharing a vertex or a half of the key.
        EXPECT_EQ(table.count(c.vertices, c.vertices + 1), 0u) << c.what;
        EXPECT_EQ(table.count(0xFFFFFFFFu, 1), 0u) << c.what;
        EXPECT_EQ(table.count(c.vertices + 5, c.vertices + 5), 0u) << c.what;
    }
}

TEST(EdgeUseCounts, EmptyOrFailedTablesCountNothing)
{
    EdgeUseCounts never;
    EXPECT_EQ(never.count(1, 2), 0u);
    EdgeUseCounts failed;
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(failed.reserve(100), E_OUTOFMEMORY);
    }
    EXPECT_EQ(failed.count(1, 2), 0u);
    EXPECT_EQ(failed.reserve(std::uint64_t(1) << 62), E_OUTOFMEMORY);
    EXPECT_EQ(failed.count(1, 2), 0u);
}

} // namespace
} // namespace vm
