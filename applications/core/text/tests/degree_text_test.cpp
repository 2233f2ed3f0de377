/*
 * Checks angles in radians written as a hemisphere letter, degrees, minutes and seconds with six
 * decimals. Each result is checked both as text and as the returned length, and a buffer that is
 * too small must give a negative return.
 */
#include "applications/core/text/degree_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Narrowing unit by unit is enough here because the expected texts are plain ASCII.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; *text; ++text)
        out += char(*text);
    return out;
}

TEST(DegreeText, LatitudesAndLongitudesAsLetterDegreesMinutesSeconds)
{
    struct Case {
        bool latitude;
        double radians;
        const char* text;
    };
    // -0.5 radians is 28.647890 degrees: 0.647890 * 60 gives 38 minutes, and the remaining
    // 0.873385 * 60 gives 52.403124 seconds. The sign goes into the letter alone, and zero takes
    // N.
    const Case cases[] = {
        {true, -0.5, "S28,38,52.403124"},
        {true, 0.0, "N0,0,0.000000"},
        {false, M_PI / 4, "E45,0,0.000000"},
        {false, 0.1, "E5,43,46.480625"},
        {false, -0.1, "W5,43,46.480625"},
        // Seconds that round up in the sixth decimal are not carried into
        // the minutes.
        {true, 0.19198621771743699, "N10,59,60.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char16_t buffer[64];
        const int n = c.latitude ? vm::formatLatitudeDms(c.radians, 64, buffer)
                                 : vm::formatLongitudeDms(c.radians, 64, buffer);
        EXPECT_EQ(narrow(buffer), c.text);
        EXPECT_EQ(n, int(std::string(c.text).size()));
    }
}

TEST(DegreeText, TooSmallBufferIsNegative)
{
    char16_t buffer[8];
    EXPECT_LT(vm::formatLatitudeDms(-0.5, 8, buffer), 0);
    EXPECT_LT(vm::formatLongitudeDms(0.1, 0, buffer), 0);
    // The exact room: 13 characters and the terminator.
    char16_t exact[14];
    EXPECT_EQ(vm::formatLatitudeDms(0.0, 14, exact), 13);
}

} // namespace
