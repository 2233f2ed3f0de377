#include "applications/core/math/colour_ramp.h"

#include <gtest/gtest.h>

#include <limits>

namespace vm {
namespace {

TEST(ColourRamp, ValuesMapOntoTheJetRampWithClampedEnds)
{
    const struct {
        float value;
        std::uint32_t colour;
    } cases[] = {
        {0.5f, 0xFF7FFF7Fu},  // entry 31
        {-1.0f, 0xFF00008Fu}, // below low: entry 0
        {2.0f, 0xFF7F0000u},  // above high: entry 63
        {std::numeric_limits<float>::quiet_NaN(), 0xFF00008Fu},
        {0.2f, 0xFF004FFFu}, // entry 12: green (12 - 7) / 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.colour, valueToColour(c.value, 0.0f, 1.0f));
    }
    EXPECT_EQ(0xFF7FFF7Fu, valueToColour(0.0f, -90.0f, 90.0f));
}

} // namespace
} // namespace vm
