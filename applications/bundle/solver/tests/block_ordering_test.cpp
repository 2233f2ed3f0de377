#include "applications/bundle/solver/block_ordering.h"

#include "applications/bundle/solver/tests/block_system_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vm {
namespace {

using testing_support::TestLayout;

std::vector<std::uint32_t> order(TestLayout& layout, std::uint32_t start, bool reverse)
{
    const BlockLayoutEntry* entries = layout.finish();
    std::vector<std::uint32_t> out(layout.count(), 999);
    std::vector<std::uint8_t> visited(layout.count());
    std::vector<BlockDegree> buffer(layout.count());
    const HRESULT hr = (reverse ? orderReverseCuthillMcKee : orderCuthillMcKee)(
        out.data(), entries, layout.count(), start, visited.data(), buffer.data());
    EXPECT_EQ(hr, S_OK);
    return out;
}

TEST(SortByDegree, AscendingWithTheHeapsOrderForEqualDegrees)
{
    BlockDegree pairs[] = {{5, 2}, {7, 2}, {9, 1}};
    sortByDegree(pairs, 3);
    EXPECT_EQ(pairs[0].block, 9u);
    EXPECT_EQ(pairs[1].block, 7u);
    EXPECT_EQ(pairs[2].block, 5u);

    std::vector<BlockDegree> many;
    for (std::uint32_t k = 0; k < 200; ++k)
        many.push_back({k, (k * 7919u) % 23u});
    sortByDegree(many.data(), many.size());
    EXPECT_TRUE(std::is_sorted(many.begin(), many.end(),
                               [](const BlockDegree& a, const BlockDegree& b) { return a.degree < b.degree; }));
}

TEST(CuthillMcKee, SingleBlockAndChains)
{
    TestLayout one({1});
    EXPECT_EQ(order(one, 0, false), (std::vector<std::uint32_t>{0}));

    TestLayout chain({1, 1, 1, 1});
    chain.link(0, 1);
    chain.link(1, 2);
    chain.link(2, 3);
    EXPECT_EQ(order(chain, 0, false), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(order(chain, 0, true), (std::vector<std::uint32_t>{3, 2, 1, 0}));
}

// Neighbours enter by ascending degree and only once, even when a later
// block lists them again; an exhausted component restarts at the unvisited
// block of smallest degree, lowest index among equals.
TEST(CuthillMcKee, DegreesRestartsAndNoRepeats)
{
    TestLayout layout({1, 1, 1, 1, 1, 1, 1, 1});
    layout.link(0, 1); // component {0, 1, 2, 3}: 0 - 1, 0 - 2, 1 - 2, 2 - 3
    layout.link(0, 2);
    layout.link(1, 2);
    layout.link(2, 3);
    layout.link(4, 5); // component {4, 5, 6}: 5 - 4, 5 - 6, 4 - 6
    layout.link(5, 6);
    layout.link(4, 6);
    // Degrees: 0:2 1:2 2:3 3:1 4:2 5:2 6:2 7:0. Block 2, already queued from
    // 0, is not collected again from 1; the restarts take 7 (degree 0), then
    // 4 (lowest index of degree 2), whose equal-degree neighbours 5, 6 leave
    // the heap sort as 6, 5.
    const std::vector<std::uint32_t> expected = {0, 1, 2, 3, 7, 4, 6, 5};
    EXPECT_EQ(order(layout, 0, false), expected);
}

TEST(CuthillMcKee, RefusesAStartOrNeighbourOutsideTheGraph)
{
    TestLayout layout({1, 1});
    layout.neighbours[0].push_back(5);
    const BlockLayoutEntry* entries = layout.finish();
    std::uint32_t out[2];
    std::uint8_t visited[2];
    BlockDegree buffer[2];
    EXPECT_EQ(orderCuthillMcKee(out, entries, 2, 0, visited, buffer), E_INVALIDARG);
    layout.neighbours[0].clear();
    entries = layout.finish();
    EXPECT_EQ(orderCuthillMcKee(out, entries, 2, 2, visited, buffer), E_INVALIDARG);
    EXPECT_EQ(orderCuthillMcKee(out, entries, 0, 0, visited, buffer), S_OK);
}

} // namespace
} // namespace vm
