#include "applications/texturing/charts/segment_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace vm {
namespace {

std::set<std::pair<int, int>> walkedCells(const SegmentGrid& grid, SegmentGridPoint p, SegmentGridPoint q)
{
    std::set<std::pair<int, int>> cells;
    walkGridCells(grid, p, q, [&](std::uint32_t cell) {
        cells.insert({int(cell % grid.cellsPerSide), int(cell / grid.cellsPerSide)});
    });
    return cells;
}

TEST(SegmentGrid, RefusesRangesAndCellSizesThatMakeNoGrid)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float min, max, cell;
    };
    for (const Case& c : {Case{1, 0, 1}, Case{0, 1, 0}, Case{0, 1, -1}, Case{0, 1, nan}, Case{0, 1, inf},
                          Case{0, inf, 1}, Case{-inf, 0, 1}, Case{nan, 1, 1}}) {
        SegmentGrid grid;
        EXPECT_EQ(E_INVALIDARG, initSegmentGrid(grid, c.min, c.max, c.cell)) << c.min << " " << c.max << " " << c.cell;
    }
    SegmentGrid grid;
    ASSERT_EQ(S_OK, initSegmentGrid(grid, -1.0f, 4.0f, 0.5f));
    EXPECT_EQ(11u, grid.cellsPerSide);
    ASSERT_EQ(S_OK, initSegmentGrid(grid, 2.0f, 2.0f, 1.0f));
    EXPECT_EQ(1u, grid.cellsPerSide);
    releaseSegmentGrid(grid);
}

TEST(SegmentGrid, WalksTheCellsASegmentPasses)
{
    SegmentGrid grid;
    ASSERT_EQ(S_OK, initSegmentGrid(grid, 0.0f, 9.5f, 1.0f));
    using Cells = std::set<std::pair<int, int>>;
    // Vertical: rows from floor(2.7) while below 4.1.
    EXPECT_EQ((Cells{{1, 2}, {1, 3}, {1, 4}}), walkedCells(grid, {1.5f, 2.7f}, {1.5f, 4.1f}));
    // Horizontal, ending on a cell border: the border cell is not entered.
    EXPECT_EQ((Cells{{0, 3}, {1, 3}}), walkedCells(grid, {2.0f, 3.5f}, {0.5f, 3.5f}));
    // Diagonals of both slopes pass exactly the cells the line enters.
    EXPECT_EQ((Cells{{0, 0}, {1, 0}, {1, 1}, {2, 1}}), walkedCells(grid, {0.5f, 0.3f}, {2.5f, 1.3f}));
    EXPECT_EQ((Cells{{0, 1}, {1, 1}, {1, 0}, {2, 0}}), walkedCells(grid, {0.5f, 1.3f}, {2.5f, 0.3f}));
    releaseSegmentGrid(grid);
}

TEST(SegmentGrid, CrossingTestHasATolerance)
{
    struct Case {
        SegmentGridPoint p0, p1, q0, q1;
        bool cross;
    };
    const Case cases[] = {
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true}, // an X
        {{0, 0}, {2, 0}, {1, 0.0005f}, {1, 2}, true}, // touching within 0.001 of the length
        {{0, 0}, {2, 0}, {1, 0.01f}, {1, 2}, false}, // beyond it
        {{0, 0}, {2, 0}, {0, 1}, {2, 1}, false}, // parallel
        {{0, 0}, {2, 0}, {1, 0}, {3, 0}, false}, // collinear overlap counts as parallel
        {{0, 0}, {1, 1}, {3, 0}, {0, 3}, false}, // the lines cross beyond the first segment
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cross, segmentsCross(c.p0, c.p1, c.q0, c.q1)) << c.q0.u << " " << c.q0.v;
}

TEST(SegmentGrid, CandidatesCrossingKeptEdgesAreFoundUnlessTheyShareAVertex)
{
    SegmentGrid grid;
    ASSERT_EQ(S_OK, initSegmentGrid(grid, -2.0f, 4.0f, 0.5f));
    const GridCandidate kept{{{0, 0}, {2, 0}, {0, 2}}, {0, 1, 2}, {}, {0, 0, 0}};
    ASSERT_EQ(S_OK, insertTriangleEdges(grid, kept));
    EXPECT_GT(grid.usedCells.size(), 0u);
    // Its neighbour across the long edge, sharing vertices 1 and 2.
    const GridCandidate neighbour{{{2, 0}, {2, 2}, {0, 2}}, {1, 3, 2}, {}, {0, 0, 0}};
    EXPECT_FALSE(triangleCrossesGrid(grid, neighbour));
    // A triangle folded back over the kept one crosses its legs.
    const GridCandidate fold{{{2, 0}, {-1, 1}, {0, 2}}, {1, 4, 2}, {}, {0, 0, 0}};
    EXPECT_TRUE(triangleCrossesGrid(grid, fold));
    // The same fold with its crossing edges marked interior is not tested.
    GridCandidate interior = fold;
    interior.interior[0] = interior.interior[1] = 1;
    EXPECT_FALSE(triangleCrossesGrid(grid, interior));
    clearSegmentGrid(grid);
    EXPECT_EQ(0u, grid.usedCells.size());
    EXPECT_FALSE(triangleCrossesGrid(grid, fold));
    releaseSegmentGrid(grid);
}

// A flat square fan in the plane x = 0 facing +x: four triangles around
// the centre vertex 4.
struct Fan {
    std::vector<Float4> positions{{0, 0, 0, 1}, {0, 0, -2, 1}, {0, 2, -2, 1}, {0, 2, 0, 1}, {0, 1, -1, 1}};
    std::vector<MeshTriangle> triangles{{{0, 1, 4}}, {{1, 2, 4}}, {{2, 3, 4}}, {{3, 0, 4}}};
    EdgeAdjacency twins;
    Fan() { EXPECT_EQ(S_OK, buildTriangleEdgeTable(twins, 5, triangles.data(), 4)); }
};

TEST(IslandAbsorption, MovesSmallFacingIslandsOnly)
{
    struct Case {
        std::vector<std::uint8_t> classes;
        float areaLimit;
        std::int32_t limit;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {{0, 2, 0, 0}, 10.0f, 8, {0, 0, 0, 0}}, // a facing island of one joins +x
        {{0, 2, 0, 0}, 0.5f, 8, {0, 2, 0, 0}}, // its area 1 exceeds the limit
        {{0, 2, 2, 0}, 10.0f, 1, {0, 2, 2, 0}}, // two triangles beyond an island limit of 1
        {{0, 2, 2, 0}, 10.0f, 2, {0, 0, 0, 0}}, // within a limit of 2
        {{1, 2, 1, 1}, 10.0f, 8, {1, 2, 1, 1}}, // +y is not faced by an x normal
        {{2, 0, 0, 0}, 10.0f, 100, {0, 0, 0, 0}}, // the limit is at most 64: still moves
    };
    for (const Case& c : cases) {
        Fan fan;
        std::vector<std::uint8_t> classes = c.classes;
        ASSERT_EQ(S_OK, absorbIslands(c.areaLimit, c.limit, 4, fan.triangles.data(), fan.positions.data(), fan.twins,
                                      classes.data()));
        EXPECT_EQ(c.expected, classes) << c.areaLimit << " " << c.limit;
    }
}

} // namespace
} // namespace vm
