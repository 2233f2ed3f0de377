#include "applications/texturing/charts/chart_split.h"
#include "applications/texturing/charts/cube_charts.h"
#include "applications/texturing/charts/tests/chart_meshes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace vm {
namespace {

using testing::ChartMesh;

struct Split {
    Holder<IUvMap> cube;
    Holder<IUvMap> split;
    ChartSplitCounts counts;
};

HRESULT splitOf(const ChartMesh& m, const std::vector<VertexRecord>* records, const ChartSplitInput& in, ChartOptions o,
                Split& out)
{
    const auto nv = std::uint32_t(m.positions.size()), nt = std::uint32_t(m.triangles.size());
    VM_RETURN_IF_FAILED(buildCubeProjectionCharts(out.cube.put(), nv, m.positions.data(), nt, m.triangles.data(), o));
    return splitChartsByLabels(in, nv, m.positions.data(), records ? records->data() : nullptr, nt, m.triangles.data(),
                               out.cube.get(), out.split.put(), &out.counts);
}

std::vector<UvPoint> cornersOf(IUvMap* map, std::uint32_t t)
{
    UvPoint* p = nullptr;
    UvTriangle* tr = nullptr;
    map->GetUvPoints(nullptr, &p);
    map->GetUvTriangles(nullptr, &tr);
    return {p[tr[t].index[0]], p[tr[t].index[1]], p[tr[t].index[2]]};
}

TEST(ChartSplit, SeamsDuplicatePointsAndUnflaggedChartsKeepTheirUvs)
{
    // The cube: six cube charts stay six charts, each with its own points;
    // nothing is flagged and every UV is kept bit for bit.
    Split s;
    const ChartSplitInput in{{-1, -1, -1, 1}, {2, 2, 2, 1}, 1e30f, 3.0f};
    ASSERT_EQ(S_OK, splitOf(testing::unitCube(), nullptr, in, {10, 10, 0, 8}, s));
    EXPECT_EQ(6u, s.counts.chartCount);
    EXPECT_EQ(0u, s.counts.flaggedCharts);
    std::uint32_t n = 0;
    s.split->GetUvPoints(&n, nullptr);
    EXPECT_EQ(24u, n);
    for (std::uint32_t t = 0; t < 12; ++t) {
        const auto a = cornersOf(s.cube.get(), t), b = cornersOf(s.split.get(), t);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(UvPoint) * 3)) << t;
    }
}

TEST(ChartSplit, LongEdgesAndOutsideTrianglesFormShrunkChartsOfTheirOwn)
{
    // A 4 x 4 grid, one cube chart. The triangles of the last column get a
    // long edge by stretching x: flagged, split off and shrunk to 3.
    ChartMesh m = testing::flatGrid(4);
    for (Float4& p : m.positions)
        if (p.x == 4)
            p.x = 14;
    Split s;
    const ChartSplitInput longEdges{{-1, -1, -1, 1}, {20, 20, 1, 1}, 5.0f, 3.0f};
    ASSERT_EQ(S_OK, splitOf(m, nullptr, longEdges, {100, 100, 0, 8}, s));
    EXPECT_EQ(2u, s.counts.chartCount);
    EXPECT_EQ(1u, s.counts.flaggedCharts);
    UvPoint* p = nullptr;
    std::uint32_t n = 0;
    s.split->GetUvPoints(&n, &p);
    EXPECT_EQ(25u + 5u, n); // the seam column twice
    // The flagged triangles' box has its larger extent 3.
    float u0 = 1e9f, u1 = -1e9f, v0 = 1e9f, v1 = -1e9f;
    for (std::uint32_t t = 0; t < 32; ++t) {
        if ((t / 2) % 4 != 3)
            continue;
        for (const UvPoint& q : cornersOf(s.split.get(), t)) {
            u0 = std::min(u0, q.u), u1 = std::max(u1, q.u), v0 = std::min(v0, q.v), v1 = std::max(v1, q.v);
        }
    }
    EXPECT_FLOAT_EQ(3.0f, std::max(u1 - u0, v1 - v0));

    // The box rule: only triangles whose three corners lie outside the box
    // and are all shared (negative second field) are flagged.
    const ChartMesh grid = testing::flatGrid(4);
    std::vector<VertexRecord> records(grid.positions.size(), VertexRecord{0, 0xFFFFFFFFu, 0});
    records[24].tag1 = 0; // an owned corner (4, 4) keeps its two triangles
    const ChartSplitInput box{{-1, -1, -1, 1}, {2.5f, 10, 1, 1}, 1e30f, 2.0f};
    Split b;
    ASSERT_EQ(S_OK, splitOf(grid, &records, box, {100, 100, 0, 8}, b));
    // Outside x = 2.5 (shrunk by 0.1 %): the last column but its top
    // square; flagged triangles are shrunk, the others keep their UVs.
    EXPECT_EQ(2u, b.counts.chartCount);
    EXPECT_EQ(1u, b.counts.flaggedCharts);
    for (std::uint32_t t = 0; t < 32; ++t) {
        const bool flagged = (t / 2) % 4 == 3 && t / 2 != 15;
        const auto a = cornersOf(b.cube.get(), t), c = cornersOf(b.split.get(), t);
        EXPECT_EQ(!flagged, std::memcmp(a.data(), c.data(), sizeof(UvPoint) * 3) == 0) << t;
    }
}

TEST(ChartSplit, RefusesAMapOfAnotherTriangleCount)
{
    const ChartMesh cube = testing::unitCube();
    const ChartSplitInput in{{-1, -1, -1, 1}, {2, 2, 2, 1}, 1e30f, 3.0f};
    for (std::uint32_t triangles : {11u, 13u}) {
        Holder<IUvMap> map, out;
        ASSERT_EQ(S_OK, createUvMap(map.put(), 3, triangles));
        UvTriangle* t = nullptr;
        map->GetUvTriangles(nullptr, &t);
        for (std::uint32_t k = 0; k < triangles; ++k)
            t[k] = {{0, 1, 2}};
        EXPECT_EQ(E_UNEXPECTED, splitChartsByLabels(in, 8, cube.positions.data(), nullptr, 12, cube.triangles.data(),
                                                    map.get(), out.put()))
            << triangles;
        EXPECT_FALSE(out);
    }
    Holder<IUvMap> map;
    EXPECT_EQ(E_POINTER, splitChartsByLabels(in, 8, cube.positions.data(), nullptr, 12, cube.triangles.data(),
                                             map.get(), nullptr));
}

} // namespace
} // namespace vm
