#include "applications/core/xml/xml_document.h"

#include "applications/core/xml/tests/xml_test_streams.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using testing::newOutputStream;
using testing::streamText;
using testing::TextStream;

XmlNode* addChild(XmlDocument& doc, XmlNode* parent, const char16_t* name, XmlNodeKind kind = XmlNodeKind::Element)
{
    XmlNode* node = nullptr;
    EXPECT_EQ(doc.addXmlNode(&node), S_OK);
    EXPECT_EQ(setString(node->name, name), S_OK);
    node->kind = kind;
    appendXmlChild(parent, node);
    return node;
}

XmlNode* addField(XmlDocument& doc, XmlNode* parent, const char16_t* name, const std::u16string& text)
{
    XmlNode* node = addChild(doc, parent, name, XmlNodeKind::Attribute);
    EXPECT_EQ(node->value.setText(text.c_str()), S_OK);
    return node;
}

std::string written(const XmlDocument& doc)
{
    Holder<IStream> out = newOutputStream();
    EXPECT_TRUE(SUCCEEDED(doc.writeXmlDocument(out.get())));
    return streamText(out.get());
}

TEST(XmlDocument, OnlyARootWritesNothing)
{
    XmlDocument doc;
    ASSERT_EQ(doc.resetXmlDocumentRoot(), S_OK);
    Holder<IStream> out = newOutputStream();
    EXPECT_EQ(doc.writeXmlDocument(out.get()), S_FALSE);
    EXPECT_EQ(streamText(out.get()), "");
}

TEST(XmlDocument, ShortValuesBecomeAttributesLongOnesElements)
{
    XmlDocument doc;
    ASSERT_EQ(doc.resetXmlDocumentRoot(), S_OK);
    XmlNode* model = addChild(doc, doc.root(), u"Model");
    addField(doc, model, u"a", u"x");
    addField(doc, model, u"t", std::u16string(60, u'y'));
    addField(doc, model, u"f49", std::u16string(49, u'z'));
    addField(doc, model, u"f50", std::u16string(50, u'w'));
    XmlNode* number = addChild(doc, model, u"n", XmlNodeKind::Attribute);
    number->value.setInt32(-7);
    XmlNode* empty = addChild(doc, model, u"Empty");
    empty->value.setText(u"");
    addChild(doc, addChild(doc, model, u"Inner"), u"Leaf")->value.setText(u"v");
    EXPECT_EQ(written(doc), "<Model a=\"x\" f49=\"" + std::string(49, 'z') + "\" n=\"-7\"\r\n   Empty=\"\">\r\n"
                            "  <t>" + std::string(60, 'y') + "</t>\r\n"
                            "  <f50>" + std::string(50, 'w') + "</f50>\r\n"
                            "  <Inner Leaf=\"v\"/>\r\n"
                            "</Model>\r\n");
}

TEST(XmlDocument, TextBesideAttributesStaysContent)
{
    // A parsed element with an attribute and text (as XMP language
    // alternatives are written) keeps both when written again.
    XmlDocument doc;
    TextStream in("<t><li lang=\"x-default\">kept &amp; title</li></t>");
    ASSERT_TRUE(SUCCEEDED(doc.parseXmlStream(in.get())));
    EXPECT_EQ(written(doc), "<t>\r\n  <li lang=\"x-default\">kept &amp; title</li>\r\n</t>\r\n");
}

TEST(XmlDocument, AttributeLinesWrapPastTheLineWidth)
{
    XmlDocument doc;
    ASSERT_EQ(doc.resetXmlDocumentRoot(), S_OK);
    XmlNode* outer = addChild(doc, doc.root(), u"Outer");
    XmlNode* block = addChild(doc, outer, u"Block");
    // Each attribute adds 2 + 20 + 4 = 26: the line passes 64 after three.
    for (char16_t c = u'a'; c < u'a' + 5; ++c) {
        const char16_t name[] = {c, c, 0};
        addField(doc, block, name, std::u16string(20, c));
    }
    // A childless element with a value that is not text is a field too.
    addChild(doc, outer, u"After");
    // Continuation lines: two spaces per level below the element, then the
    // attribute's own leading space.
    EXPECT_EQ(written(doc), "<Outer After=\"0\">\r\n"
                            "  <Block aa=\"aaaaaaaaaaaaaaaaaaaa\" bb=\"bbbbbbbbbbbbbbbbbbbb\" cc=\"cccccccccccccccccccc\"\r\n"
                            "     dd=\"dddddddddddddddddddd\" ee=\"eeeeeeeeeeeeeeeeeeee\"/>\r\n"
                            "</Outer>\r\n");
}

TEST(XmlDocument, DeclarationsAndProcessingInstructions)
{
    XmlDocument doc;
    ASSERT_EQ(doc.resetXmlDocumentRoot(), S_OK);
    XmlNode* pi = addChild(doc, doc.root(), u"?xml", XmlNodeKind::ProcessingInstruction);
    addField(doc, pi, u"version", u"1.0");
    addField(doc, pi, u"encoding", u"utf-8");
    addField(doc, pi, u"note", std::u16string(60, u'n'));
    addChild(doc, doc.root(), u"DOCTYPE", XmlNodeKind::Declaration)->value.setText(u"r SYSTEM \"r.dtd\"");
    addChild(doc, doc.root(), u"r");
    EXPECT_EQ(written(doc), "<?xml version=\"1.0\" encoding=\"utf-8\" note=\"" + std::string(60, 'n') +
                                "\"?>\r\n<!DOCTYPE r SYSTEM \"r.dtd\">\r\n<r>0</r>\r\n");
}

// Texts that the writer used to cut to their low byte or leave unescaped.
const std::u16string kHardTexts[] = {
    u"R&D", u"say \"hi\"", u"a<b>c", u"\u00e9", u"\u65e5\u672c", u"\U0001F600", u"tab\there\nline", u"'apostrophe'", u"  padded  ",
};

TEST(XmlDocument, EscapesAndEncodesSoEveryReaderGetsTheTextBack)
{
    XmlDocument doc;
    ASSERT_EQ(doc.resetXmlDocumentRoot(), S_OK);
    XmlNode* values = addChild(doc, doc.root(), u"Values");
    int i = 0;
    for (const auto& text : kHardTexts) {
        const std::u16string name = u"v" + std::u16string(1, char16_t(u'0' + i++));
        addField(doc, values, name.c_str(), text);
        addField(doc, values, (u"long" + name).c_str(), text + std::u16string(60, u'.') + text);
    }
    const std::string xml = written(doc);
    EXPECT_NE(xml.find("v0=\"R&amp;D\""), std::string::npos);
    EXPECT_NE(xml.find("v1=\"say &quot;hi&quot;\""), std::string::npos);
    EXPECT_NE(xml.find("v5=\"\xF0\x9F\x98\x80\""), std::string::npos);

    XmlReader reader;
    TextStream stream(xml);
    ASSERT_EQ(reader.parseXmlStream(stream.get()), S_FALSE);
    i = 0;
    for (const auto& text : kHardTexts) {
        const std::string name = "Values/v" + std::string(1, char('0' + i++));
        XmlNode* node = reader.findXmlChild(name.c_str());
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(std::u16string(variantText(node->value)), text) << name;
        XmlNode* longNode = reader.findXmlChild(("Values/long" + name.substr(7)).c_str());
        ASSERT_NE(longNode, nullptr);
        EXPECT_EQ(std::u16string(variantText(longNode->value)), text + std::u16string(60, u'.') + text);
    }

    TextStream again(xml);
    Holder<IXmlPullReader> pull;
    ASSERT_EQ(createXmlPullReader(pull.put(), again.get()), S_OK);
    std::uint32_t kind = 0;
    const char* name = nullptr;
    const char16_t* value = nullptr;
    ASSERT_TRUE(SUCCEEDED(pull->Next(&kind, &name, &value)));
    ASSERT_EQ(kind, ItemStart);
    pull->Enter();
    for (const auto& text : kHardTexts) {
        ASSERT_TRUE(SUCCEEDED(pull->Next(&kind, &name, &value)));
        EXPECT_EQ(std::u16string(value), text) << name;
    }
}

class ShortWriteBase : public PagedMemoryStreamBase {
public:
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        if (failWith != S_OK)
            return failWith;
        return PagedMemoryStreamBase::Write(buffer, size > 1 ? size - 1 : size, written);
    }
    HRESULT failWith = S_OK;
};

TEST(XmlDocument, WriteFailuresAreReported)
{
    XmlDocument doc;
    ASSERT_EQ(doc.resetXmlDocumentRoot(), S_OK);
    addField(doc, addChild(doc, doc.root(), u"a"), u"x", u"1");
    EmbeddedStream<ShortWriteBase> stream;
    EXPECT_EQ(doc.writeXmlDocument(&stream), E_UNEXPECTED);
    stream.failWith = E_ACCESSDENIED;
    EXPECT_EQ(doc.writeXmlDocument(&stream), E_ACCESSDENIED);
}

} // namespace
} // namespace vm
