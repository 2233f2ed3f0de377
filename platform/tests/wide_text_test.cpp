#include "platform/wide_text.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(WideTextTest, LengthAndCompare)
{
    EXPECT_EQ(0u, textLength(nullptr));
    EXPECT_EQ(3u, textLength(u"abc"));
    EXPECT_EQ(0, textCompare(nullptr, u""));
    EXPECT_LT(textCompare(u"abc", u"abd"), 0);
    EXPECT_GT(textCompare(u"\u00e4", u"z"), 0) << "ordinal, not locale order";
    EXPECT_EQ(0, textCompareAsciiNoCase(u"Layer", u"lAYER"));
    EXPECT_NE(0, textCompareAsciiNoCase(u"\u00c4", u"\u00e4"));
}

TEST(WideTextTest, Utf8RoundTrip)
{
    const std::u16string samples[] = {
        u"", u"plain", u"\u00c4bc", u"\u20ac 5", u"\U0001F600 smile", u"C:\\data\\img_01.jpg",
    };
    for (const auto& s : samples)
        EXPECT_EQ(s, utf8ToUtf16(utf16ToUtf8(s)));
    EXPECT_EQ("\xC3\x84" "bc", utf16ToUtf8(u"\u00c4bc"));
    EXPECT_EQ("", utf16ToUtf8(static_cast<const char16_t*>(nullptr)));
}

TEST(WideTextTest, EncodesCodePointsAtEveryLengthBoundary)
{
    struct Case {
        char32_t cp;
        std::string utf8;
    };
    const Case cases[] = {
        {0x00, std::string(1, '\0')}, {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},          {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},     {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::uint32_t(c.cp));
        char bytes[4] = {};
        const std::size_t n = encodeUtf8(c.cp, bytes);
        EXPECT_EQ(c.utf8, std::string(bytes, n));
    }
}

TEST(WideTextTest, MalformedInputIsReplacedNotFatal)
{
    struct Case {
        std::string utf8;
        std::u16string expected;
    };
    const Case cases[] = {
        {"a\xFF" "b", u"a\uFFFDb"},            // invalid lead byte
        {"\xC3", u"\uFFFD"},                    // truncated sequence
        {"\xC0\xAF", u"\uFFFD"},                // overlong encoding of a slash
        {"\xED\xA0\x80", u"\uFFFD"},            // encoded surrogate
        {"\xE2\x82" "x", u"\uFFFDx"},           // sequence cut by an ASCII byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, utf8ToUtf16(c.utf8));
    EXPECT_EQ("\xEF\xBF\xBD" "x", utf16ToUtf8(std::u16string(u"\xD800x")));
}

} // namespace
} // namespace vm
