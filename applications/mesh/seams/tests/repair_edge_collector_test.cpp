#include "applications/mesh/seams/repair_edge_collector.h"

#include "applications/mesh/seams/tests/grid_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace vm {
namespace {

using testing::collectGrid;
using testing::GridPart;
using testing::gridParts;

// Key -> parts (ascending) of every vertex a registry holds.
std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> contents(
    const SeamVertexRegistry& registry)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> out;
    registry.forEachKey([&](const VertexKey& key, std::uint32_t id) {
        auto parts = registry.partsOf(id);
        std::sort(parts.begin(), parts.end());
        out[{key.space, key.index}] = parts;
    });
    return out;
}

std::uint32_t indexOf(const GridPart& part, std::uint32_t space, std::uint32_t index)
{
    for (std::uint32_t i = 0; i < part.keys.size(); ++i)
        if (part.keys[i].space == space && part.keys[i].index == index)
            return i;
    return 0xFFFFFFFFu;
}

// Appends to a part a triangle on the shared edge between keys (9, a) and
// (9, b), whose third corner is a new owned vertex: the edge then has three
// triangles in the model.
void addFin(GridPart& part, std::uint32_t a, std::uint32_t b)
{
    // The new vertex is owned: it goes before the shared ones.
    part.keys.insert(part.keys.begin() + part.owned, VertexKey{1, 9999, 0});
    for (std::uint32_t& corner : part.triangles)
        if (corner >= part.owned)
            ++corner;
    const std::uint32_t fin = part.owned++;
    part.triangles.insert(part.triangles.end(), {indexOf(part, 9, a), indexOf(part, 9, b), fin});
}

// Turns part 0's triangle (2, 2), (3, 2), (3, 3) the other way round.
void flipBesideSeam(GridPart& part)
{
    const std::uint32_t a = indexOf(part, 0, 202), b = indexOf(part, 9, 203), c = indexOf(part, 9, 303);
    for (std::size_t t = 0; t + 2 < part.triangles.size(); t += 3)
        if (part.triangles[t] == a && part.triangles[t + 1] == b && part.triangles[t + 2] == c)
            std::swap(part.triangles[t + 1], part.triangles[t + 2]);
}

TEST(RepairEdgeCollectorTest, MarksVerticesWhoseFansDoNotJoinAcrossParts)
{
    // A 6 x 6 grid cut at column 3; vertex (x, y) has key index y * 100 + x
    // in space 0 (x < 3), 9 (the seam) or 1. Square (x, y) is y * 6 + x.
    using Key = std::pair<std::uint32_t, std::uint32_t>;
    using Repairs = std::map<Key, std::vector<std::uint32_t>>;
    struct Case {
        const char* name;
        std::set<std::uint32_t> squares;
        std::set<std::uint32_t> halves;
        bool fin;
        bool flip;
        Repairs repairs;
        std::vector<std::uint32_t> flagged;
    } cases[] = {
        {"closed inside", {}, {}, false, false, {}, {}},
        // The hole touches the seam vertex (3, 3) in part 0 only, so its
        // fans there join through part 1.
        {"hole at a seam vertex in one part", {}, {2 * 14 + 1}, false, false, {}, {}},
        // Both parts lose a triangle at (3, 3): two fans meet there across
        // the cut.
        {"bowtie at a seam vertex", {}, {2 * 14 + 1, 2 * 21}, false, false, {{{9, 303}, {0, 1}}}, {}},
        // Squares (1, 1) and (2, 2) touch at the owned vertex (2, 2).
        {"bowtie at an owned vertex", {7, 14}, {}, false, false, {{{0, 202}, {0}}}, {0}},
        // A third triangle on the seam edge (3, 2)-(3, 3) in part 1.
        {"fin on a seam edge", {}, {}, true, false, {{{9, 203}, {0, 1}}, {{9, 303}, {0, 1}}}, {}},
        // A triangle turned round beside the seam: both parts run the seam
        // edge (3, 2)-(3, 3) the same way, and the owned vertex (2, 2) meets
        // (3, 3) twice in one direction.
        {"flipped triangle beside the seam", {}, {}, false, true, {{{9, 203}, {0, 1}}, {{9, 303}, {0, 1}}}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parts = gridParts(6, 3, c.squares, c.halves);
        if (c.fin)
            addFin(parts[1], 203, 303);
        if (c.flip)
            flipBesideSeam(parts[0]);
        RepairEdgeCollector collector;
        collectGrid(collector, parts);
        SeamVertexRegistry repairs;
        ASSERT_EQ(S_OK, collector.finishRepair(repairs));
        EXPECT_EQ(c.repairs, contents(repairs));
        std::vector<std::uint32_t> flagged;
        ASSERT_EQ(S_OK, collector.flaggedParts(flagged));
        EXPECT_EQ(c.flagged, flagged);
        // Every registered vertex has its statistics.
        EXPECT_EQ(collector.registry().recordCount(), collector.statsCount());
        SeamVertexRegistry again;
        ASSERT_EQ(S_OK, again.initLock());
        EXPECT_EQ(E_UNEXPECTED, collector.finishRepair(again));
    }
}

} // namespace
} // namespace vm
