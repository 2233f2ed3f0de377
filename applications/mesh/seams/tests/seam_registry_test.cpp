/*
 * Checks how seam vertices are registered by key and how hole borders are extracted from cut
 * grids. The registry test drives one SeamVertexRegistry through registration, pinning, removal
 * and growth, where later steps rely on the ids and records left by earlier ones. The collector
 * tests feed grids from gridParts through collectGrid and compare holes, seam vertices and edge
 * counts with fixed expectations. holesOf sorts what it extracts, so the order in which holes are
 * found does not matter.
 */
#include "applications/mesh/seams/seam_registry.h"

#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/mesh/seams/tests/grid_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace vm {
namespace {

using testing::collectGrid;
using testing::gridParts;

TEST(SeamVertexRegistryTest, RegistersEachKeyOnceWithItsParts)
{
    SeamVertexRegistry registry;
    std::uint32_t id = 99;
    ASSERT_EQ(S_OK, registry.registerVertex(2, VertexKey{1, 5, 0}, 0, &id, 0));
    EXPECT_EQ(0u, id);
    ASSERT_EQ(S_OK, registry.registerVertex(2, VertexKey{1, 5, 7}, 0, &id, 0)); // carried value differs
    EXPECT_EQ(0u, id);
    ASSERT_EQ(S_OK, registry.registerVertex(4, VertexKey{1, 5, 0}, 1, &id, 0));
    ASSERT_EQ(S_OK, registry.registerVertex(3, VertexKey{1, 5, 0}, 0, &id, 0));
    // One registration with flag 1 is enough: the later one by part 3 with flag 0 leaves it set.
    EXPECT_EQ(1u, registry.record(0).shared);
    // Parts are listed newest first. They came in the order 2, 4, 3, and the repeat of part 2
    // added no second entry.
    EXPECT_EQ((std::vector<std::uint32_t>{3, 4, 2}), registry.partsOf(0));
    // The first two values of a key are ordered, so {5, 1} differs from {1, 5} and takes the next
    // id.
    ASSERT_EQ(S_OK, registry.registerVertex(3, VertexKey{5, 1, 0}, 0, &id, 0));
    EXPECT_EQ(1u, id);

    const std::uint32_t all[] = {2, 3, 4};
    const std::uint32_t some[] = {2, 4};
    EXPECT_TRUE(registry.allPartsInSet(VertexKey{1, 5, 0}, 3, all));
    EXPECT_FALSE(registry.allPartsInSet(VertexKey{1, 5, 0}, 2, some));
    EXPECT_FALSE(registry.allPartsInSet(VertexKey{9, 9, 0}, 3, all));
    // The same key and part set passed above, so the pin alone turns the answer to false.
    registry.setPinned(0, 1);
    EXPECT_FALSE(registry.allPartsInSet(VertexKey{1, 5, 0}, 3, all));

    EXPECT_TRUE(registry.removeKey(VertexKey{1, 5, 3}));
    EXPECT_FALSE(registry.removeKey(VertexKey{1, 5, 0}));
    EXPECT_EQ(kNoSeamEntry, registry.find(VertexKey{1, 5, 0}));
    // Removal drops the key but not its record, so ids keep counting from 2 afterwards.
    EXPECT_EQ(2u, registry.recordCount());

    // Growth keeps every key reachable.
    for (std::uint32_t k = 0; k < 500; ++k)
        ASSERT_EQ(S_OK, registry.registerVertex(0, VertexKey{7, k, 0}, 0, &id, 0));
    // 501 keys remain, {5, 1} and the 500 new ones, so this asks for at least 126 buckets.
    EXPECT_LE(registry.keyCount(), 4 * registry.bucketCount());
    for (std::uint32_t k = 0; k < 500; k += 50)
        EXPECT_EQ(2 + k, registry.find(VertexKey{7, k, 0}));

    PartEdgeCollector collector;
    EXPECT_EQ(S_OK, collector.beginCollection(3));
    EXPECT_EQ(E_UNEXPECTED, collector.beginCollection(3));
    SeamVertexRegistry out;
    ASSERT_EQ(S_OK, collector.finishCollection(out));
    SeamVertexRegistry again;
    ASSERT_EQ(S_OK, again.initLock());
    EXPECT_EQ(E_UNEXPECTED, collector.finishCollection(again));
}

struct Hole {
    std::uint32_t size;
    std::vector<std::uint32_t> parts;
    bool operator<(const Hole& o) const { return std::tie(size, parts) < std::tie(o.size, o.parts); }
    bool operator==(const Hole& o) const { return size == o.size && parts == o.parts; }
};

// Hole h of one list is paired with entry h of the other, so both calls must report holes in the
// same order. The checks are EXPECT because gtest's ASSERT macros need a function returning void.
std::vector<Hole> holesOf(const PartEdgeCollector& collector)
{
    HoleList holes, parts;
    EXPECT_EQ(S_OK, collector.extractHoles(holes));
    EXPECT_EQ(S_OK, collector.listHoleParts(parts));
    std::vector<Hole> out;
    for (std::size_t h = 0; h < holes.holes.size(); ++h)
        out.push_back(Hole{holes.holes[h].count,
                           std::vector<std::uint32_t>(parts.indices.begin() + parts.holes[h].first,
                                                      parts.indices.begin() + parts.holes[h].first +
                                                          parts.holes[h].count)});
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PartEdgeCollectorTest, HolesOfACutGrid)
{
    struct Case {
        const char* name;
        // Removed squares as row * 6 + column: square (1, 2) is 2 * 6 + 1 = 13.
        std::set<std::uint32_t> holes;
        std::vector<Hole> expected; // besides the outer border (16 vertices)
        std::uint32_t seamHoleVertices;
    } cases[] = {
        // 6 x 6 grid cut at column 3: the outer border (24 vertices) holds
        // two seam vertices, (3, 0) and (3, 6).
        {"closed inside", {}, {}, 2},
        // Square (1, 2) lies inside part 0: four owned vertices.
        {"inside a part", {13}, {{4, {0}}}, 2},
        // Squares (2, 2) and (3, 2) beside the seam: one hole of six
        // vertices over both parts, two of them seam vertices.
        {"beside seam vertices", {14, 15}, {{6, {0, 1}}}, 4},
        // Squares (1, 1) and (2, 2) touch at the owned vertex (2, 2): one
        // hole of seven vertices; (3, 2) and (3, 3) are on the seam.
        {"touching loops", {7, 14}, {{7, {0, 1}}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartEdgeCollector collector;
        collectGrid(collector, gridParts(6, 3, c.holes));
        auto found = holesOf(collector);
        std::vector<Hole> expected = c.expected;
        expected.push_back(Hole{24, {0, 1}});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, found);

        SeamVertexRegistry seams;
        ASSERT_EQ(S_OK, collector.finishCollection(seams));
        // Only seam vertices lying on a hole border reach this registry. Squares 14 and 15 add (3,
        // 2) and (3, 3) to the two on the outer border, giving 4.
        EXPECT_EQ(c.seamHoleVertices, seams.recordCount());
        for (std::uint32_t id = 0; id < seams.recordCount(); ++id) {
            auto parts = seams.partsOf(id);
            std::sort(parts.begin(), parts.end());
            EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), parts);
        }
    }
}

TEST(PartEdgeCollectorTest, SeamEdgeCountsOverBothParts)
{
    auto parts = gridParts(2, 1, {});
    PartEdgeCollector collector;
    collectGrid(collector, parts);
    const auto& registry = collector.registry();
    // The seam runs down column 1, and its key index grows by 100 per row: 1, 101, 201.
    const std::uint32_t a = registry.find(VertexKey{9, 1, 0}), b = registry.find(VertexKey{9, 101, 0});
    const std::uint32_t c = registry.find(VertexKey{9, 201, 0});
    ASSERT_NE(kNoSeamEntry, a);
    EXPECT_EQ(2, collector.edges().count(a, b));
    EXPECT_EQ(2, collector.edges().count(b, c));
    // Only part 0 keeps its triangles: the seam edges have one each.
    parts[1].triangles.clear();
    PartEdgeCollector half;
    collectGrid(half, parts);
    const auto& r = half.registry();
    EXPECT_EQ(1, half.edges().count(r.find(VertexKey{9, 1, 0}), r.find(VertexKey{9, 101, 0})));
    const auto holes = holesOf(half);
    ASSERT_EQ(1u, holes.size());
    // Part 0 is a strip of one by two squares, so all its 2 * 3 vertices lie on the border.
    EXPECT_EQ(6u, holes[0].size);
}

} // namespace
} // namespace vm
