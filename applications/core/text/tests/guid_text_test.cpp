/*
 * Checks GUID parsing and formatting for 8-bit and 16-bit text, mostly by going from one to the
 * other and back. The parsers take either letter case, while the formatters write upper case in
 * braces. The 8-bit formatter reports a status, the 16-bit one a character count or -1, and they
 * treat a short buffer differently.
 */
#include "applications/core/text/guid_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

constexpr GUID kSample = makeGuid("4806B8B7-0177-48D3-86CD-67B9A7C43679");

TEST(GuidText, ParsesEveryFormToTheSameValue)
{
    // Without braces the parse ends after 36 characters, so trailing text is accepted.
    const char16_t* wide[] = {u"{4806B8B7-0177-48D3-86CD-67B9A7C43679}", u"4806B8B7-0177-48D3-86CD-67B9A7C43679",
                              u"4806b8b7-0177-48d3-86cd-67b9a7c43679 trailing"};
    for (const char16_t* text : wide) {
        GUID g{};
        ASSERT_EQ(parseGuidBraced(text, &g), S_OK);
        EXPECT_EQ(g, kSample);
    }
    GUID g{};
    ASSERT_EQ(parseGuidBraced("{4806b8b7-0177-48d3-86cd-67b9a7c43679}", &g), S_OK);
    EXPECT_EQ(g, kSample);
    ASSERT_EQ(parseGuid("4806B8B7-0177-48D3-86CD-67B9A7C43679", &g), S_OK);
    EXPECT_EQ(g, kSample);
}

TEST(GuidText, RejectsMalformedTexts)
{
    const char* bad[] = {
        "{4806B8B7-0177-48D3-86CD-67B9A7C43679",  // closing brace missing
        "4806B8B7-0177-48D3-86CD-67B9A7C4367",    // 35 characters
        "4806B8B7-0177-48D3-86CD-67B9A7C4367G",   // bad digit
        "4806B8B7+0177-48D3-86CD-67B9A7C43679",   // missing dash
        "{4806B8B7-0177-48D3-86CD-67B9A7C43679x", // brace at the wrong place
        "",
    };
    for (const char* text : bad) {
        GUID g{};
        EXPECT_EQ(parseGuidBraced(text, &g), E_FAIL) << text;
    }
    GUID g{};
    // A bare nullptr would fit both the 8-bit and the 16-bit overload, so the casts choose one.
    EXPECT_EQ(parseGuidBraced(static_cast<const char*>(nullptr), &g), E_FAIL);
    EXPECT_EQ(parseGuidBraced(static_cast<const char16_t*>(nullptr), &g), E_FAIL);
    // Units above 255 must not pass as the digit of their low byte.
    EXPECT_EQ(parseGuid(u"\u01314806B8B7-0177-48D3-86CD-67B9A7C43679", &g), E_FAIL);
    // The parse stops at the terminator of a short text.
    EXPECT_EQ(parseGuid("4806", &g), E_FAIL);
}

TEST(GuidText, FormatsUpperCaseInBraces)
{
    char buffer[kGuidTextBytes];
    ASSERT_EQ(formatGuid(makeGuid("4806b8b7-0177-48d3-86cd-67b9a7c43679"), buffer, sizeof buffer), S_OK);
    EXPECT_EQ(std::string(buffer), "{4806B8B7-0177-48D3-86CD-67B9A7C43679}");
    // The braced text is 38 characters and needs a 39th place for its terminator. The refused call
    // must also leave the earlier text in the buffer, because the parse below reads it back.
    EXPECT_EQ(formatGuid(kSample, buffer, 38), E_INVALIDARG);
    GUID back{};
    ASSERT_EQ(parseGuidBraced(buffer, &back), S_OK);
    EXPECT_EQ(back, kSample);
}

TEST(GuidText, FormatsWideBracedText)
{
    struct Case {
        GUID guid;
        const char16_t* text;
    };
    // The first three fields print as numbers. The last eight bytes print in order, two before the
    // final dash and six after it, as the 0102-030405060708 row shows.
    const Case cases[] = {
        {IID_IUnknown, u"{00000000-0000-0000-C000-000000000046}"},
        {GUID{}, u"{00000000-0000-0000-0000-000000000000}"},
        {makeGuid("5df85079-479d-4f64-8a05-675775201d31"), u"{5DF85079-479D-4F64-8A05-675775201D31}"},
        // Every field at its widest: no sign extension, no field spills.
        {GUID{0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
         u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
        // The last field is written byte by byte in memory order.
        {GUID{0x0000000Au, 0x000B, 0x000C, {1, 2, 3, 4, 5, 6, 7, 8}}, u"{0000000A-000B-000C-0102-030405060708}"},
    };
    for (const Case& c : cases) {
        char16_t buffer[kGuidTextBytes];
        EXPECT_EQ(formatGuid(c.guid, buffer), 38);
        EXPECT_EQ(std::u16string(buffer), std::u16string(c.text));
        GUID back{};
        ASSERT_EQ(parseGuidBraced(buffer, &back), S_OK);
        EXPECT_EQ(back, c.guid);
    }
}

TEST(GuidText, WideFormRefusesAShortBuffer)
{
    char16_t buffer[kGuidTextBytes];
    buffer[0] = u'x';
    // A marker in the last offered place shows that a refusal clears just the first character and
    // writes no partial text. With a size of 0 even the first character must stay, hence the
    // second marker below.
    buffer[37] = u'y';
    EXPECT_EQ(formatGuid(kSample, buffer, 38), -1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[37], u'y');
    EXPECT_EQ(formatGuid(kSample, static_cast<char16_t*>(nullptr), 39), -1);
    buffer[0] = u'x';
    EXPECT_EQ(formatGuid(kSample, buffer, 0), -1);
    EXPECT_EQ(buffer[0], u'x');
}

TEST(GuidText, HexReaders)
{
    std::uint32_t v = 0;
    EXPECT_EQ(parseHex("ff", 2, &v), S_OK);
    EXPECT_EQ(v, 255u);
    EXPECT_EQ(parseHex("fg", 2, &v), E_FAIL);
    EXPECT_EQ(parseHex(u"DEADbeef", 8, &v), S_OK);
    EXPECT_EQ(v, 0xDEADBEEFu);
    // Nine digits are accepted and the value keeps its low 32 bits: the leading 1 is shifted out,
    // leaving 0x23456789.
    EXPECT_EQ(parseHex(u"123456789", 9, &v), S_OK);
    EXPECT_EQ(v, 0x23456789u);
    // The length promises two digits, but the second unit is the terminator, which is not a
    // hexadecimal digit.
    EXPECT_EQ(parseHex("1", 2, &v), E_FAIL);
}

} // namespace
} // namespace vm
