/*
 * Checks the same colour series in two forms: single values turned into packed 0xFFRRGGBB words,
 * and whole palettes written as bytes. Palette bytes run red, green, blue, zero, so the two
 * outputs cannot be compared directly. Expected channels are fractions of 255 with the remainder
 * dropped.
 */
#include "applications/core/math/colour_ramp.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

namespace vm {
namespace {

TEST(ColourRamp, ValuesMapOntoTheJetRampWithClampedEnds)
{
    // The range spans 63 steps and the index is truncated: 0.5 * 63 = 31.5 gives entry 31, and 0.2
    // * 63 = 12.6 gives entry 12, whose green is 5 * 255 / 16 = 79, or 0x4F.
    const struct {
        float value;
        std::uint32_t colour;
    } cases[] = {
        {0.5f, 0xFF7FFF7Fu}, // entry 31
        {-1.0f, 0xFF00008Fu}, // below low: entry 0
        {2.0f, 0xFF7F0000u}, // above high: entry 63
        {std::numeric_limits<float>::quiet_NaN(), 0xFF00008Fu},
        {0.2f, 0xFF004FFFu}, // entry 12: green (12 - 7) / 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.colour, valueToColour(c.value, 0.0f, 1.0f));
    }
    EXPECT_EQ(0xFF7FFF7Fu, valueToColour(0.0f, -90.0f, 90.0f));
}

TEST(ColourRamp, PalettesFollowTheJetSeriesForAnyEntryCount)
{
    using Entry = std::array<std::uint8_t, 4>;
    // The 0xEE fill makes a fourth byte that was never written show up as non-zero.
    std::vector<std::uint8_t> ramp(256 * 4, 0xEE);
    ASSERT_EQ(S_OK, buildColorRamp(256, ramp.data()));
    const auto entry = [&](int e) { return Entry{ramp[4 * e], ramp[4 * e + 1], ramp[4 * e + 2], ramp[4 * e + 3]}; };
    const struct {
        int index;
        Entry colour;
    } cases[] = {
        {0, {0, 0, 131, 0}},     {31, {0, 0, 255, 0}},  {95, {0, 255, 255, 0}}, {128, {131, 255, 123, 0}},
        {159, {255, 255, 0, 0}}, {223, {255, 0, 0, 0}}, {255, {127, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(c.colour, entry(c.index));
    }
    for (int e = 0; e < 256; ++e)
        EXPECT_EQ(0, ramp[4 * e + 3]) << e;

    std::uint8_t one[4] = {9, 9, 9, 9};
    ASSERT_EQ(S_OK, buildColorRamp(1, one));
    EXPECT_EQ((Entry{0, 255, 255, 0}), (Entry{one[0], one[1], one[2], one[3]}));
    std::uint8_t four[16];
    ASSERT_EQ(S_OK, buildColorRamp(4, four));
    const std::uint8_t expected[16] = {0, 0, 255, 0, 0, 255, 255, 0, 255, 255, 0, 0, 255, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(expected[i], four[i]) << i;
    EXPECT_EQ(E_POINTER, buildColorRamp(4, nullptr));
}

} // namespace
} // namespace vm
