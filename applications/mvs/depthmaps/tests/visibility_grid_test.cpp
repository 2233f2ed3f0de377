/*
 * Builds visibility grids over small synthetic tie-point scenes and checks what the cells hold.
 * Image 0 looks straight at the plane z = 10, so atPixel can put a tie point under a chosen pixel
 * and thereby decide which 64-pixel cells get triangles. The scene turns the points into an
 * observation source, buildVisibilityGrid triangulates them through the callback it is given, and
 * the tests read candidates and combinations back by cell. The ranking, overlap and triangulation
 * functions are also called directly on hand-made input.
 */
#include "applications/mvs/depthmaps/visibility_grid.h"

#include "applications/mvs/depthmaps/tests/view_selection_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

namespace vm {
namespace {

using testing::lookAtCamera;
using testing::orbit;
using testing::Point3;
using testing::TieScene;

constexpr double kDegree = 3.14159265358979323846 / 180.0;
const Point3 kTarget{0, 0, 10};

// Image 0 is 256 x 192 (4 x 3 cells) at the origin looking at the target
// with focal length 200.
MvsCamera gridImage() { return lookAtCamera(0, {0, 0, 0}, kTarget, 200, 256, 192); }

// The point of the plane z = 10 seen at pixel (u, v) of image 0.
Point3 atPixel(double u, double v) { return {(u - 128) * 10 / 200, (v - 96) * 10 / 200, 10}; }

// Scattered pixels inside [x0, x1] x [y0, y1], never four on a circle.
std::vector<std::pair<double, double>> scatter(double x0, double y0, double x1, double y1, int n)
{
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i < n; ++i) {
        // Fractional parts of multiples of two fixed steps spread the points and give the same set
        // on every run. For i = 0, a is 0.618 and b is 0.065, so the box 10..180 by 10..100 gets
        // its first pixel near (115.1, 15.8).
        const double a = std::fmod(0.6180339887 * (i + 1), 1.0);
        const double b = std::fmod(0.7548776662 * (i + 1) + 0.31, 1.0);
        out.push_back({x0 + a * (x1 - x0), y0 + b * (y1 - y0)});
    }
    return out;
}

// Releases the grid in its destructor, so a test that leaves early through a failed ASSERT still
// frees it.
struct Grid {
    VisibilityGrid grid;
    ~Grid() { releaseVisibilityGrid(grid); }
    // Cells are stored row by row: in a grid 4 wide, cell (3, 2) is entry 2 * 4 + 3 = 11. Neither
    // coordinate is range checked.
    const VisibilityCell& cell(int x, int y) const { return grid.cells[std::uint64_t(y) * grid.gridWidth + x]; }
};

TEST(VisibilityGrid, CellsScoreOnlyUsableOtherImagesOfTheirTriangles)
{
    std::vector<MvsCamera> cameras = {gridImage(),
                                      lookAtCamera(1, orbit(kTarget, 10, 15 * kDegree, 0.5), kTarget, 200, 256, 192),
                                      lookAtCamera(2, orbit(kTarget, 10, 15 * kDegree, 2.5), kTarget, 200, 256, 192, 0)};
    // The second pass keeps the same triangles but lets only image 0 observe the points, so cells
    // that have triangles must still end up without candidates.
    for (const bool shared : {true, false}) {
        TieScene scene;
        for (const auto& [u, v] : scatter(10, 10, 180, 100, 12))
            scene.add(atPixel(u, v), shared ? std::vector<std::uint32_t>{0, 1, 2} : std::vector<std::uint32_t>{0});
        Holder<IPointCameraLists> points = scene.source(3);
        Grid g;
        ASSERT_EQ(S_OK, buildVisibilityGrid(g.grid, 64, cameras[0], 3, cameras.data(), points.get(),
                                            testing::triangulateForTests));
        EXPECT_EQ(g.grid.gridWidth, 4);
        EXPECT_EQ(g.grid.gridHeight, 3);
        EXPECT_EQ(g.grid.imageIndex, 0);
        // The triangles lie in cells x 0..2, y 0..1; the rest has none.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const VisibilityCell& c = g.cell(x, y);
                if (!shared || x == 3 || y == 2) {
                    EXPECT_EQ(c.candidateCount, 0u) << x << "," << y;
                    EXPECT_EQ(c.combinations.count, 0) << x << "," << y;
                    continue;
                }
                // Image 2's usable byte is cleared: image 1 alone.
                ASSERT_EQ(c.candidateCount, 1u) << x << "," << y;
                EXPECT_EQ(c.candidates[0].image, 1u);
                EXPECT_GT(c.candidates[0].score, 0.0f);
                ASSERT_EQ(c.combinations.count, 1);
                // A lone candidate cannot form a pair, so the cell's one combination holds a
                // single image, has -1 in the next slot and carries the candidate's score
                // unchanged.
                const NeighbourCombination& only = c.combinations.entries[0];
                EXPECT_EQ(only.count, 1u);
                EXPECT_EQ(only.images[0], 1);
                EXPECT_EQ(only.images[1], -1);
                EXPECT_EQ(only.score, c.candidates[0].score);
            }
    }
}

// With 101 possible neighbours one must be dropped: the cell keeps 100 candidates, sorted by
// falling score, and 100 combinations.
TEST(VisibilityGrid, AHundredCandidatesKeepTheHundredBestPairs)
{
    // 101 other images at angles from 11 to 25 degrees: distinct weights.
    std::vector<MvsCamera> cameras = {gridImage()};
    for (std::uint32_t i = 1; i <= 101; ++i)
        cameras.push_back(lookAtCamera(i, orbit(kTarget, 10 + 0.01 * i, (11 + 0.14 * i) * kDegree, 0.37 * i), kTarget,
                                       200, 256, 192));
    std::vector<std::uint32_t> all(102);
    for (std::uint32_t i = 0; i < 102; ++i)
        all[i] = i;
    TieScene scene;
    // All three pixels lie below 64 in both directions, so the single triangle touches cell (0, 0)
    // alone and the far cell (3, 2) stays empty.
    scene.add(atPixel(10, 10), all);
    scene.add(atPixel(50, 15), all);
    scene.add(atPixel(20, 55), all);
    Holder<IPointCameraLists> points = scene.source(102);
    Grid g;
    ASSERT_EQ(S_OK, buildVisibilityGrid(g.grid, 64, cameras[0], 102, cameras.data(), points.get(),
                                        testing::triangulateForTests));
    const VisibilityCell& c = g.cell(0, 0);
    ASSERT_EQ(c.candidateCount, 100u);
    for (std::uint32_t i = 1; i < 100; ++i)
        EXPECT_GE(c.candidates[i - 1].score, c.candidates[i].score);
    // The pairs of the hundred candidates, best sums first.
    std::vector<float> sums;
    // The hundred candidates form 100 * 99 / 2 = 4950 pairs, of which the cell keeps the 100 with
    // the largest sums.
    for (std::uint32_t i = 0; i < 100; ++i)
        for (std::uint32_t j = i + 1; j < 100; ++j)
            sums.push_back(c.candidates[i].score + c.candidates[j].score);
    std::sort(sums.begin(), sums.end(), std::greater<float>());
    ASSERT_EQ(c.combinations.count, 100);
    for (int k = 0; k < 100; ++k) {
        const NeighbourCombination& e = c.combinations.entries[k];
        EXPECT_EQ(e.count, 2u);
        // The images of a pair are stored by rising index, whichever of them scores higher.
        EXPECT_LT(e.images[0], e.images[1]);
        EXPECT_FLOAT_EQ(e.score, sums[std::size_t(k)]) << k;
    }
    // A cell without triangles.
    EXPECT_EQ(g.cell(3, 2).candidateCount, 0u);
}

TEST(VisibilityGrid, KeysPutFewerImagesFirstThenHigherScores)
{
    VisibilityGrid g;
    g.cameraCount = 8;
    ASSERT_EQ(S_OK, prepareGridScratch(g));
    g.combinations[0] = {{1, 2, -1, -1}, 2, 3.0f};
    g.combinations[1] = {{4, -1, -1, -1}, 1, 1.0f};
    g.combinations[2] = {{1, 5, -1, -1}, 2, 5.0f};
    g.combinations[3] = {{1, 2, 3, -1}, 3, 9.0f};
    // The returned value is the highest score of the four entries, 9.0, although its three-image
    // combination ranks last.
    EXPECT_EQ(rankCombinations(g, 4), 9.0f);
    CellNeighbourList list;
    takeBestCombinations(g, 4, list);
    ASSERT_EQ(list.count, 4);
    // The single image comes first despite the lowest score, then the two pairs by falling score,
    // then the triple.
    const float scores[4] = {1.0f, 5.0f, 3.0f, 9.0f};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(list.entries[k].score, scores[k]) << k;
    releaseVisibilityGrid(g);
}

TEST(VisibilityGrid, TriangleOverlapIgnoresTouching)
{
    // Three corners only: the half of a 64-pixel cell on one side of the diagonal from (0, 0) to
    // (64, 64).
    const float square[3][2] = {{0, 0}, {64, 0}, {64, 64}};
    const struct {
        float t[3][2];
        bool overlaps;
    } cases[] = {
        {{{10, 1}, {20, 1}, {20, 5}}, true},        // inside
        {{{-10, -10}, {100, -10}, {100, 100}}, true}, // contains it
        {{{0, 0}, {64, 64}, {0, 64}}, false},       // shares the diagonal only
        {{{64, 0}, {80, 0}, {80, 10}}, false},      // touches a corner
        {{{70, 0}, {80, 0}, {80, 10}}, false},      // apart
        {{{30, -5}, {40, -5}, {35, 5}}, true},      // crosses an edge
        {{{1, 1}, {2, 2}, {3, 3}}, false},          // no area
    };
    for (const auto& c : cases) {
        // Each case runs with the arguments in both orders, because overlap must not depend on
        // which triangle comes first.
        EXPECT_EQ(trianglesOverlap(c.t, square), c.overlaps) << c.t[0][0] << "," << c.t[0][1];
        EXPECT_EQ(trianglesOverlap(square, c.t), c.overlaps) << c.t[0][0] << "," << c.t[0][1];
    }
}

TEST(VisibilityGrid, AnImageWithoutObservationsFails)
{
    std::vector<MvsCamera> cameras = {gridImage(),
                                      lookAtCamera(1, orbit(kTarget, 10, 15 * kDegree, 0.5), kTarget, 200, 256, 192)};
    TieScene scene;
    scene.add(atPixel(10, 10), {1});
    Holder<IPointCameraLists> points = scene.source(2, true);
    Grid g;
    EXPECT_EQ(E_FAIL, buildVisibilityGrid(g.grid, 64, cameras[0], 2, cameras.data(), points.get(),
                                          testing::triangulateForTests));
    // The same scene with a null triangulation callback gives E_INVALIDARG rather than E_FAIL, so
    // the argument check wins over the missing observations.
    EXPECT_EQ(E_INVALIDARG, buildVisibilityGrid(g.grid, 64, cameras[0], 2, cameras.data(), points.get(), nullptr));
}


// Brings a triangle list into a form that can be compared: corners 7, 2, 5 become 2, 5, 7, and the
// triangles are then sorted too, as std::set_difference requires. The winding is lost.
std::vector<std::array<std::int32_t, 3>> sortedTriangles(const GrowableArray<VertexTriangle>& triangles)
{
    std::vector<std::array<std::int32_t, 3>> out;
    for (const VertexTriangle& t : triangles) {
        std::array<std::int32_t, 3> c{t.corners[0]->index, t.corners[1]->index, t.corners[2]->index};
        std::sort(c.begin(), c.end());
        out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    return out;
}


TEST(VisibilityGrid, PlanarTriangulationGivesTheEmptyCircleTriangles)
{
    std::vector<DepthVertex> vertices(40);
    for (std::int32_t i = 0; i < 40; ++i) {
        vertices[i] = {};
        vertices[i].u = float(std::fmod(0.6180339887 * (i + 1), 1.0) * 300.0);
        vertices[i].v = float(std::fmod(0.7548776662 * (i + 1) + 0.31, 1.0) * 200.0);
        // Depth is tied to the index, 5 for vertex 0 and 44 for vertex 39, so a corner whose two
        // fields disagree shows up below.
        vertices[i].depth = 5.0f + float(i);
        vertices[i].index = i;
    }
    std::vector<DepthVertex> copy = vertices;
    GrowableArray<VertexTriangle> planar, reference;
    ASSERT_EQ(S_OK, triangulateDepthVertices(vertices.data(), 40, planar));
    ASSERT_EQ(S_OK, testing::triangulateForTests(copy.data(), 40, reference));
    // No corner is an artificial vertex, and each points at the caller's record.
    for (const VertexTriangle& t : planar)
        for (const DepthVertex* c : t.corners) {
            ASSERT_GE(c, vertices.data());
            ASSERT_LT(c, vertices.data() + 40);
            EXPECT_EQ(c->depth, 5.0f + float(c->index));
        }
    const auto expected = sortedTriangles(reference), got = sortedTriangles(planar);
    std::vector<std::array<std::int32_t, 3>> missing, extra;
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    // Every triangle is an empty-circle triangle of the input; only thin
    // ones along the hull may be lost to the enclosing vertices.
    EXPECT_TRUE(extra.empty());
    // Integer division: 65 reference triangles would allow 6 to be missing.
    EXPECT_LE(missing.size(), expected.size() / 10);

    // Fewer than three vertices or none with area: no triangles.
    GrowableArray<VertexTriangle> none;
    // S_FALSE counts as success, so a caller that only tests FAILED must also look at the triangle
    // count.
    EXPECT_EQ(S_FALSE, triangulateDepthVertices(vertices.data(), 2, none));
    std::vector<DepthVertex> line(5);
    for (std::int32_t i = 0; i < 5; ++i) {
        line[i] = {};
        line[i].u = 10.0f * float(i);
        line[i].v = 7.0f;
        line[i].index = i;
    }
    EXPECT_EQ(S_FALSE, triangulateDepthVertices(line.data(), 5, none));
    EXPECT_EQ(0u, none.size());
}

} // namespace
} // namespace vm
