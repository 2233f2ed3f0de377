#include "applications/texturing/unwrap/legacy_unwrap.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(LegacyUnwrapLayout, TilesAreWholeOnThePage)
{
    struct Case {
        std::uint32_t side;
        std::int32_t gutter;
        std::uint32_t tileSize, tilesPerSide, unit;
        float uvFactor, placementScale;
    };
    const Case cases[] = {
        {8192, 2, 4, 2048, 2, 0.5f, 2.0f},
        {256, 0, 1, 256, 1, 1.0f, 1.0f},
        {256, 1, 2, 128, 2, 1.0f, 1.0f},
        {256, 3, 6, 42, 2, 1.0f / 3.0f, 3.0f},
        // 1001 = 250 x 4 + 1: the last, partial tile is left out.
        {1001, 2, 4, 250, 2, 0.5f, 2.0f},
        {1001, 4, 8, 125, 2, 0.25f, 4.0f},
        {5, 2, 4, 1, 2, 0.5f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side * 100 + c.gutter);
        LegacyTileLayout layout{};
        ASSERT_EQ(makeLegacyTileLayout(c.side, c.gutter, &layout), S_OK);
        EXPECT_EQ(layout.tileSize, c.tileSize);
        EXPECT_EQ(layout.tilesPerSide, c.tilesPerSide);
        EXPECT_LE(layout.tilesPerSide * layout.tileSize, c.side);
        EXPECT_EQ(layout.unit, c.unit);
        EXPECT_EQ(layout.uvFactor, c.uvFactor);
        EXPECT_EQ(layout.placementScale, c.placementScale);
    }
    LegacyTileLayout layout{};
    EXPECT_EQ(makeLegacyTileLayout(4, 2, &layout), E_INVALIDARG);
    EXPECT_EQ(makeLegacyTileLayout(256, -1, &layout), E_INVALIDARG);
}

TEST(LegacyUnwrapLayout, OptionsUseAQuarterPageAndTheSmallestTexel)
{
    const UnwrapParameters fixed{1e30f, 1024, 2, 0.0f, 0.0f, 0.01f, false};
    const UnwrapOptions o = makeLegacyUnwrapOptions(fixed);
    EXPECT_FLOAT_EQ(o.maxChartWidth, 1024 * 0.01f * 0.25f);
    EXPECT_FLOAT_EQ(o.maxChartHeight, o.maxChartWidth);
    EXPECT_FLOAT_EQ(o.smallIslandArea, 0.01f * 0.01f * 1024);
    EXPECT_EQ(o.islandTriangleLimit, 8);
    const UnwrapParameters adaptive{1e30f, 1024, 2, 0.002f, 0.05f, 0.01f, true};
    const UnwrapOptions a = makeLegacyUnwrapOptions(adaptive);
    EXPECT_FLOAT_EQ(a.maxChartWidth, 1024 * 0.002f * 0.25f);
    EXPECT_FLOAT_EQ(a.smallIslandArea, 0.002f * 0.002f * 1024);
}

} // namespace
} // namespace vm
