#include "applications/texturing/unwrap/legacy_chart_masks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

struct Charts {
    Holder<IUvMap> map;
    ChartSet set;
};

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

void addRectangle(std::vector<UvPoint>& points, std::vector<UvTriangle>& triangles, float x0, float y0, float x1,
                  float y1)
{
    const auto base = static_cast<std::uint32_t>(points.size());
    points.insert(points.end(), {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    triangles.push_back({{base, base + 1, base + 2}});
    triangles.push_back({{base, base + 2, base + 3}});
}

int setBits(const std::uint8_t* mask, std::uint64_t count)
{
    int n = 0;
    for (std::uint64_t k = 0; k < count; ++k)
        n += (mask[k >> 3] >> (k & 7)) & 1;
    return n;
}

// A rectangle covers the texels its span touches (its corners lie in the
// texels they round to, so that the end cells add nothing); grown by one texel along
// the axes and cut into tiles of the unit, its mask is the box of the grown
// texels (every tile set once the unit is above 1, the four corner tiles
// free for unit 1), and its origin the box's first texel.
TEST(LegacyChartMasks, RectanglesBecomeTheTilesOfTheirGrownTexels)
{
    struct Case {
        float x0, y0, x1, y1;
        std::uint32_t unit;
        std::uint32_t tilesWide, tilesHigh;
        int setTiles;
        float originX, originY;
    };
    const Case cases[] = {
        {2.5f, 1.25f, 5.25f, 2.25f, 2, 3, 2, 6, 1, 0},
        {2.5f, 1.25f, 5.25f, 2.25f, 1, 6, 4, 20, 1, 0},
        // A box of 9 + 1 grown texels in tiles of 4: three tiles.
        {1.5f, 1.5f, 8.25f, 2.25f, 4, 3, 1, 3, 0, 0},
        // A sliver one texel wide grows to three and sets every tile it
        // touches.
        {3.2f, 0.5f, 3.4f, 9.25f, 4, 1, 3, 3, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x0 * 1000 + c.unit);
        std::vector<UvPoint> points;
        std::vector<UvTriangle> triangles;
        addRectangle(points, triangles, c.x0, c.y0, c.x1, c.y1);
        Charts charts;
        makeCharts(charts, points, triangles);
        LegacyChartMasks masks;
        ASSERT_EQ(buildLegacyChartMasks(charts.set, c.unit, 64, masks), S_OK);
        ASSERT_EQ(masks.sizes.size(), 1u);
        EXPECT_EQ(masks.sizes[0].width, c.tilesWide);
        EXPECT_EQ(masks.sizes[0].height, c.tilesHigh);
        EXPECT_EQ(masks.origins[0].x, c.originX);
        EXPECT_EQ(masks.origins[0].y, c.originY);
        EXPECT_EQ(masks.setTiles, std::uint64_t(c.setTiles));
        EXPECT_EQ(setBits(masks.bits.data(), std::uint64_t{c.tilesWide} * c.tilesHigh), c.setTiles);
    }
}

TEST(LegacyChartMasks, AChartWithoutBoundaryGetsAFullMaskOfItsBox)
{
    // Two faces over the same three points: every UV edge has a twin.
    Charts charts;
    makeCharts(charts, {{1.5f, 1.5f}, {4.5f, 1.5f}, {1.5f, 4.5f}}, {{{0, 1, 2}}, {{0, 2, 1}}});
    ASSERT_EQ(charts.set.chartCount, 1u);
    LegacyChartMasks masks;
    ASSERT_EQ(buildLegacyChartMasks(charts.set, 4, 64, masks), S_OK);
    // The margin box is 10 texels a side from -2.
    EXPECT_EQ(masks.sizes[0].width, 3u);
    EXPECT_EQ(masks.sizes[0].height, 3u);
    EXPECT_EQ(masks.setTiles, 9u);
    EXPECT_EQ(masks.origins[0].x, -2.0f);
    EXPECT_EQ(masks.origins[0].y, -2.0f);
}

// Masks of several charts lie at their own offsets; a chart larger than
// the page is shrunk to fit with room to spare, the others keep their
// scale.
TEST(LegacyChartMasks, LargeChartsShrinkToThePageAndMasksKeepApart)
{
    std::vector<UvPoint> points;
    std::vector<UvTriangle> triangles;
    addRectangle(points, triangles, 0.5f, 0.5f, 100.5f, 20.5f);
    addRectangle(points, triangles, 200.5f, 0.5f, 203.25f, 3.25f);
    addRectangle(points, triangles, 300.25f, 0.25f, 301.75f, 6.75f);
    Charts charts;
    makeCharts(charts, points, triangles);
    ASSERT_EQ(charts.set.chartCount, 3u);
    LegacyChartMasks masks;
    const std::uint32_t unit = 2, tiles = 16; // a page of 32 texels
    ASSERT_EQ(buildLegacyChartMasks(charts.set, unit, tiles, masks), S_OK);
    float box[2][4];
    chartUvBox(charts.set, 0, box);
    EXPECT_NEAR(box[1][0] - box[0][0], 100.0f * 22.0f / 100.0f, 1e-3f);
    EXPECT_LE(masks.sizes[0].width, tiles);
    chartUvBox(charts.set, 1, box);
    EXPECT_EQ(box[1][0] - box[0][0], 2.75f);
    std::uint64_t total = 0;
    for (std::uint32_t c = 0; c < 3; ++c) {
        const LegacyChartSize& s = masks.sizes[c];
        const std::uint64_t end = c + 1 < 3 ? masks.sizes[c + 1].maskOffset : masks.bits.size();
        EXPECT_LE(s.maskOffset + std::uint64_t{s.width} * s.height / 8 + 1, end);
        total += setBits(masks.bits.data() + s.maskOffset, std::uint64_t{s.width} * s.height);
    }
    EXPECT_EQ(total, masks.setTiles);
    EXPECT_EQ(masks.sizes[1].width, 3u); // 3 + 2 grown texels in tiles of 2
}

} // namespace
} // namespace vm
