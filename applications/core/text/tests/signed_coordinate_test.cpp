#include "applications/core/text/signed_coordinate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SignedCoordinate, AcceptedFormsAndSigns)
{
    struct Case {
        const char16_t* text;
        double degrees;
    };
    const Case cases[] = {
        {u"48.5", 48.5},
        {u"48 30", 48.5},
        {u"48,30,36", 48.51},
        {u"48 30.5", 48.0 + 30.5 / 60.0},
        {u"48,46.668N", 48.0 + 46.668 / 60.0}, // the form XMP writers use
        {u"2,17.5W", -(2.0 + 17.5 / 60.0)},
        {u"-12.25", -12.25},
        {u"S12.25", -12.25},
        {u"12.25S", -12.25},
        {u"E12.25", 12.25},
        {u"+7", 7.0},
        {u"12.5x", 12.5}, // the rest after a fraction is ignored
        {u"48 30 0N", 48.5},
        {u"0,0,3600", 1.0},
        {u"", 0.0},
        {u"33,52,4S", -(33.0 + 52.0 / 60.0 + 4.0 / 3600.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        double degrees = 1e9;
        ASSERT_EQ(vm::parseSignedCoordinate(c.text, &degrees), S_OK);
        EXPECT_NEAR(degrees, c.degrees, 1e-12);
    }
}

TEST(SignedCoordinate, RefusedForms)
{
    const char16_t* refused[] = {
        u"-12.25S", // two signs
        u"N48.5S",  u"12;30",       u"12x",
        u"48 30N", // a letter right after whole minutes
        u"48N",     u"99999999999", u"48 99999999999.5",
    };
    for (const char16_t* text : refused) {
        SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
        double degrees = 5.0;
        EXPECT_EQ(vm::parseSignedCoordinate(text, &degrees), E_INVALIDARG);
        EXPECT_EQ(degrees, 5.0);
    }
    double degrees = 0;
    EXPECT_EQ(vm::parseSignedCoordinate(nullptr, &degrees), E_INVALIDARG);
    EXPECT_EQ(vm::parseSignedCoordinate(u"1", nullptr), E_INVALIDARG);
}

} // namespace
