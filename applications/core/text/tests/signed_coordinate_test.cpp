/*
 * Checks the reading of latitude and longitude texts as signed degrees. The sign may come from a
 * leading plus, minus or letter, or from a trailing letter, but not from both ends. Whole-text
 * tests cover the strict reader and the more lenient angle-field reader, and one test drives the
 * single steps, which pass on a sign state and a pointer to the unread rest.
 */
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
    // Minutes count as 1/60 and seconds as 1/3600 of a degree, so 48,30,36 is 48 + 0.5 + 0.01 =
    // 48.51. Fields are not held below 60: 3600 seconds read as one degree. An empty text is 0,
    // not an error.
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
    // Whole fields must fit 32 bits, which 99999999999 exceeds both as degrees and as minutes. A
    // letter is accepted after a fraction or after the seconds, but not straight after whole
    // degrees or whole minutes.
    const char16_t* refused[] = {
        u"-12.25S", // two signs
        u"N48.5S",  u"12;30",       u"12x",
        u"48 30N", // a letter right after whole minutes
        u"48N",     u"99999999999", u"48 99999999999.5",
    };
    for (const char16_t* text : refused) {
        SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
        // The 5.0 shows that a refused text leaves the caller's value as it was.
        double degrees = 5.0;
        EXPECT_EQ(vm::parseSignedCoordinate(text, &degrees), E_INVALIDARG);
        EXPECT_EQ(degrees, 5.0);
    }
    double degrees = 0;
    EXPECT_EQ(vm::parseSignedCoordinate(nullptr, &degrees), E_INVALIDARG);
    EXPECT_EQ(vm::parseSignedCoordinate(u"1", nullptr), E_INVALIDARG);
}

} // namespace

namespace {

TEST(SignedCoordinate, StepsOfTheParse)
{
    // The sign state is 0 while no sign has been read, 1 for positive and 2 for negative. It is
    // both input and output, so the minus below is refused because of the 2 left by the S, and the
    // test must reset it before going on.
    int sign = 0;
    const char16_t* rest = nullptr;
    const char16_t* text = u"S12";
    EXPECT_EQ(vm::parseSignPrefix(text, &sign, &rest), S_OK);
    EXPECT_EQ(sign, 2);
    EXPECT_EQ(rest, text + 1);
    EXPECT_EQ(vm::parseSignPrefix(u"-1", &sign, &rest), E_INVALIDARG); // a sign was already set
    sign = 0;
    EXPECT_EQ(vm::parseSignPrefix(u"7", &sign, &rest), S_OK);
    EXPECT_EQ(sign, 0);
    EXPECT_EQ(vm::parseHemisphereSuffix(u"+", &sign, &rest), S_OK); // "+" leads only
    EXPECT_EQ(sign, 0);
    EXPECT_EQ(vm::parseHemisphereSuffix(u"E", &sign, &rest), S_OK);
    EXPECT_EQ(sign, 1);

    std::uint32_t whole = 0;
    // This is the largest 32-bit value; one more must be refused rather than wrap to 0.
    const char16_t* digits = u"4294967295x";
    EXPECT_EQ(vm::parseDigits(digits, &whole, &rest), S_OK);
    EXPECT_EQ(whole, 4294967295u);
    EXPECT_EQ(*rest, u'x');
    EXPECT_EQ(vm::parseDigits(u"4294967296", &whole, &rest), E_INVALIDARG);
    double fraction = 0;
    // Two digits are scaled by 1/100, giving 0.25, and the rest points at the first character that
    // is not a digit.
    EXPECT_EQ(vm::parseFractionDigits(u"25;", &fraction, &rest), S_OK);
    EXPECT_EQ(fraction, 0.25);
    EXPECT_EQ(*rest, u';');
    EXPECT_TRUE(vm::isDmsSeparator(u",", &rest));
    EXPECT_FALSE(vm::isDmsSeparator(u";", &rest));

    double degrees = 0;
    const char16_t* dms = u"48 30 36.5N rest";
    EXPECT_EQ(vm::parseDmsValue(dms, &degrees, &rest), S_OK);
    EXPECT_DOUBLE_EQ(degrees, 48.0 + 30.0 / 60.0 + 36.5 / 3600.0);
    // The value step stops in front of the letter and leaves it for the suffix step.
    EXPECT_EQ(*rest, u'N');
    EXPECT_EQ(vm::parseDmsValue(u"48 30N", &degrees, &rest), E_INVALIDARG);
}

TEST(SignedCoordinate, AngleFieldsAlsoTakeALetterAfterWholeDegreesOrMinutes)
{
    struct Case {
        const char16_t* text;
        HRESULT result;
        double degrees;
    };
    // The letter rule is looser here than in the strict reader: 10N and 48 30N are read, and 2,17W
    // gives -(2 + 17/60). A lone letter counts as 0. For refused rows the degrees column is
    // unused, since the check expects the 5.0 set beforehand.
    const Case cases[] = {
        {u"10N", S_OK, 10.0},
        {u"10S", S_OK, -10.0},
        {u"48 30N", S_OK, 48.5},
        {u"2,17W", S_OK, -(2.0 + 17.0 / 60.0)},
        {u"48 30 36E", S_OK, 48.51},
        {u"12.25S", S_OK, -12.25},
        {u"-12.25", S_OK, -12.25},
        {u"", S_OK, 0.0},
        {u"N", S_OK, 0.0},
        {u"N10S", E_INVALIDARG, 0.0}, // still one sign only
        {u"-10N", E_INVALIDARG, 0.0},
        {u"10x", E_INVALIDARG, 0.0},
        {u"48 30x", E_INVALIDARG, 0.0},
        {u"10;N", E_INVALIDARG, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        double degrees = 5.0;
        ASSERT_EQ(vm::parseAngleField(c.text, &degrees), c.result);
        EXPECT_NEAR(degrees, c.result == S_OK ? c.degrees : 5.0, 1e-12);
    }
    double degrees = 0;
    EXPECT_EQ(vm::parseAngleField(nullptr, &degrees), E_INVALIDARG);
    EXPECT_EQ(vm::parseAngleField(u"1", nullptr), E_INVALIDARG);
}

} // namespace
