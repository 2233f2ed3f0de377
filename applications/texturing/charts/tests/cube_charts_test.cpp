#include "applications/texturing/charts/cube_charts.h"
#include "applications/texturing/charts/tests/chart_meshes.h"
#include "applications/texturing/charts/uv_overlap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace vm {
namespace {

using testing::ChartMesh;

struct Charts {
    Holder<IUvMap> map;
    ChartSet set;
};

HRESULT chartsOf(const ChartMesh& m, const ChartOptions& o, Charts& out)
{
    VM_RETURN_IF_FAILED(buildCubeProjectionCharts(out.map.put(), std::uint32_t(m.positions.size()), m.positions.data(),
                                                  std::uint32_t(m.triangles.size()), m.triangles.data(), o));
    return groupChartsByUvEdges(out.set, out.map.get());
}

double signedArea(const ChartSet& s, std::uint32_t t)
{
    const UvPoint a = s.uvs[s.triangles[t].index[0]], b = s.uvs[s.triangles[t].index[1]],
                  c = s.uvs[s.triangles[t].index[2]];
    return 0.5 * ((double(b.u) - a.u) * (double(c.v) - a.v) - (double(b.v) - a.v) * (double(c.u) - a.u));
}

// Every chart starts at (0, 0) and none is mirrored.
void expectChartsStartAtZeroUnmirrored(const ChartSet& s)
{
    for (std::uint32_t c = 0; c < s.chartCount; ++c) {
        float box[2][4];
        chartUvBox(s, c, box);
        EXPECT_EQ(0.0f, box[0][0]) << c;
        EXPECT_EQ(0.0f, box[0][1]) << c;
        const ChartRange r = s.charts[c];
        for (std::uint32_t i = 0; i < r.count; ++i)
            EXPECT_GT(signedArea(s, s.chartTriangles[r.first + i]), 0.0) << c;
    }
}

TEST(CubeCharts, ClassesFollowTheLargestNormalComponentFirstWinningTies)
{
    struct Case {
        Float4 b, c;
        int cls;
    };
    const Float4 a{0, 0, 0, 1};
    const Case cases[] = {
        {{0, 1, 0, 1}, {0, 0, 1, 1}, 0}, // n = +x
        {{0, 0, 1, 1}, {1, 0, 0, 1}, 1}, // +y
        {{1, 0, 0, 1}, {0, 1, 0, 1}, 2}, // +z
        {{0, 0, 1, 1}, {0, 1, 0, 1}, 3}, // -x
        {{1, 0, 0, 1}, {0, 0, 1, 1}, 4}, // -y
        {{0, 1, 0, 1}, {1, 0, 0, 1}, 5}, // -z
        {{0, 0, 1, 1}, {1, -1, 0, 1}, 0}, // n = (1, 1, 0): +x before +y
        {{1, -1, 0, 1}, {0, 1, -1, 1}, 0}, // n = (1, 1, 1)
        {{1, 0, 0, 1}, {0, -1, 1, 1}, 4}, // n = (0, -1, -1): -y before -z
        {{-1, 0, 1, 1}, {0, 1, 0, 1}, 3}, // n = (-1, 0, -1): -x before -z
        {{0, 0, 0, 1}, {1, 1, 1, 1}, 0}, // a collapsed triangle
    };
    for (const Case& c : cases) {
        const std::uint8_t cls = classifyTriangleNormal(a, c.b, c.c);
        EXPECT_EQ(c.cls, cls) << c.b.x << c.b.y << c.b.z;
        // The face projection keeps the winding of a triangle of its class.
        if (c.cls < 6 && !(c.b.x == 0 && c.b.y == 0 && c.b.z == 0)) {
            const SegmentGridPoint p = projectOnClassFace(cls, a), q = projectOnClassFace(cls, c.b),
                                   r = projectOnClassFace(cls, c.c);
            EXPECT_GE((q.u - p.u) * (r.v - p.v) - (q.v - p.v) * (r.u - p.u), 0.0f) << int(cls);
        }
    }
}

TEST(CubeCharts, ACubeGivesOneUnmirroredChartPerFace)
{
    Charts c;
    ASSERT_EQ(S_OK, chartsOf(testing::unitCube(), {10, 10, 0, 8}, c));
    ASSERT_EQ(6u, c.set.chartCount);
    EXPECT_EQ(24u, c.set.uvCount); // four UV points per face: the corners are cut apart
    for (std::uint32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(2u, c.set.charts[k].count);
        EXPECT_EQ(2 * k, c.set.chartTriangles[c.set.charts[k].first]);
    }
    expectChartsStartAtZeroUnmirrored(c.set);
}

TEST(CubeCharts, ChartsStayWithinTheirExtentAndFreeOfFolds)
{
    // Extent: a 4 x 4 grid of unit squares with charts of at most 2 x 2.
    Charts grid;
    ASSERT_EQ(S_OK, chartsOf(testing::flatGrid(4), {2, 2, 0, 8}, grid));
    EXPECT_GE(grid.set.chartCount, 4u);
    for (std::uint32_t k = 0; k < grid.set.chartCount; ++k) {
        float box[2][4];
        chartUvBox(grid.set, k, box);
        EXPECT_LE(box[1][0], 2.0f);
        EXPECT_LE(box[1][1], 2.0f);
    }
    expectChartsStartAtZeroUnmirrored(grid.set);

    // A triangle larger than the extent still makes a chart of its own.
    Charts large;
    ASSERT_EQ(S_OK, chartsOf(testing::flatGrid(1), {0.5f, 0.5f, 0, 8}, large));
    EXPECT_EQ(2u, large.set.chartCount);

    // Folds: one and a half turns of a ramp lie over themselves in the
    // +z projection, so one chart cannot hold them all, and no two
    // triangles of one chart overlap.
    Charts ramp;
    ASSERT_EQ(S_OK, chartsOf(testing::helicalRamp(1.5, 56, 0.3), {100, 100, 0, 8}, ramp));
    EXPECT_GE(ramp.set.chartCount, 2u);
    expectChartsStartAtZeroUnmirrored(ramp.set);
    for (std::uint32_t k = 0; k < ramp.set.chartCount; ++k) {
        const ChartRange r = ramp.set.charts[k];
        for (std::uint32_t i = 0; i < r.count; ++i)
            for (std::uint32_t j = i + 1; j < r.count; ++j) {
                const UvTriangle& a = ramp.set.triangles[ramp.set.chartTriangles[r.first + i]];
                const UvTriangle& b = ramp.set.triangles[ramp.set.chartTriangles[r.first + j]];
                const UvPoint pa[3] = {ramp.set.uvs[a.index[0]], ramp.set.uvs[a.index[1]], ramp.set.uvs[a.index[2]]};
                const UvPoint pb[3] = {ramp.set.uvs[b.index[0]], ramp.set.uvs[b.index[1]], ramp.set.uvs[b.index[2]]};
                EXPECT_FALSE(uvTrianglesOverlap(pa, pb)) << k << " " << i << " " << j;
            }
    }
}

TEST(CubeCharts, AClassOfCollapsedFirstEdgesStillSegments)
{
    // The cube and triangles whose first corners repeat: their class has a
    // mean first edge of 0, and the rest of the model must still unwrap.
    ChartMesh m = testing::unitCube();
    m.triangles.push_back({{0, 0, 1}});
    m.triangles.push_back({{7, 7, 7}});
    Charts c;
    ASSERT_EQ(S_OK, chartsOf(m, {10, 10, 0, 0}, c));
    EXPECT_EQ(14u, c.set.triangleCount);
    EXPECT_GE(c.set.chartCount, 7u);
    for (std::uint32_t t = 0; t < 14; ++t)
        for (std::uint32_t uv : c.set.triangles[t].index)
            EXPECT_LT(uv, c.set.uvCount);

    // A NaN corner makes the class's mean NaN: still no failure, no hang.
    ChartMesh nan = testing::unitCube();
    nan.positions.push_back({std::numeric_limits<float>::quiet_NaN(), 0, 0, 1});
    nan.triangles.push_back({{8, 8, 0}});
    Charts n;
    EXPECT_EQ(S_OK, chartsOf(nan, {10, 10, 0, 8}, n));
}

TEST(CubeCharts, RefusesBadOptionsAndIndices)
{
    const ChartMesh cube = testing::unitCube();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const ChartOptions& o :
         {ChartOptions{0, 1, 0, 8}, ChartOptions{1, -1, 0, 8}, ChartOptions{1, 1, -1, 8}, ChartOptions{nan, 1, 0, 8}}) {
        Charts c;
        EXPECT_EQ(E_INVALIDARG, chartsOf(cube, o, c));
    }
    ChartMesh bad = cube;
    bad.triangles.push_back({{0, 1, 8}});
    Charts c;
    EXPECT_EQ(E_INVALIDARG, chartsOf(bad, {1, 1, 0, 8}, c));
    // An empty mesh gives an empty map.
    Charts empty;
    ASSERT_EQ(S_OK, chartsOf(ChartMesh{}, {1, 1, 0, 8}, empty));
    EXPECT_EQ(0u, empty.set.chartCount);
    EXPECT_EQ(0u, empty.set.uvCount);
}

TEST(ChartSet, GroupsByUvEdgesAndServesChartOperations)
{
    // Two UV squares, one sharing an edge of two triangles and one with its
    // triangles touching only at a corner.
    Holder<IUvMap> map;
    ASSERT_EQ(S_OK, createUvMap(map.put(), 7, 4));
    UvPoint* p = nullptr;
    UvTriangle* t = nullptr;
    map->GetUvPoints(nullptr, &p);
    map->GetUvTriangles(nullptr, &t);
    const UvPoint points[7] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {3, 3}, {4, 3}, {4, 4}};
    const UvTriangle tris[4] = {{{4, 5, 6}}, {{0, 1, 2}}, {{6, 6, 6}}, {{0, 2, 3}}};
    std::copy(points, points + 7, p);
    std::copy(tris, tris + 4, t);
    ChartSet set;
    ASSERT_EQ(S_OK, groupChartsByUvEdges(set, map.get()));
    ASSERT_EQ(3u, set.chartCount);
    EXPECT_EQ(0u, set.chartTriangles[set.charts[0].first]);
    EXPECT_EQ(2u, set.charts[1].count);
    EXPECT_EQ(1u, set.chartTriangles[set.charts[1].first]);
    EXPECT_EQ(3u, set.chartTriangles[set.charts[1].first + 1]);
    EXPECT_EQ(2u, set.chartTriangles[set.charts[2].first]);

    GrowableArray<ChartBoundarySegment> edges;
    float box[2][4];
    ASSERT_EQ(S_OK, collectChartBoundaryEdges(set, 1, edges, box));
    EXPECT_EQ(4u, edges.size()); // the square's outline
    EXPECT_EQ(1.0f, box[1][0]);
    std::int32_t x, y, w, h;
    chartBoxWithMargin(set, 0, &x, &y, &w, &h);
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
    EXPECT_EQ(8, w);

    CountedBuffer<std::uint8_t> scratch;
    ASSERT_EQ(S_OK, scratch.reallocateFilled(1, 0));
    scaleChartUvs(set, 1, 2.0f, scratch);
    EXPECT_EQ(2.0f, p[2].u); // a point of both triangles, scaled once
    EXPECT_EQ(0, scratch[0]);

    Holder<ITwoArrayRecord> list;
    ASSERT_EQ(S_OK, makeChartList(set, list.put()));
    ChartSet again;
    ASSERT_EQ(S_OK, setChartSetFromCharts(again, map.get(), list.get()));
    EXPECT_EQ(3u, again.chartCount);
    EXPECT_EQ(3u, again.chartTriangles[again.charts[1].first + 1]);
}

} // namespace
} // namespace vm
