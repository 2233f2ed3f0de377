#include "applications/core/text/text_utilities.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

std::u16string capitalized(std::u16string text)
{
    capitalizeWords(text.data());
    return text;
}

TEST(TextUtilities, CapitalizeWords)
{
    EXPECT_EQ(capitalized(u"from view into list"), u"From View into List");
    EXPECT_EQ(capitalized(u"add with\tthe items\n\u00e9tude"), u"add with\tthe Items\n\u00c9tude");
    EXPECT_EQ(capitalized(u"  With Into"), u"  With Into");
    EXPECT_EQ(capitalized(u""), u"");
}

TEST(TextUtilities, CopyStringToBuffer)
{
    StringHolder s;
    ASSERT_EQ(setString(s, u"abc"), S_OK);
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(copyStringToBuffer(s.get(), buffer, 3), E_INVALIDARG);
    EXPECT_EQ(copyStringToBuffer(s.get(), nullptr, 4), E_INVALIDARG);
    ASSERT_EQ(copyStringToBuffer(s.get(), buffer, 4), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    ASSERT_EQ(copyStringToBuffer(nullptr, buffer, 1), S_OK);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(copyStringToBuffer(nullptr, buffer, 0), E_INVALIDARG);
}

TEST(TextUtilities, CopyTextToBufferEmptiesAShortBuffer)
{
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(copyTextToBuffer(u"abcd", buffer, 4), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[0], 0);
    buffer[0] = u'x';
    EXPECT_EQ(copyTextToBuffer(u"a", buffer, 0), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[0], u'x') << "a buffer of no characters is not written";
    EXPECT_EQ(copyTextToBuffer(u"a", nullptr, 4), E_POINTER);
    ASSERT_EQ(copyTextToBuffer(u"abc", buffer, 4), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    ASSERT_EQ(copyTextToBuffer(u"", buffer, 1), S_OK);
    EXPECT_EQ(buffer[0], 0);
}

TEST(TextUtilities, PathParts)
{
    const char16_t* noDot = u"C:\\data\\readme";
    EXPECT_EQ(fileExtensionPart(noDot), noDot + 14);
    EXPECT_EQ(*fileExtensionPart(noDot), 0);
    EXPECT_EQ(std::u16string(fileExtensionPart(u"a\\b.c\\name.tar.gz")), u".gz");
    EXPECT_EQ(std::u16string(fileExtensionPart(u"dir.v2\\name")), u".v2\\name");
    EXPECT_EQ(std::u16string(fileNamePart(u"C:\\data/x\\photo.jpg")), u"photo.jpg");
    EXPECT_EQ(std::u16string(fileNamePart(u"C:\\data\\dir/photo.jpg")), u"photo.jpg");
    EXPECT_EQ(std::u16string(fileNamePart(u"photo.jpg")), u"photo.jpg");
    EXPECT_EQ(std::u16string(fileNamePart(u"dir/")), u"");
}

TEST(TextUtilities, BoundedFormatting)
{
    char16_t buffer[1024];
    EXPECT_EQ(formatWideBounded(buffer, 8, u"%s", u"abcde"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_EQ(formatWideBounded(buffer, 12, u"%d", 12345), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"12345");
    buffer[0] = u'x';
    EXPECT_EQ(formatWideBounded(buffer, 1, u"%d", 1), E_INVALIDARG);
    EXPECT_EQ(buffer[0], u'x');
    EXPECT_EQ(formatWideBounded(buffer, 2 * 2147483648ull, u"%d", 1), E_INVALIDARG);
    EXPECT_EQ(buffer[0], 0);

    const std::u16string longText(300, u'q');
    EXPECT_EQ(formatWideBounded(buffer, 260 * sizeof(char16_t), u"%s", longText.c_str()),
              STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buffer).size(), 259u);
    EXPECT_EQ(formatWideBounded(buffer, sizeof(buffer), u"%s-%d", longText.c_str(), 7), S_OK);
    EXPECT_EQ(std::u16string(buffer).size(), 302u);
}

TEST(HtmlText, MarkupCharactersBecomeEntitiesAndOthersStay)
{
    EXPECT_EQ(escapeHtml(u"<script>alert('x')</script> & \"q\""),
              u"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;");
    EXPECT_EQ(escapeHtml(u"Grüße"), u"Grüße");
    EXPECT_EQ(escapeHtml(u""), u"");
}

} // namespace
} // namespace vm
