#include "applications/mesh/structures/corner_edges.h"

#include "applications/mesh/structures/edge_use_counts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace vm {
namespace {

std::uint32_t nextCorner(std::uint32_t c) { return 3 * (c / 3) + (c % 3 + 1) % 3; }

// The pairing a map filled corner by corner gives: the first corner of an
// edge is paired with the second, every later corner with the first.
std::vector<std::uint32_t> mapPartners(const std::vector<std::uint32_t>& corners)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> first;
    std::vector<std::uint32_t> partners(corners.size(), kNoCornerPartner);
    for (std::uint32_t c = 0; c < corners.size(); ++c) {
        const std::uint32_t a = corners[c], b = corners[nextCorner(c)];
        const auto [it, inserted] = first.try_emplace({std::min(a, b), std::max(a, b)}, c);
        if (inserted)
            continue;
        partners[c] = it->second;
        if (partners[it->second] == kNoCornerPartner)
            partners[it->second] = c;
    }
    return partners;
}

struct Case {
    const char* what;
    std::vector<std::uint32_t> corners;
    std::uint32_t vertices;
};

std::vector<Case> cases()
{
    std::vector<Case> list;
    // Two triangles on one edge in opposite orders, and a third on the
    // same edge (a non-manifold edge of three uses).
    list.push_back({"non-manifold edge", {0, 1, 2, 2, 1, 3, 1, 2, 4}, 5});
    // Degenerate triangles: an edge {v, v} and a triangle listed twice.
    list.push_back({"degenerate", {0, 0, 1, 2, 3, 4, 2, 3, 4, 4, 3, 2}, 5});
    // A fan of 200 triangles around vertex 0 (a bucket far above the
    // insertion-sort limit) whose rim edges repeat in both orders.
    {
        Case fan{"large fan", {}, 202};
        for (std::uint32_t k = 1; k <= 200; ++k)
            fan.corners.insert(fan.corners.end(), {0, k, k + 1});
        for (std::uint32_t k = 200; k >= 1; --k)
            fan.corners.insert(fan.corners.end(), {0, k + 1, k});
        list.push_back(fan);
    }
    // Random triangles over few vertices (edges of many uses) and over many.
    for (std::uint32_t vertices : {6u, 40u, 100000u}) {
        Case random{"random", {}, vertices};
        std::mt19937 rng(vertices);
        std::uniform_int_distribution<std::uint32_t> v(0, vertices - 1);
        for (int i = 0; i < 3 * 5000; ++i)
            random.corners.push_back(v(rng));
        list.push_back(random);
    }
    // The highest vertex index the table takes.
    list.push_back({"top vertex", {0, 1, 9, 9, 1, 0}, 10});
    return list;
}

TEST(CornerEdges, CountsAndPartnersMatchATableFilledCornerByCorner)
{
    for (const Case& c : cases()) {
        const auto count = static_cast<std::uint32_t>(c.corners.size());
        EdgeUseCounts hashed;
        ASSERT_EQ(S_OK, hashed.reserve(count));
        for (std::uint32_t k = 0; k < count; ++k)
            hashed.add(c.corners[k], c.corners[nextCorner(k)]);
        const std::vector<std::uint32_t> expected = mapPartners(c.corners);
        for (bool partners : {false, true}) {
            CornerEdges edges;
            ASSERT_EQ(S_OK, edges.build(c.corners.data(), count / 3, c.vertices, partners)) << c.what;
            ASSERT_EQ(count, edges.cornerCount()) << c.what;
            for (std::uint32_t k = 0; k < count; ++k) {
                ASSERT_EQ(hashed.count(c.corners[k], c.corners[nextCorner(k)]), edges.uses(k))
                    << c.what << " corner " << k;
                if (partners) {
                    ASSERT_EQ(expected[k], edges.partner(k)) << c.what << " corner " << k;
                }
            }
        }
    }
}

TEST(CornerEdges, RefusesIndicesOutsideTheVerticesWithoutBuilding)
{
    const std::vector<std::uint32_t> corners = {0, 1, 2, 2, 1, 3};
    CornerEdges edges;
    EXPECT_EQ(S_FALSE, edges.build(corners.data(), 2, 3, true)); // vertex 3 is out of range
    EXPECT_EQ(0u, edges.cornerCount());
    EXPECT_EQ(S_FALSE, edges.build(corners.data(), 0x55555555u, 4, false)); // too many corners
    EXPECT_EQ(S_FALSE, edges.build(corners.data(), 2, 0xFFFFFFFFull, false));
    EXPECT_EQ(S_OK, edges.build(nullptr, 0, 0, true));
    EXPECT_EQ(0u, edges.cornerCount());
    EXPECT_EQ(S_OK, edges.build(corners.data(), 2, 4, true));
    EXPECT_EQ(6u, edges.cornerCount());
    EXPECT_EQ(E_INVALIDARG, edges.build(nullptr, 2, 4, false));
}

} // namespace
} // namespace vm
