#include "applications/core/text/guid_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

constexpr GUID kSample = makeGuid("4806B8B7-0177-48D3-86CD-67B9A7C43679");

TEST(GuidText, ParsesEveryFormToTheSameValue)
{
    const char16_t* wide[] = {u"{4806B8B7-0177-48D3-86CD-67B9A7C43679}", u"4806B8B7-0177-48D3-86CD-67B9A7C43679",
                              u"4806b8b7-0177-48d3-86cd-67b9a7c43679 trailing"};
    for (const char16_t* text : wide) {
        GUID g{};
        ASSERT_EQ(parseGuidBracedW(text, &g), S_OK);
        EXPECT_EQ(g, kSample);
    }
    GUID g{};
    ASSERT_EQ(parseGuidBracedA("{4806b8b7-0177-48d3-86cd-67b9a7c43679}", &g), S_OK);
    EXPECT_EQ(g, kSample);
    ASSERT_EQ(parseGuidA("4806B8B7-0177-48D3-86CD-67B9A7C43679", &g), S_OK);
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
        EXPECT_EQ(parseGuidBracedA(text, &g), E_FAIL) << text;
    }
    GUID g{};
    EXPECT_EQ(parseGuidBracedA(nullptr, &g), E_FAIL);
    EXPECT_EQ(parseGuidBracedW(nullptr, &g), E_FAIL);
    // Units above 255 must not pass as the digit of their low byte.
    EXPECT_EQ(parseGuidW(u"\u01314806B8B7-0177-48D3-86CD-67B9A7C43679", &g), E_FAIL);
    // The parse stops at the terminator of a short text.
    EXPECT_EQ(parseGuidA("4806", &g), E_FAIL);
}

TEST(GuidText, FormatsUpperCaseInBraces)
{
    char buffer[kGuidTextBytes];
    ASSERT_EQ(formatGuidA(makeGuid("4806b8b7-0177-48d3-86cd-67b9a7c43679"), buffer, sizeof buffer), S_OK);
    EXPECT_EQ(std::string(buffer), "{4806B8B7-0177-48D3-86CD-67B9A7C43679}");
    EXPECT_EQ(formatGuidA(kSample, buffer, 38), E_INVALIDARG);
    GUID back{};
    ASSERT_EQ(parseGuidBracedA(buffer, &back), S_OK);
    EXPECT_EQ(back, kSample);
}

TEST(GuidText, HexReaders)
{
    std::uint32_t v = 0;
    EXPECT_EQ(parseHexA("ff", 2, &v), S_OK);
    EXPECT_EQ(v, 255u);
    EXPECT_EQ(parseHexA("fg", 2, &v), E_FAIL);
    EXPECT_EQ(parseHexW(u"DEADbeef", 8, &v), S_OK);
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(parseHexW(u"123456789", 9, &v), S_OK);
    EXPECT_EQ(v, 0x23456789u);
    EXPECT_EQ(parseHexA("1", 2, &v), E_FAIL);
}

} // namespace
} // namespace vm
