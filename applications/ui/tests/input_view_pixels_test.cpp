// The half-dimming pixel converter and the feature positions' order.
#include "applications/ui/input_view_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vm {
namespace {

TEST(DimPixel, EachChannelIsHalvedOverWhiteByItsAlphaAndTheAlphaBecomesOpaque)
{
    struct Case {
        std::uint32_t in;
        std::uint32_t out;
    } cases[] = {
        {0x00C8C8C8u, 0xFF646464u}, // transparent 200: 100
        {0xFFC8C8C8u, 0xFFC7C7C7u}, // opaque 200: 99 + 100
        {0x80FF0001u, 0xFFBE0000u}, // A 128: 255 -> 63 + 127, 1 -> 0 + 0
        {0xFFFFFFFFu, 0xFFFEFEFEu}, {0x00000000u, 0xFF000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(dimPixel(c.in), c.out);
    }
    EXPECT_EQ(dimByte(201), 100);
}

TEST(DimPixels, RowsFollowTheirOwnStrides)
{
    // Two rows of two pixels, the source with one spare pixel per row.
    const std::vector<std::uint32_t> source = {0xFFC8C8C8u, 0x00C8C8C8u, 7, 0x00000002u, 0xFF000000u, 7};
    std::vector<std::uint32_t> target(4, 0xDEADBEEFu);
    dimPixels(2, 2, 3, 2, source.data(), target.data());
    EXPECT_EQ(target, (std::vector<std::uint32_t>{0xFFC7C7C7u, 0xFF646464u, 0xFF000001u, 0xFF000000u}));
    dimPixels(2, 2, 3, 2, nullptr, target.data());
    dimPixels(2, 2, 3, 2, source.data(), nullptr);
}

TEST(SortFeaturePositions, OrdersByYThenXWithNaNsLast)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<FeaturePosition> positions = {{3, 1}, {1, 2}, {2, 1}, {nan, 1}, {0, nan}, {-1, 2}, {5, -4}};
    sortFeaturePositions(positions.data(), positions.size());
    // The row of y = 1 ends with its NaN x; the NaN row comes last.
    const std::vector<std::pair<float, float>> expected = {{5, -4}, {2, 1}, {3, 1},  {nan, 1},
                                                           {-1, 2}, {1, 2}, {0, nan}};
    ASSERT_EQ(positions.size(), expected.size());
    const auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(same(positions[i].x, expected[i].first));
        EXPECT_TRUE(same(positions[i].y, expected[i].second));
    }
    sortFeaturePositions(nullptr, 3);
}

// Many NaNs among numbers: the comparison stays a strict order, so the
// sort ends with every number in place.
TEST(SortFeaturePositions, ManyNaNsKeepTheNumbersInOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<FeaturePosition> positions;
    for (int i = 0; i < 500; ++i)
        positions.push_back({i % 3 == 0 ? nan : static_cast<float>(i % 7), i % 5 == 0 ? nan : float(100 - i % 11)});
    sortFeaturePositions(positions.data(), positions.size());
    for (std::size_t i = 1; i < positions.size(); ++i) {
        const FeaturePosition& a = positions[i - 1];
        const FeaturePosition& b = positions[i];
        if (std::isnan(a.y) || std::isnan(b.y)) {
            EXPECT_FALSE(std::isnan(a.y) && !std::isnan(b.y)) << i;
            continue;
        }
        ASSERT_LE(a.y, b.y) << i;
        if (a.y == b.y && !std::isnan(a.x) && !std::isnan(b.x))
            EXPECT_LE(a.x, b.x) << i;
        if (a.y == b.y)
            EXPECT_FALSE(std::isnan(a.x) && !std::isnan(b.x)) << i;
    }
}

} // namespace
} // namespace vm
