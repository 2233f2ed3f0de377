/*
 * Tests for XmlReader and, at the end, for the XmlTokenizer. Most tests parse a literal through an
 * in-memory stream and compare the resulting tree, printed by dump, with one string that shows
 * names, node kinds, nesting and text values. The others check lookup by path, filtering, pruning,
 * failure codes and how often the stream is read. A parse that reaches the end of the data is
 * expected to return S_FALSE, not S_OK.
 */
#include "applications/core/xml/xml_reader.h"

#include "applications/core/xml/tests/xml_test_streams.h"
#include "applications/core/xml/xml_tokenizer.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using testing::TextStream;

// A node whose name has no text counts as an empty name, so dump can print it.
std::string nameOf(const XmlNode* node) { return utf16ToUtf8(stringText(node->name) ? stringText(node->name) : u""); }
std::string textOf(const XmlNode* node)
{
    // The marker keeps a value that is not text apart from an empty text, which would give an
    // empty string.
    const char16_t* t = variantText(node->value);
    return t ? utf16ToUtf8(t) : "<not text>";
}

HRESULT parse(XmlReader& reader, const std::string& xml)
{
    // The stream and its copy of the text end with this call, so the tests that look at the tree
    // afterwards need the parse to have taken over what it keeps.
    TextStream stream(xml);
    return reader.parseXmlStream(stream.get());
}

// "name(kind)[=value]" of every node, depth first, children in braces.
std::string dump(const XmlNode* node)
{
    std::string out;
    // Starts below the given node: dump(reader.root()) shows the top-level nodes and leaves the
    // root itself out.
    for (const XmlNode* c = node->children; c; c = c->next) {
        out += nameOf(c) + "(" + std::to_string(static_cast<int>(c->kind)) + ")";
        if (c->value.type == PropertyValueType::Text)
            out += "=" + textOf(c);
        if (c->children)
            out += "{" + dump(c) + "}";
        out += ";";
    }
    return out;
}

TEST(XmlReader, BuildsElementsAttributesTextAndInstructions)
{
    XmlReader reader;
    // The text of t has blanks at both ends and w holds nothing but blanks. The expected tree has
    // the first trimmed and the second as a plain element, while the two comments leave no node.
    ASSERT_EQ(parse(reader, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<root><a x=\"1\" y='two words'/>\n<t>  some text \n</t><w>   </w>"
                            "<!DOCTYPE note><!-- a comment --><!--tight--><n><m/></n></root>"),
              S_FALSE);
    EXPECT_EQ(dump(reader.root()), "?xml(5){version(2)=1.0;encoding(2)=utf-8;};"
                                   "root(0){a(0){x(2)=1;y(2)=two words;};t(3)=some text;w(0);"
                                   "!DOCTYPE(4)=note;n(0){m(0);};};");
    const XmlNode* w = XmlReader::findXmlChild("root/w", reader.root());
    ASSERT_NE(w, nullptr);
    // Blanks alone do not turn the value into text; it is still an integer.
    EXPECT_EQ(w->value.type, PropertyValueType::Int32);
}

TEST(XmlReader, DecodesEntitiesUtf8AndLatin1Values)
{
    XmlReader reader;
    // Attribute b spells its last letter in UTF-8 and c as the single byte E9, which is not valid
    // UTF-8 there; both must give the same character. In d an unknown reference and a bare
    // ampersand stay as written.
    ASSERT_EQ(parse(reader, "<r a=\"R&amp;D &quot;q&quot; &lt;&gt; &#233;&#x1F600;\" b=\"caf\xC3\xA9\" c=\"caf\xE9\""
                            " d=\"&unknown; 5 & 6\">\xE6\x97\xA5\xE6\x9C\xAC &amp; \xF0\x9F\x98\x80</r>"),
              S_FALSE);
    const XmlNode* r = reader.root()->children;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(dump(r), "a(2)=R&D \"q\" <> \xC3\xA9\xF0\x9F\x98\x80;b(2)=caf\xC3\xA9;c(2)=caf\xC3\xA9;"
                       "d(2)=&unknown; 5 & 6;");
    // The text beside the attributes is the value of r itself, so dump(r), which lists children,
    // does not show it.
    EXPECT_EQ(textOf(r), "\xE6\x97\xA5\xE6\x9C\xAC & \xF0\x9F\x98\x80");

    // Names are UTF-8 too (references are not decoded in them).
    ASSERT_EQ(parse(reader, "<caf\xC3\xA9 n&amp;=\"1\"/>"), S_FALSE);
    EXPECT_EQ(dump(reader.root()), "caf\xC3\xA9(0){n&amp;(2)=1;};");
}

TEST(XmlReader, AllocationFailureFailsTheParseCleanly)
{
    std::string xml = "<list>";
    for (int i = 0; i < 100; ++i)
        xml += "<item n=\"" + std::to_string(i) + "\">text</item>";
    xml += "</list>";
    // Moves the point of failure through the parse in steps of three: 0, 3, 6 and so on up to 39.
    for (int after = 0; after < 40; after += 3) {
        XmlReader reader;
        testing::FailAllocations fail(after, true);
        const HRESULT hr = parse(reader, xml);
        // Both codes are accepted, so the test does not depend on how many allocations a parse of
        // this text makes.
        EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == S_FALSE) << after;
    }
}

TEST(XmlReader, FilterKeepsListedNamesAndPrefixes)
{
    // The last entry ends in a colon and stands for a whole prefix: it lets xov:Yaw, xov:Pos and
    // xov:Deep through without naming them.
    static const char kFilter[] = "x:xmpmeta,rdf:RDF,rdf:Description,xov:";
    XmlReader reader;
    ASSERT_EQ(reader.setXmlElementFilter(kFilter, true), S_OK);
    ASSERT_EQ(parse(reader, "<?xpacket begin='x'?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF>"
                            "<rdf:Description xov:Yaw=\"1.5\" tiff:Make=\"Cam\"><xov:Pos>1 2 3</xov:Pos>"
                            "<tiff:Model>X<b>y</b></tiff:Model><xov:Deep><other/></xov:Deep></rdf:Description>"
                            "</rdf:RDF></x:xmpmeta>"),
              S_FALSE);
    // A dropped element takes its content along, as b inside tiff:Model shows. A kept one does not
    // protect its children: xov:Deep stays but loses other.
    EXPECT_EQ(dump(reader.root()), "x:xmpmeta(0){rdf:RDF(0){rdf:Description(0){xov:Yaw(2)=1.5;xov:Pos(3)=1 2 3;"
                                   "xov:Deep(0);};};};");
    EXPECT_NE(reader.findXmlChild("x:xmpmeta\\rdf:RDF\\rdf:Description"), nullptr);
}

TEST(XmlReader, FindTakesTheFirstMatchWithoutBacktracking)
{
    XmlReader reader;
    ASSERT_EQ(parse(reader, "<doc><a><c/></a><a><b/></a><ab/></doc>"), S_FALSE);
    XmlNode* doc = reader.findXmlChild(u"doc");
    ASSERT_NE(doc, nullptr);
    // The first a holds just c. The search settles on that a and does not go on to the second one,
    // which does have a b.
    EXPECT_EQ(XmlReader::findXmlChild("a/b", doc), nullptr);
    EXPECT_NE(XmlReader::findXmlChild("a\\c", doc), nullptr);
    // Names are compared whole, so the earlier a elements do not match "ab".
    EXPECT_NE(XmlReader::findXmlChild("ab", doc), nullptr);
    // A separator at the end asks for a child with an empty name, and there is none.
    EXPECT_EQ(XmlReader::findXmlChild("a/", doc), nullptr);
    EXPECT_EQ(XmlReader::findXmlChild("a", nullptr), nullptr);
}

TEST(XmlReader, PruningByNameAndByModelAttribute)
{
    XmlReader reader;
    // Covers a prefixed attribute, a prefixed element and an element, f, whose one child is
    // prefixed. The g elements with nothing but a model attribute must survive the first pruning,
    // because attributes count as children.
    ASSERT_EQ(parse(reader, "<d><e xov:a=\"1\" keep=\"2\"/><xov:b>3</xov:b><f><xov:c/></f>"
                            "<g model=\"m1\"/><g model=\"m2\"><h/></g><g model=\"m3\" x=\"1\"/></d>"),
              S_FALSE);
    ASSERT_EQ(reader.removeCameraPriorNodes(), S_OK);
    // Elements left without children go as well (h).
    EXPECT_EQ(dump(reader.root()), "d(0){e(0){keep(2)=2;};g(0){model(2)=m1;};g(0){model(2)=m2;};"
                                   "g(0){model(2)=m3;x(2)=1;};};");
    static const char kModels[] = "m1,m3";
    ASSERT_EQ(reader.removeElementsWithModelAttribute(kModels), S_OK);
    // The m1 and m3 elements go with their attributes, such as x. The m2 element is in neither
    // list entry and stays.
    EXPECT_EQ(dump(reader.root()), "d(0){e(0){keep(2)=2;};g(0){model(2)=m2;};};");
}

TEST(XmlReader, RefusesMalformedAndTooDeepInput)
{
    struct Case {
        std::string xml;
        HRESULT expected;
    };
    const std::string deep = [] {
        std::string s;
        // No end tags are needed: elements still open at the end of the data are accepted, as the
        // "<a><b>" case shows, so the depth is the one reason for refusal.
        for (unsigned i = 0; i < kMaxXmlDepth + 1; ++i)
            s += "<e>";
        return s;
    }();
    const Case cases[] = {
        {"<a></b>", E_UNEXPECTED},
        {"</a>", E_UNEXPECTED},
        {"<a x=\"1\"", E_FAIL},
        {"<a x 1/>", E_UNEXPECTED},
        {"<a / x>", E_UNEXPECTED},
        {"<" + std::string(3000, 'n') + "/>", E_FAIL},
        {deep, E_INVALIDARG},
        {"<skip>" + deep + "</skip>", E_INVALIDARG},
        {"<a><b>", S_FALSE},
        {"", S_FALSE},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters so that the very long inputs do not fill the test output.
        SCOPED_TRACE(c.xml.substr(0, 40));
        XmlReader reader;
        static const char kOnlyA[] = "a,e";
        // Here the filter does not list skip, so the nested elements lie inside a dropped one. The
        // depth limit has to hold there too.
        if (c.xml.rfind("<skip>", 0) == 0) {
            ASSERT_EQ(reader.setXmlElementFilter(kOnlyA, true), S_OK);
        }
        EXPECT_EQ(parse(reader, c.xml), c.expected);
    }
}

TEST(XmlReader, ReadsTheStreamInBlocks)
{
    std::string xml = "<list>";
    for (int i = 0; i < 1000; ++i)
        xml += "<item n=\"" + std::to_string(i) + "\">text</item>";
    xml += "</list>";
    TextStream stream(xml);
    XmlReader reader;
    ASSERT_EQ(reader.parseXmlStream(stream.get()), S_FALSE);
    // The text has 24903 bytes, so fewer than 24 reads are allowed, which means more than 1000
    // bytes per read on average.
    EXPECT_LT(stream.reads(), xml.size() / 1000);
    // A second parse forgets the first tree and reuses its nodes.
    ASSERT_EQ(parse(reader, "<x/>"), S_FALSE);
    EXPECT_EQ(dump(reader.root()), "x(0);");
}

TEST(XmlTokenizer, ElementTextKeepsNestedMarkup)
{
    // The element contains another n, so the first "</n>" belongs to the inner one and the second
    // ends the text; " tail" lies beyond it.
    TextStream stream("<n> a <b  x=\"1\">&amp;<n>in</n><c\t/></n> tail</n>");
    XmlTokenizer tokenizer;
    ASSERT_EQ(tokenizer.attach(stream.get()), S_OK);
    char name[64];
    bool empty = true;
    bool attributes = true;
    // Consumes the opening "<n>", so that the text read next starts right after it.
    ASSERT_EQ(tokenizer.readXmlMarkup(name, sizeof name, &empty, &attributes), S_OK);
    TextBuilder text;
    ASSERT_EQ(tokenizer.readXmlElementText("n", text), S_OK);
    // References are not decoded and the two blanks after b are kept, while the tab before "/>"
    // comes out as a space.
    EXPECT_EQ(std::string(text.text()), " a <b  x=\"1\">&amp;<n>in</n><c />");
}

} // namespace
} // namespace vm
