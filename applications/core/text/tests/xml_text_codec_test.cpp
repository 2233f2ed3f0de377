#include "applications/core/text/xml_text_codec.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

std::string escaped(const char16_t* text)
{
    TextBuilder b;
    const char* out = nullptr;
    EXPECT_EQ(appendXmlEscapedUtf8(b, text, &out), S_OK);
    EXPECT_EQ(b.bytes()[b.length() - 1], 0);
    return out ? std::string(out) : std::string();
}

// One byte per unit, as the pull reader collects text.
std::u16string decodedInPlace(const std::string& bytes)
{
    std::u16string buffer;
    for (unsigned char c : bytes)
        buffer.push_back(c);
    buffer.push_back(0);
    decodeXmlText(buffer.data());
    return std::u16string(buffer.c_str());
}

std::u16string decodedKeep(const std::string& bytes)
{
    std::u16string out(bytes.size(), u'\0');
    const auto n = decodeXmlBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out.data(),
                                  XmlReferenceMode::Keep);
    out.resize(n);
    return out;
}

TEST(XmlTextEncoder, EscapesMarkupAndControlsAndWritesUtf8)
{
    EXPECT_EQ(escaped(u"a\t&\u00e9"), "a&#9;&amp;\xC3\xA9");
    EXPECT_EQ(escaped(u"<\"R&D\">'"), "&lt;&quot;R&amp;D&quot;&gt;'");
    EXPECT_EQ(escaped(u"\r\n\x1f"), "&#13;&#10;&#31;");
    EXPECT_EQ(escaped(u"\u65e5\u672c"), "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(escaped(nullptr), "");
}

TEST(XmlTextEncoder, SurrogatePairBecomesOneFourByteSequence)
{
    EXPECT_EQ(escaped(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // A lone surrogate has no UTF-8 form that XML tools accept.
    EXPECT_EQ(escaped(u"a\xD83D" u"b"), "a\xEF\xBF\xBD" "b");
    const char16_t lowFirst[] = {0xDE00, 0xD83D, 0};
    EXPECT_EQ(escaped(lowFirst), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(XmlTextEncoder, FailureReportsOutOfMemory)
{
    TextBuilder b;
    const char* out = nullptr;
    testing::FailAllocations fail(0, true);
    EXPECT_EQ(appendXmlEscapedUtf8(b, u"abc", &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
}

TEST(XmlTextDecoder, ReadsWhatTheEncoderWrites)
{
    const std::u16string texts[] = {
        u"a\t&\u00e9", u"<\"R&D\">'", u"\r\n\x01", u"\u65e5\u672c", u"\U0001F600 x \U00010000", u"\uFFFD\u07FF\u0800",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(std::string(escaped(text.c_str())));
        EXPECT_EQ(decodedInPlace(escaped(text.c_str())), text);
        EXPECT_EQ(decodedKeep(escaped(text.c_str())), text);
    }
}

TEST(XmlTextDecoder, Cases)
{
    struct Case {
        const char* input;
        std::u16string replace; // pull reader
        std::u16string keep;    // tree and keyed readers
    };
    const Case cases[] = {
        {"\xC3\xA9", u"\u00e9", u"\u00e9"},
        {"&#233;", u"\u00e9", u"\u00e9"},
        {"&#xE9;&#X1F600;", u"\u00e9\U0001F600", u"\u00e9\U0001F600"},
        {"&lt;&#65;&amp;", u"<A&", u"<A&"},
        {"&apos;&quot;&gt;", u"'\">", u"'\">"},
        {"&foo;", u"\uFFFDfoo;", u"&foo;"},
        {"R&D", u"R\uFFFDD", u"R&D"},
        {"&#12x", u"\uFFFD", u"&#12x"},
        {"&#0;&#1114112;&#xD800;", u"\uFFFD\uFFFD\uFFFD", u"\uFFFD\uFFFD\uFFFD"},
        {"&#99999999999999999999;", u"\uFFFD", u"\uFFFD"},
        // 4-byte sequence and the old pair of 3-byte sequences.
        {"\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600"},
        {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600", u"\U0001F600"},
        // Not UTF-8: one unit per byte, and the following bytes are kept.
        {"caf\xE9 ok", u"caf\u00e9 ok", u"caf\u00e9 ok"},
        {"\xE9t\xE9", u"\u00e9t\u00e9", u"\u00e9t\u00e9"},
        {"\xC3", u"\u00c3", u"\u00c3"},
        {"\xC0\x80", u"\u00c0\u0080", u"\u00c0\u0080"},
        {"\xF5\x80\x80\x80", u"\u00f5\u0080\u0080\u0080", u"\u00f5\u0080\u0080\u0080"},
        {"\xFF\xFE", u"\u00ff\u00fe", u"\u00ff\u00fe"},
        {"&", u"\uFFFD", u"&"},
        {"&amp", u"\uFFFDamp", u"&amp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decodedInPlace(c.input), c.replace);
        EXPECT_EQ(decodedKeep(c.input), c.keep);
    }
}

TEST(XmlTextCodec, PlainUtf8AndStringsFromBytes)
{
    TextBuilder b;
    const char16_t text[] = {u'<', u'&', 0xE9, 0xD83D, 0xDE00, 0xDC00, 0};
    ASSERT_EQ(appendUtf8(b, text, 6), S_OK);
    EXPECT_EQ(std::string(b.text(), b.length()), "<&\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");

    StringHolder s;
    const std::string bytes = "a&amp;\xC3\xA9\xE9";
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    ASSERT_EQ(setStringFromXmlBytes(s, raw, bytes.size(), XmlReferenceMode::Keep), S_OK);
    EXPECT_EQ(stringLength(s), 4u);
    EXPECT_TRUE(stringEquals(s, u"a&\u00e9\u00e9"));
    ASSERT_EQ(setStringFromXmlBytes(s, raw, bytes.size(), XmlReferenceMode::Raw), S_OK);
    EXPECT_TRUE(stringEquals(s, u"a&amp;\u00e9\u00e9"));
    ASSERT_EQ(setStringFromXmlBytes(s, nullptr, 0, XmlReferenceMode::Raw), S_OK);
    EXPECT_TRUE(stringEquals(s, u""));
    {
        testing::FailAllocations fail(0, true);
        EXPECT_EQ(setStringFromXmlBytes(s, raw, bytes.size(), XmlReferenceMode::Keep), E_OUTOFMEMORY);
    }
    EXPECT_TRUE(stringEquals(s, u""));
}

} // namespace
} // namespace vm
