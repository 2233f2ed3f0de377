/*
 * Checks how parts become neighbours through shared vertex keys and how the holes of a mesh turn
 * into groups of parts. The first test goes from a filled registry to a list of packed pairs and
 * on to the adjacency tables; the second feeds the table builder with bad pairs. The last one
 * collects three small parts edge by edge and reduces their holes to a group list. Results whose
 * order doesn't matter are sorted before they are compared.
 */
#include "applications/mesh/groups/part_adjacency.h"

#include "applications/core/geometry/mesh_adjacency.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vm {
namespace {

// Packs two part numbers into one value, the higher in the upper 32 bits: pair(1, 3) is
// 0x0000000300000001. Sorted pairs are therefore ordered by the higher part first.
std::uint64_t pair(std::uint32_t lower, std::uint32_t higher) { return (std::uint64_t(higher) << 32) | lower; }

TEST(PartAdjacencyTest, PairsOfSharedKeysOnceEach)
{
    SeamVertexRegistry registry;
    // Set by hand to cover part 2, which registers no key but still needs its entry in the tables.
    registry.partCount = 5;
    std::uint32_t id = 0;
    // Key A in parts 4, 1, 3; key B in parts 1 and 3 again; key C in 0 only.
    for (std::uint32_t part : {4u, 1u, 3u})
        ASSERT_EQ(S_OK, registry.registerVertex(part, VertexKey{1, 1, 0}, 1, &id, 0));
    for (std::uint32_t part : {3u, 1u})
        ASSERT_EQ(S_OK, registry.registerVertex(part, VertexKey{1, 2, 0}, 1, &id, 0));
    ASSERT_EQ(S_OK, registry.registerVertex(0, VertexKey{1, 3, 0}, 1, &id, 0));

    std::vector<std::uint64_t> pairs;
    ASSERT_EQ(S_OK, collectAdjacentPartPairs(registry, pairs));
    std::sort(pairs.begin(), pairs.end());
    // Key A gives the three pairs of parts 1, 3 and 4. Key B gives (1, 3) again, which must not
    // appear twice, and key C has a single holder and gives none.
    std::vector<std::uint64_t> expected{pair(1, 3), pair(1, 4), pair(3, 4)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, pairs);

    PartAdjacency adjacency;
    ASSERT_EQ(S_OK, partAdjacencyFromRegistry(registry, adjacency));
    EXPECT_EQ(5u, adjacency.partCount);
    EXPECT_EQ(3u, adjacency.pairs.size());
    EXPECT_EQ(0u, adjacency.parts[0].degree);
    EXPECT_EQ(2u, adjacency.parts[1].degree);
    const auto& p3 = adjacency.parts[3];
    // The neighbours of all parts lie in one array; a part's own are the `degree` entries from
    // `offset` on.
    std::vector<std::uint32_t> n3(adjacency.neighbours.begin() + p3.offset,
                                  adjacency.neighbours.begin() + p3.offset + p3.degree);
    std::sort(n3.begin(), n3.end());
    EXPECT_EQ((std::vector<std::uint32_t>{1, 4}), n3);
    for (std::uint32_t k = 0; k < p3.degree; ++k) {
        // incidentPairs uses the same offset and degree as `neighbours` and holds indices into
        // `pairs`, so each one must name a pair with part 3 in it.
        const auto& pr = adjacency.pairs[adjacency.incidentPairs[p3.offset + k]];
        EXPECT_TRUE(pr.lower == 3 || pr.higher == 3);
    }
    // The parts may be given in either order: (4, 1) finds the pair stored as (1, 4).
    EXPECT_NE(kNoSeamEntry, adjacency.findPair(4, 1));
    EXPECT_EQ(kNoSeamEntry, adjacency.findPair(0, 1));
}

TEST(PartAdjacencyTest, RejectsReversedRepeatedAndOutOfRangePairs)
{
    // All cases are built for 4 parts, so 3 is the highest valid number and pair(1, 4) is out of
    // range. The first case lists its pairs in descending order and passes: they must be distinct
    // but need not be sorted.
    const struct {
        std::vector<std::uint64_t> pairs;
        HRESULT expected;
    } cases[] = {
        {{pair(2, 3), pair(0, 1)}, S_OK},
        {{(std::uint64_t(2) << 32) | 3}, E_INVALIDARG}, // (3, 2)
        {{pair(2, 3), pair(2, 3)}, E_INVALIDARG},
        {{pair(2, 2)}, E_INVALIDARG},
        {{pair(1, 4)}, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        PartAdjacency adjacency;
        EXPECT_EQ(c.expected, buildPartAdjacency(adjacency, 4, c.pairs.size(), c.pairs.data()));
    }
}

// Collects one part after another from hand-made descriptions.
void collect(PartEdgeCollector& collector, std::uint32_t part, const std::vector<VertexKey>& keys,
             std::uint32_t owned, const std::vector<std::uint32_t>& triangles)
{
    // The description only points into `keys` and `triangles`, so both must live until collectPart
    // returns. The braced lists in the calls below do, as they last to the end of the call's
    // statement.
    MeshDescription mesh;
    mesh.keys = keys.data();
    mesh.vertexTotal = static_cast<std::uint32_t>(keys.size());
    mesh.owned = {0, owned};
    mesh.shared = {owned, mesh.vertexTotal - owned};
    mesh.triangles = triangles.data();
    mesh.triangleTotal = static_cast<std::uint32_t>(triangles.size() / 3);
    mesh.ownTriangles = {0, mesh.triangleTotal};
    MeshAdjacency adjacency;
    // Three consecutive indices are read as one MeshTriangle, so the length of `triangles` must be
    // a multiple of three. A failed assertion here leaves only this helper; the calling test goes
    // on.
    ASSERT_EQ(S_OK, initMeshAdjacency(adjacency, mesh.vertexTotal,
                                      reinterpret_cast<const MeshTriangle*>(triangles.data()), mesh.triangleTotal));
    std::vector<std::uint32_t> ids;
    EXPECT_EQ(S_OK, collector.collectPart(part, mesh, adjacency, ids));
    freeMeshAdjacency(adjacency);
}

TEST(HolePartGroupListTest, DropsGroupsThatAnotherHolds)
{
    // Four open triangles, each its own hole: one of owned vertices of
    // part 0 (group {0}); two beside the seam vertices s1 and s2 that parts
    // 0 and 1 hold (two groups {0, 1}, one kept); one beside s3, which
    // parts 1 and 2 hold (group {1, 2}).
    PartEdgeCollector collector;
    ASSERT_EQ(S_OK, collector.beginCollection(3));
    const VertexKey s1{9, 1, 0}, s2{9, 2, 0}, s3{9, 3, 0};
    // Slots 0 to 4 are owned, slot 5 is s1 and slot 6 is s2. Triangle (0, 1, 2) touches no seam
    // vertex, while (3, 4, 5) touches s1. s2 is held without being used by a triangle.
    collect(collector, 0, {{0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0}, s1, s2}, 5, {0, 1, 2, 3, 4, 5});
    // Slot 3 is s2, so this triangle makes the second group {0, 1}. s3 in slot 4 is merely held,
    // which is enough to bring part 1 into the group of the hole in part 2.
    collect(collector, 1, {{1, 1, 0}, {1, 2, 0}, s1, s2, s3}, 2, {0, 1, 3});
    collect(collector, 2, {{2, 1, 0}, {2, 2, 0}, s3}, 2, {0, 1, 2});

    HoleList parts;
    ASSERT_EQ(S_OK, collector.listHoleParts(parts));
    // All four holes are still separate here; the reduction happens when the group list is made.
    ASSERT_EQ(4u, parts.holes.size());

    Holder<IPartGroupList> list;
    ASSERT_EQ(S_OK, createHolePartGroupList(list.put(), &collector));
    std::vector<std::vector<std::uint32_t>> groups;
    for (std::uint32_t g = 0; g < list->groupCount(); ++g) {
        std::uint32_t count = 0;
        const std::uint32_t* p = nullptr;
        ASSERT_EQ(S_OK, list->groupParts(g, &count, &p));
        groups.emplace_back(p, p + count);
    }
    std::sort(groups.begin(), groups.end());
    // {0} is contained in {0, 1} and is dropped, the repeated {0, 1} is kept once, and {1, 2}
    // stays because no other group contains it.
    EXPECT_EQ((std::vector<std::vector<std::uint32_t>>{{0, 1}, {1, 2}}), groups);

    // Starts at 9 so that a 0 must have been written by the call.
    std::uint8_t taken = 9;
    ASSERT_EQ(S_OK, list->isGroupTaken(0, &taken));
    EXPECT_EQ(0, taken);
    ASSERT_EQ(S_OK, list->markGroupTaken(0));
    ASSERT_EQ(S_OK, list->isGroupTaken(0, &taken));
    EXPECT_EQ(1, taken);
    // The first index past the end must be refused by all three calls.
    const std::uint32_t n = list->groupCount();
    EXPECT_EQ(E_INVALIDARG, list->markGroupTaken(n));
    EXPECT_EQ(E_INVALIDARG, list->isGroupTaken(n, &taken));
    std::uint32_t count = 0;
    const std::uint32_t* p = nullptr;
    EXPECT_EQ(E_INVALIDARG, list->groupParts(n, &count, &p));
    Holder<IPartGroupList> none;
    EXPECT_EQ(E_INVALIDARG, createHolePartGroupList(none.put(), nullptr));
}

} // namespace
} // namespace vm
