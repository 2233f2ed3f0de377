#include "applications/ortho/elevation_colour_sources.h"

#include "applications/core/math/colour_ramp.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace vm {
namespace {

constexpr std::uint32_t kTransparent = 0x00FFFFFFu;

std::uint32_t rampEntry(int index)
{
    std::uint8_t ramp[256 * 4];
    EXPECT_EQ(S_OK, buildColorRamp(256, ramp));
    return std::uint32_t(ramp[4 * index]) | std::uint32_t(ramp[4 * index + 1]) << 8 |
           std::uint32_t(ramp[4 * index + 2]) << 16 | 0xFF000000u;
}

// Altitude = world z of the row vector (x, y, d, 1): z = 10 + 2 y + d.
Matrix4 tiltedMatrix()
{
    Matrix4 m{};
    m(0, 0) = 1;
    m(1, 1) = -1;
    m(1, 2) = 2;
    m(2, 2) = 1;
    m(3, 2) = 10;
    m(3, 3) = 1;
    return m;
}

TEST(ElevationColourSources, ValuesPickTheirPaletteEntryAndTheEndsStayTransparent)
{
    Holder<IElevationColourSource> depth;
    ASSERT_EQ(S_OK, createDepthColourSource(-1.0f, 1.0f, depth.put()));
    Holder<IElevationColourSource> altitude;
    ASSERT_EQ(S_OK, createAltitudeColourSource(Matrix4::identity(), -1.0, 1.0, altitude.put()));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float value;
        std::uint32_t colour;
    } cases[] = {
        {1.0f, kTransparent}, // high: entry 0
        {5.0f, kTransparent}, // clamped to high
        {-1.0f, kTransparent}, // low: entry 255
        {0.0f, rampEntry(127)}, // (1 - 0.5) x 255 = 127.5
        {0.5f, rampEntry(63)}, // 63.75
        {-0.99f, rampEntry(253)}, // 253.725
        {nan, kTransparent}, // not a number: entry 0
        {-FLT_MAX, kTransparent}, // no data: the depth source clamps to low, the altitude source marks it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.colour, depth->colourValue(0, 0, c.value));
        EXPECT_EQ(c.colour, altitude->colourValue(0, 0, c.value));
    }
    EXPECT_EQ(0xFFFFFFFFu, depth->reservedValue());
    EXPECT_EQ(0xFFFFFFFFu, altitude->reservedValue());
}

TEST(ElevationColourSources, RangesAreOrderedAndNeverEmpty)
{
    Holder<IElevationColourSource> altitude;
    ASSERT_EQ(S_OK, createAltitudeColourSource(Matrix4::identity(), 5.0, 5.0, altitude.put()));
    Holder<IColourRange> range;
    ASSERT_EQ(S_OK, altitude.queryTo(range));
    double low = 0, high = 0;
    ASSERT_EQ(S_OK, range->getRange(&low, &high));
    EXPECT_EQ(5.0, low);
    EXPECT_EQ(5.0 + std::ldexp(1.0, -23), high);
    ASSERT_EQ(S_OK, range->setRange(3.0, -2.0));
    ASSERT_EQ(S_OK, range->getRange(&low, &high));
    EXPECT_EQ(-2.0, low);
    EXPECT_EQ(3.0, high);
    EXPECT_EQ(rampEntry(1) & 0x00FFFFFFu, range->rawRamp()[1]);

    // A float range too narrow to widen in single precision still colours
    // every value, NaN included, without dividing by zero.
    Holder<IElevationColourSource> depth;
    ASSERT_EQ(S_OK, createDepthColourSource(1000.0f, 1000.0f, depth.put()));
    EXPECT_EQ(kTransparent, depth->colourValue(0, 0, 1000.0f));
    EXPECT_EQ(kTransparent, depth->colourValue(0, 0, std::numeric_limits<float>::quiet_NaN()));
}

TEST(ElevationColourSources, AltitudeFollowsThePixelPositionAndThePyramidStep)
{
    Holder<IElevationColourSource> altitude;
    ASSERT_EQ(S_OK, createAltitudeColourSource(tiltedMatrix(), 0.0, 51.0, altitude.put()));
    // z = 10 + 2 y + d; index (1 - z / 51) x 255.
    EXPECT_EQ(rampEntry(203), altitude->colourValue(7, 0, 0.25f)); // z 10.25: 203.75
    EXPECT_EQ(rampEntry(143), altitude->colourValue(0, 6, 0.25f)); // z 22.25: 143.75
    EXPECT_EQ(rampEntry(138), altitude->colourValue(3, 6, 1.25f)); // z 23.25: 138.75

    // Level 1 block at tile origin (1, 2): pixel (j, i) is image (2 (1 + j), 2 (2 + i)).
    const float in[2][3] = {{0, 1, 2}, {0, -FLT_MAX, 0}};
    std::uint32_t out[2][4] = {};
    ASSERT_EQ(S_OK, altitude->colourBlock(1, 2, 1, 3, 2, sizeof in[0], sizeof out[0], &in[0][0], &out[0][0]));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(altitude->colourValue(2.0 * (1 + j), 2.0 * (2 + i), in[i][j]), out[i][j]) << i << "," << j;
    EXPECT_EQ(kTransparent, out[1][1]);
    EXPECT_EQ(0u, out[0][3]);
}

} // namespace
} // namespace vm
