/*
 * Checks how charts are turned into grids of cells and packed: chart sizes in cells, boundary
 * segments, the filling of triangles, the marking of segment ends, and the final placement on
 * pages. Small UV maps are built by hand and grouped into charts by makeCharts, then sized by
 * sizeChartsToCells and, in the packing tests, placed by placeChartsOnPages. Sizing must come
 * before placement, since it rewrites the UVs into cell units and fills the masks that the packer
 * reads. The packing test judges the result independently, by rasterising the placed triangles and
 * looking for texels claimed by two charts.
 */
#include "applications/texturing/unwrap/chart_cell_masks.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace vm {
namespace {

struct Charts {
    Holder<IUvMap> map;
    ChartSet set;
};

// Fills an out parameter because ASSERT_EQ can only be used in a function returning void. A failed
// assertion leaves this helper but not the calling test. The map is held beside the set, so both
// live equally long.
void makeCharts(Charts& out, const std::vector<UvPoint>& points, const std::vector<UvTriangle>& triangles)
{
    ASSERT_EQ(createUvMap(out.map.put(), points.size(), triangles.size()), S_OK);
    UvPoint* p = nullptr;
    UvTriangle* t = nullptr;
    out.map->GetUvPoints(nullptr, &p);
    out.map->GetUvTriangles(nullptr, &t);
    std::copy(points.begin(), points.end(), p);
    std::copy(triangles.begin(), triangles.end(), t);
    ASSERT_EQ(groupChartsByUvEdges(out.set, out.map.get()), S_OK);
}

// A rectangle of two triangles, w x h texels, with its own points.
void addRectangle(std::vector<UvPoint>& points, std::vector<UvTriangle>& triangles, float x, float y, float w, float h)
{
    // Indices start after the points already present, so rectangles share no points and each
    // becomes a chart of its own.
    const auto base = static_cast<std::uint32_t>(points.size());
    points.insert(points.end(), {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
    triangles.push_back({{base, base + 1, base + 2}});
    triangles.push_back({{base, base + 2, base + 3}});
}

ChartCellLayout layoutOf(std::uint32_t side, std::int32_t gutter)
{
    ChartCellLayout layout{};
    // EXPECT rather than ASSERT, because this function returns a value; after a failure the caller
    // goes on with whatever the layout holds.
    EXPECT_EQ(makeChartCellLayout(side, gutter, &layout), S_OK);
    return layout;
}

std::set<std::pair<int, int>> maskCells(const ChartCellRecord& r)
{
    std::set<std::pair<int, int>> cells;
    for (int row = 0; row < r.heightCells; ++row)
        for (int c = 0; c < r.widthCells; ++c) {
            // Bits run row by row with no padding between rows, 64 to a word. In a mask 33 cells
            // wide, column 2 of row 3 is bit 3 x 33 + 2 = 101, which is bit 37 of word 1.
            const std::uint64_t k = std::uint64_t(row) * r.widthCells + c;
            if ((r.bits[k >> 6] >> (k & 63)) & 1u)
                cells.insert({c, row});
        }
    return cells;
}

TEST(ChartCellMasks, ChartsAreSizedToCellsWithTheGutterInside)
{
    struct Case {
        std::uint32_t side;
        std::int32_t gutter;
        float w, h;
        std::uint16_t cellsU, cellsV;
    };
    // Cells are 2 x gutter + 4 texels wide and hold the chart plus a gutter on both sides. In the
    // second case 5000 x 100 shrinks to 4090 x 81.8; adding 4 and dividing by 8 gives 511.75 and
    // 10.7, so 512 x 11. In the fourth, 126 / 4 = 31.5 gives 32.
    const Case cases[] = {
        {8192, 2, 12.0f, 12.0f, 2, 2}, // ceil(16 / 8)
        {8192, 2, 5000.0f, 100.0f, 512, 11}, // scaled by 4090 / 5000 first
        {8192, 2, 0.0f, 3.0f, 1, 1}, // zero width becomes 0.1
        {256, 0, 4.0f, 200.0f, 1, 32}, // M = 126: scaled by 126 / 200
        {64, 3, 1.0f, 1.0f, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.w);
        std::vector<UvPoint> points;
        std::vector<UvTriangle> triangles;
        addRectangle(points, triangles, 3.0f, 5.0f, k.w, k.h);
        Charts charts;
        makeCharts(charts, points, triangles);
        ASSERT_EQ(charts.set.chartCount, 1u);
        ChartCellMasks masks;
        ASSERT_EQ(sizeChartsToCells(charts.set, layoutOf(k.side, k.gutter), masks), S_OK);
        const ChartCellRecord& r = masks.records[0];
        EXPECT_EQ(r.widthCells, k.cellsU);
        EXPECT_EQ(r.heightCells, k.cellsV);
        const float B = 2.0f * k.gutter + 4.0f;
        // Texels per cell unit, chosen so that all cells together span the chart's room without
        // its gutters. For 2 cells of 8 texels and gutter 2 the scale is 8 - 4 / 2 = 6, and 2 x 6
        // = 12 texels.
        EXPECT_FLOAT_EQ(r.scaleX, B - 2.0f * k.gutter / k.cellsU);
        EXPECT_FLOAT_EQ(r.scaleY, B - 2.0f * k.gutter / k.cellsV);
        // UVs are now in cell units. The upper bound is strict, so rounding any of them down gives
        // a valid column or row.
        for (std::uint32_t i = 0; i < charts.set.uvCount; ++i) {
            EXPECT_GE(charts.set.uvs[i].u, 0.0f);
            EXPECT_LT(charts.set.uvs[i].u, float(k.cellsU));
            EXPECT_GE(charts.set.uvs[i].v, 0.0f);
            EXPECT_LT(charts.set.uvs[i].v, float(k.cellsV));
        }
        // A full rectangle covers its whole cell rectangle.
        EXPECT_EQ(r.cellCount, k.cellsU * k.cellsV);
    }
}

TEST(ChartCellMasks, BoundarySegmentsOfOpenAndNonManifoldCharts)
{
    std::vector<UvPoint> points = {{0, 0}, {10, 0}, {0, 10}};
    std::vector<UvTriangle> triangles = {{{0, 1, 2}}};
    addRectangle(points, triangles, 20, 0, 10, 10);
    Charts charts;
    makeCharts(charts, points, triangles);
    ASSERT_EQ(charts.set.chartCount, 2u);
    ChartBoundarySegment segments[6];
    // A lone triangle has three border edges. The rectangle has four, not six, because its two
    // triangles share the diagonal.
    EXPECT_EQ(collectChartBoundarySegments(charts.set, 0, 6, segments), 3u);
    EXPECT_EQ(segments[0].halfEdge, 0u);
    EXPECT_EQ(collectChartBoundarySegments(charts.set, 1, 6, segments), 4u);
    // Since the full count comes back even when the buffer is too small, a caller can tell that
    // segments were left out.
    EXPECT_EQ(collectChartBoundarySegments(charts.set, 1, 2, segments), 4u); // counted past the capacity
}

// A strip of slivers, each far thinner than a cell, whose adjacency marks
// every half-edge as a border (as non-manifold input does): the mask
// needs all of them.
TEST(ChartCellMasks, MasksOfNonManifoldChartsKeepEveryBorderEdge)
{
    std::vector<UvPoint> points;
    std::vector<UvTriangle> triangles;
    // A wide square first, then eight slivers along a diagonal far from it.
    addRectangle(points, triangles, 0, 0, 16, 16);
    for (std::uint32_t k = 0; k < 8; ++k) {
        const auto b = static_cast<std::uint32_t>(points.size());
        const float x = 20.0f + 30.0f * float(k);
        // Each sliver is 30 texels long and at most 0.01 high, so it passes between nearly all
        // cell centres and filling by centres alone would miss it. Each starts where the previous
        // one ends, but with points of its own.
        points.insert(points.end(), {{x, x}, {x + 30.0f, x + 30.0f}, {x + 30.0f, x + 30.01f}});
        triangles.push_back({{b, b + 1, b + 2}});
    }
    Charts charts;
    makeCharts(charts, points, triangles);
    // Join everything into one chart and cut every adjacency.
    ChartSet& set = charts.set;
    // The set is edited by hand before sizing: one range over all triangles, listed in order. With
    // every twin cut below, the 10 triangles yield 30 border edges.
    set.chartCount = 1;
    set.charts[0] = {0, set.triangleCount};
    for (std::uint32_t t = 0; t < set.triangleCount; ++t)
        set.chartTriangles[t] = t;
    for (auto& record : set.twins.records)
        record.twin = -1;
    ChartCellMasks masks;
    ASSERT_EQ(sizeChartsToCells(set, layoutOf(4096, 2), masks), S_OK);
    const ChartCellRecord& r = masks.records[0];
    // The chart spans 260 texels: 33 cells; the diagonal passes every
    // diagonal cell and the square fills the top-left 2 x 2.
    ASSERT_EQ(r.widthCells, 33);
    const auto cells = maskCells(r);
    // A cell unit is 8 - 4 / 33 = 7.88 texels here, so the diagonal, starting at texel 20, enters
    // midway through cell 2. Cell 3 is the first it crosses from corner to corner; the last cell
    // is left out as well.
    for (int c = 3; c < 32; ++c)
        EXPECT_TRUE(cells.count({c, c})) << c;
}

TEST(ChartCellMasks, FillSetsCellsWhoseCentresLieInsideForEitherWinding)
{
    struct Case {
        float x0, y0, x1, y1; // an axis-aligned square of two triangles
        std::set<std::pair<int, int>> cells;
    };
    // Centres lie at half units. In the second case the centre 1.5 falls on the right and bottom
    // edges, which do not count, so only one cell is set. In the last, columns stop at 1.0 and
    // leave column 0, while row 2 counts because its centre 2.5 lies on the top edge.
    const Case cases[] = {
        {0.0f, 0.0f, 2.0f, 2.0f, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {0.5f, 0.5f, 1.5f, 1.5f, {{0, 0}}}, // centres on the top and left edges count
        {0.6f, 0.6f, 1.4f, 1.4f, {}},
        {-3.0f, 2.5f, 1.0f, 9.0f, {{0, 2}, {0, 3}}}, // clipped to the grid
    };
    for (const Case& k : cases)
        for (bool flipped : {false, true}) {
            std::vector<UvPoint> points = {{k.x0, k.y0}, {k.x1, k.y0}, {k.x1, k.y1}, {k.x0, k.y1}};
            std::vector<UvTriangle> triangles = {{{0, 1, 2}}, {{0, 2, 3}}};
            // The same square with the index order reversed, so both triangles have the opposite
            // sign of area and must still fill the same cells.
            if (flipped)
                triangles = {{{0, 2, 1}}, {{0, 3, 2}}};
            Charts charts;
            makeCharts(charts, points, triangles);
            std::vector<float> grid(4 * 4, 0.0f);
            // With unit scale and zero origin the UVs are already cell coordinates.
            const float scale[2] = {1.0f, 1.0f}, origin[2] = {0.0f, 0.0f};
            const std::uint32_t list[2] = {0, 1};
            fillChartTriangles(scale, origin, 2, list, charts.set, 4, 4, grid.data());
            // The rounding mode belongs to the whole thread, so a fill that left it changed would
            // alter the caller's later arithmetic.
            EXPECT_EQ(std::fegetround(), FE_TONEAREST);
            std::set<std::pair<int, int>> cells;
            for (int i = 0; i < 16; ++i)
                if (grid[i] > 0.0f)
                    cells.insert({i % 4, i / 4});
            EXPECT_EQ(cells, k.cells) << k.x0 << " " << flipped;
        }
}

TEST(ChartCellMasks, EndCellsAreClampedAndLayoutsChecked)
{
    // The first end rounds down to column -5, clamped to 0, and row 1; the second to column 2 and
    // row 99, clamped to 2. The count of 2 below shows that cells between the ends are not marked.
    const ChartBoundarySegment segments[1] = {{{-5.0f, 1.4f, 1, 1}, {2.6f, 99.0f, 1, 1}, 0}};
    std::vector<float> grid(3 * 3, 0.0f);
    const float origin[2] = {0.0f, 0.0f};
    markSegmentEndCells(origin, 1, segments, 3, 3, grid.data());
    EXPECT_EQ(grid[1 * 3 + 0], 1.0f);
    EXPECT_EQ(grid[2 * 3 + 2], 1.0f);
    EXPECT_EQ(std::count(grid.begin(), grid.end(), 1.0f), 2);

    ChartCellLayout layout{};
    // With gutter 2 a cell takes 8 texels, so a side of 7 has no room for even one.
    EXPECT_EQ(makeChartCellLayout(7, 2, &layout), E_INVALIDARG);
    EXPECT_EQ(makeChartCellLayout(64, -1, &layout), E_INVALIDARG);
    ASSERT_EQ(makeChartCellLayout(8192, 2, &layout), S_OK);
    EXPECT_EQ(layout.cellSize, 8u);
    EXPECT_EQ(layout.cellsPerSide, 1024u);
}

// Exact orientation of c against the segment a b.
double orient(double ax, double ay, double bx, double by, double cx, double cy)
{
    // Twice the signed area of the triangle: (0, 0), (1, 0), (0, 1) gives 1, and swapping two
    // points gives -1.
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Whether the triangle and the open texel square [i, i + 1) x [j, j + 1)
// overlap (separating axes: the box's and the triangle's edges).
bool triangleTouchesTexel(const double x[3], const double y[3], int i, int j)
{
    // Equality counts as apart, so a triangle ending exactly at x = 3 does not touch texel 3.
    if (std::max({x[0], x[1], x[2]}) <= i || std::min({x[0], x[1], x[2]}) >= i + 1 ||
        std::max({y[0], y[1], y[2]}) <= j || std::min({y[0], y[1], y[2]}) >= j + 1)
        return false;
    // Turns either winding into the positive one, so that inside is the positive side of each
    // edge.
    const double s = orient(x[0], y[0], x[1], y[1], x[2], y[2]) >= 0 ? 1.0 : -1.0;
    for (int e = 0; e < 3; ++e) {
        const int f = (e + 1) % 3;
        bool anyInside = false;
        for (int corner = 0; corner < 4; ++corner) {
            // The low bit of corner picks the left or right side, the next bit the upper or lower
            // row.
            const double cx = i + (corner & 1), cy = j + (corner >> 1);
            anyInside |= s * orient(x[e], y[e], x[f], y[f], cx, cy) > 0;
        }
        // All four corners on or beyond one edge means that edge separates the square from the
        // triangle.
        if (!anyInside)
            return false;
    }
    return true;
}

// One random layout. square is the side of a grid square in texels and walk the number of distinct
// squares per chart; walk must not exceed 100, the size of the grid the walk is confined to, or
// the growth loop would never end.
struct PackCase {
    unsigned seed;
    int side;
    int charts;
    float square;
    int walk;
};

// Charts of squares grown by random walks (notches, holes and arms that
// interlock when packed), every third one small, packed and placed; then
// every chart's triangles, shrunk by 1e-3 texel, are rasterised
// conservatively on their pages. Answers the texels two charts share.
int packAndCountSharedTexels(const PackCase& k)
{
    std::mt19937 rng(k.seed);
    std::vector<UvPoint> points;
    std::vector<UvTriangle> triangles;
    for (int chart = 0; chart < k.charts; ++chart) {
        // Charts 0, 3, 6 and so on use squares of 4.5 texels, smaller than the 8-texel cell.
        const float square = chart % 3 == 0 ? 4.5f : k.square;
        std::set<std::pair<int, int>> cells = {{0, 0}};
        std::pair<int, int> at = {0, 0};
        std::uniform_int_distribution<int> step(0, 3);
        while (int(cells.size()) < k.walk) {
            const int d = step(rng);
            // Each step moves to a side neighbour or, at the border, stays put, so the squares are
            // always joined edge to edge.
            at.first = std::clamp(at.first + (d == 0) - (d == 1), 0, 9);
            at.second = std::clamp(at.second + (d == 2) - (d == 3), 0, 9);
            cells.insert(at);
        }
        // Neighbouring squares reuse their common corners through this table; without shared
        // points they would not be grouped into one chart. It is new for each chart, which keeps
        // charts apart.
        std::map<std::pair<int, int>, std::uint32_t> corner;
        auto index = [&](int cx, int cy) {
            // The next free index is offered for the corner and ignored if the corner already has
            // one.
            auto [it, added] = corner.insert({{cx, cy}, std::uint32_t(points.size())});
            if (added)
                points.push_back({1000.0f * chart + square * cx, square * cy});
            return it->second;
        };
        for (auto [cx, cy] : cells) {
            const std::uint32_t a = index(cx, cy), b = index(cx + 1, cy), c = index(cx + 1, cy + 1),
                                d = index(cx, cy + 1);
            triangles.push_back({{a, b, c}});
            triangles.push_back({{a, c, d}});
        }
    }
    Charts charts;
    makeCharts(charts, points, triangles);
    ChartSet& set = charts.set;
    EXPECT_EQ(set.chartCount, std::uint32_t(k.charts));

    const ChartCellLayout layout = layoutOf(std::uint32_t(k.side), 2);
    ChartCellMasks masks;
    EXPECT_EQ(sizeChartsToCells(set, layout, masks), S_OK);
    Holder<IChartPagePacker> packer;
    EXPECT_EQ(createChartPagePacker(packer.put(), layout.cellsPerSide), S_OK);
    EXPECT_EQ(placeChartsOnPages(set, layout, masks, packer.get(), nullptr), S_OK);

    const int side = k.side;
    // Remembers the first chart to claim each texel of each page. The page is part of the key
    // because equal texel positions on two pages are no conflict.
    std::map<std::tuple<int, int, int>, std::uint32_t> owner;
    int shared = 0;
    for (std::uint32_t chart = 0; chart < set.chartCount; ++chart) {
        const ChartRange r = set.charts[chart];
        const int page = masks.placements[chart].page;
        double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
        // Inside this loop k is a position in the chart's triangle list and hides the case of the
        // same name.
        for (std::uint32_t k = 0; k < r.count; ++k) {
            const UvTriangle& t = set.triangles[set.chartTriangles[r.first + k]];
            double x[3], y[3];
            for (int c = 0; c < 3; ++c) {
                const UvPoint p = set.uvs[t.index[c]];
                EXPECT_TRUE(p.u >= 0.0f && p.u < 1.0f && p.v >= 0.0f && p.v < 1.0f) << p.u << " " << p.v;
                x[c] = double(p.u) * side;
                // v grows upward while page rows count from the top: v = 0.25 on a side of 512 is
                // row 384.
                y[c] = (1.0 - double(p.v)) * side;
                // The box is taken before the shrinking, so the gutter check below sees the true
                // corners.
                lo[0] = std::min(lo[0], x[c]), hi[0] = std::max(hi[0], x[c]);
                lo[1] = std::min(lo[1], y[c]), hi[1] = std::max(hi[1], y[c]);
            }
            // Shrunk by 1e-3 texel toward the centre.
            const double mx = (x[0] + x[1] + x[2]) / 3, my = (y[0] + y[1] + y[2]) / 3;
            // An edge lying exactly on a texel border may land just across it through float
            // rounding. Near u = 1 one float step is about 6e-5 texel on a 1024 side, well below
            // the 1e-3 taken off. The d test avoids dividing by zero for a corner at the centre.
            for (int c = 0; c < 3; ++c) {
                const double d = std::hypot(x[c] - mx, y[c] - my);
                if (d > 0)
                    x[c] -= 1e-3 * (x[c] - mx) / d, y[c] -= 1e-3 * (y[c] - my) / d;
            }
            for (int j = int(std::floor(std::min({y[0], y[1], y[2]}))); j <= int(std::max({y[0], y[1], y[2]})); ++j)
                for (int i = int(std::floor(std::min({x[0], x[1], x[2]}))); i <= int(std::max({x[0], x[1], x[2]})); ++i)
                    if (triangleTouchesTexel(x, y, i, j)) {
                        auto [it, added] = owner.insert({{page, i, j}, chart});
                        // Counts triangle hits, so a shared texel covered by two triangles of the
                        // later chart adds twice; the test relies only on zero meaning none.
                        shared += !added && it->second != chart;
                    }
        }
        // The gutter: the chart starts g after a cell corner and stays
        // inside U x B - 2g texels.
        const ChartCellRecord& cell = masks.records[chart];
        const double B = layout.cellSize, g = layout.gutter;
        for (int a = 0; a < 2; ++a) {
            // A chart two cells wide at cell 3, with 8-texel cells and gutter 2, starts at 26 and
            // may reach 38, two texels short of the cell border at 40.
            const double start = (a == 0 ? masks.placements[chart].x : masks.placements[chart].y) * B + g;
            EXPECT_GE(lo[a], start - 1e-3);
            EXPECT_LE(hi[a] - start, (a == 0 ? cell.widthCells : cell.heightCells) * B - 2 * g + 1e-3);
        }
    }
    // Makes sure each case fills more than one page, so that moving on to a new page is exercised
    // too.
    EXPECT_GT(packer->GetPageCount(), 1u);
    return shared;
}

TEST(ChartCellMasks, PackedChartsWithNotchesNeverShareTexels)
{
    // The third layout interlocks charts so that masks taken from the
    // unplaced chart let them share texels.
    const PackCase cases[] = {{5, 512, 40, 20.0f, 24}, {2, 512, 60, 13.0f, 40}, {13, 1024, 40, 30.0f, 30}};
    for (const PackCase& k : cases) {
        SCOPED_TRACE(k.seed);
        EXPECT_EQ(packAndCountSharedTexels(k), 0);
    }
}

TEST(ChartCellMasks, TheTopTexelRowEndsJustBelowOne)
{
    std::vector<UvPoint> points;
    std::vector<UvTriangle> triangles;
    addRectangle(points, triangles, 0, 0, 3, 3);
    Charts charts;
    makeCharts(charts, points, triangles);
    // Gutter 0 gives cells of 4 texels, 16 to a side, so the 3 x 3 chart takes a single cell.
    const ChartCellLayout layout = layoutOf(64, 0);
    ChartCellMasks masks;
    ASSERT_EQ(sizeChartsToCells(charts.set, layout, masks), S_OK);
    Holder<IChartPagePacker> packer;
    ASSERT_EQ(createChartPagePacker(packer.put(), layout.cellsPerSide), S_OK);
    ASSERT_EQ(placeChartsOnPages(charts.set, layout, masks, packer.get(), nullptr), S_OK);
    // Small charts go to the bottom right: the chart's v = 0 row is the
    // page's bottom cell row.
    float top = 0.0f;
    for (std::uint32_t i = 0; i < charts.set.uvCount; ++i)
        top = std::max(top, charts.set.uvs[i].v);
    EXPECT_LT(top, 1.0f);
    // Cell 15 is the last of 16, counted from the left and from the top.
    EXPECT_EQ(masks.placements[0].x, 15u);
    EXPECT_EQ(masks.placements[0].y, 15u);
    // The first point lies at the upper edge of cell row 15, texel row 60, so v is 0.0625 less
    // 1e-7. EXPECT_FLOAT_EQ allows four float steps, under 2e-8 at this size, so dropping the 1e-7
    // would fail here.
    EXPECT_FLOAT_EQ(charts.set.uvs[charts.set.triangles[0].index[0]].v, 1.0f - 60.0f / 64.0f - 1e-7f);
}

} // namespace
} // namespace vm
