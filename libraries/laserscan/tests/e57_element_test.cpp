/*
 * Turns short XML texts into trees of E57Node values and checks how attributes, text, children and
 * numbers come out. The fixture makes a grammar parser for each test, and parse runs it over the
 * raw bytes and gives null for refused input. An element maps keys to nodes: "@" plus a name for
 * attributes, "$" for text, "#" for the position among siblings, and plain names for children. The
 * conversion tests at the end need no parser and set node values directly.
 */
#include "libraries/laserscan/e57_element.h"

#include "libraries/laserscan/xml_grammar.h"

#include <gtest/gtest.h>

#include <string>

namespace vm::laserscan {
namespace {

class E57ElementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parser_ = createXmlGrammarParser();
        ASSERT_TRUE(parser_);
    }
    std::unique_ptr<E57Node> parse(const std::string& xml)
    {
        return parseXmlBytes(*parser_, reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
    }
    // A missing key and an entry without text both give the same marker string, so a wrong key
    // shows up as a failed comparison and not as a null dereference.
    static std::u16string textOf(const E57Element& e, std::u16string_view key)
    {
        const E57Node* n = e.find(key);
        return n && n->text() ? *n->text() : u"<none>";
    }
    std::unique_ptr<GoldParser> parser_;
};

TEST_F(E57ElementTest, AttributesTextAndChildrenBecomeMapEntries)
{
    // Attribute b mixes a named, a decimal and a hexadecimal reference: 51 is '3' and hexadecimal
    // 34 is '4', hence "two & 34". Comments and processing instructions add nothing to the text of
    // r.
    auto root = parse("<?xml version=\"1.0\"?>\n<!-- head -->\n<r a=\"1\" b = 'two &amp; &#51;&#x34;'>"
                      "<leaf type=\"Float\">1.5</leaf>\n <item/><item k=\"v\"></item><other/> tail &lt;&gt;&quot;"
                      "&apos; <?pi x?><!-- c --></r>\n");
    ASSERT_TRUE(root);
    const E57Element* doc = root->element();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->find(u"#")->kind(), kE57Int32);
    const E57Element* r = doc->childElement(u"r");
    ASSERT_TRUE(r);
    EXPECT_EQ(textOf(*r, u"@a"), u"1");
    EXPECT_EQ(textOf(*r, u"@b"), u"two & 34"); // single quotes keep their text
    const E57Element* leaf = r->childElement(u"leaf");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(textOf(*leaf, u"@type"), u"Float");
    EXPECT_EQ(textOf(*leaf, u"$"), u"1.5");
    std::int32_t position = -1;
    ASSERT_TRUE(leaf->find(u"#")->toInt32(position));
    EXPECT_EQ(position, 0);
    // Repeated names form an array in document order; positions count all siblings.
    const E57Node* items = r->find(u"item");
    ASSERT_TRUE(items && items->array());
    ASSERT_EQ(items->array()->size(), 2u);
    // The siblings are leaf 0, item 1, item 2 and other 3, so the second item reports 2 and not
    // its array index 1.
    ASSERT_TRUE((*items->array())[1].element()->find(u"#")->toInt32(position));
    EXPECT_EQ(position, 2);
    EXPECT_EQ(textOf(*(*items->array())[1].element(), u"@k"), u"v");
    ASSERT_TRUE(r->childElement(u"other")->find(u"#")->toInt32(position));
    EXPECT_EQ(position, 3);
    // Text between and after children collects in the parent's "$".
    EXPECT_EQ(textOf(*r, u"$"), u"\n  tail <>\"' ");
}

TEST_F(E57ElementTest, CdataAndUtf8TextsAreDecoded)
{
    // CDATA replaces plain text in the same element, so "ignored" disappears. In bad, C3 starts a
    // two-byte UTF-8 sequence but a bracket follows: the broken byte becomes U+FFFD and the
    // bracket is kept.
    auto root = parse("<r><name>ignored<![CDATA[Scan \xC3\xA9 <&>]]></name><bad>\xC3(</bad>"
                      "<n\xC3\xA4me v=\"\xE2\x82\xAC\"/><empty><![CDATA[]]></empty><none></none>"
                      "<!-- \xC3\xA9 --><?pi \xC3\xA9?></r>");
    ASSERT_TRUE(root);
    const E57Element* r = root->element()->childElement(u"r");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->childText(u"name"), u"Scan \u00e9 <&>");
    EXPECT_EQ(*r->childText(u"bad"), u"\uFFFD(");
    const E57Element* named = r->childElement(u"n\u00e4me");
    ASSERT_TRUE(named);
    EXPECT_EQ(textOf(*named, u"@v"), u"\u20ac");
    // Empty CDATA gives a text that is present with length zero, while an element with nothing
    // inside gives null. Callers have to keep the two apart.
    ASSERT_TRUE(r->childText(u"empty"));
    EXPECT_EQ(*r->childText(u"empty"), u"");
    EXPECT_FALSE(r->childText(u"none"));
}

TEST_F(E57ElementTest, MalformedAndOverlongDocumentsAreRefused)
{
    const std::string cases[] = {
        "<a></b>", // closing name that matches nothing
        "<a><b></b></c>",
        "<a", // truncated
        "<a x=\"1></a>",
        "<a>&</a>", // no token
        "",
        "<a " + std::string(254, 'n') + "=\"1\"/>", // attribute name beyond 253 characters
    };
    for (const auto& xml : cases)
        EXPECT_FALSE(parse(xml)) << xml;
    EXPECT_TRUE(parse("<a " + std::string(253, 'n') + "=\"1\"/>"));
    // An element closed by the name of an earlier sibling passes.
    EXPECT_TRUE(parse("<a><b/><c></b></a>"));
    // Nesting deeper than the parser's stacks fails in a controlled way.
    std::string deep;
    // All 6000 elements are closed again, so the XML is well formed and depth is the one thing it
    // can fail on.
    for (int i = 0; i < 6000; ++i)
        deep += "<e>";
    for (int i = 0; i < 6000; ++i)
        deep += "</e>";
    EXPECT_FALSE(parse(deep));
}

TEST_F(E57ElementTest, LongContentListsAreWalkedWithoutRecursion)
{
    // Each content item deepens the left-recursive tree by one level.
    std::string xml = "<r>";
    for (int i = 0; i < 200000; ++i)
        xml += "<e/>";
    xml += "</r>";
    auto root = parse(xml);
    ASSERT_TRUE(root);
    // Recursion over a tree this deep could exhaust the call stack. Positions start at 0, so the
    // last of 200000 children reports 199999.
    const E57Node* e = root->element()->childElement(u"r")->find(u"e");
    ASSERT_TRUE(e && e->array());
    EXPECT_EQ(e->array()->size(), 200000u);
    std::int32_t last = 0;
    ASSERT_TRUE(e->array()->back().element()->find(u"#")->toInt32(last));
    EXPECT_EQ(last, 199999);
    // Many differently named children are looked up in linear time too.
    std::string wide = "<r>";
    for (int i = 0; i < 20000; ++i)
        wide += "<e" + std::to_string(i) + "/>";
    wide += "</r>";
    auto many = parse(wide);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->element()->childElement(u"r")->entryCount(), 20000u + 1u);
    // A token of 2000 characters reaches the tree whole.
    auto longName = parse("<r>" + std::string(2000, 'x') + "</r>");
    ASSERT_TRUE(longName);
    // childText looks for a child element, so the key "$" gives null even though r has text. An
    // element's own text is reached through find.
    EXPECT_EQ(longName->element()->childElement(u"r")->childText(u"$"), nullptr);
    EXPECT_EQ(textOf(*longName->element()->childElement(u"r"), u"$").size(), 2000u);
}

TEST(E57NodeTest, ConversionsFollowTheDecimalRules)
{
    struct Case {
        std::u16string text;
        bool ok;
        std::int64_t i64;
        double d;
    };
    // Integer reading stops at the first character that does not fit: -7.9 gives -7 and 1e3 gives
    // 1, while the double is 1000. Twenty nines exceed 64 bits, so the integer is held at
    // INT64_MAX and the double becomes 1e20.
    const Case cases[] = {
        {u"  42", true, 42, 42},
        {u"-7.9", true, -7, -7.9},
        {u"+3", true, 3, 3},
        {u"1e3", true, 1, 1000},
        {u"abc", false, 0, 0},
        {u"", false, 0, 0},
        {u"99999999999999999999", true, INT64_MAX, 1e20},
    };
    for (const auto& c : cases) {
        E57Node n;
        n.setText(c.text);
        std::int64_t i = 0;
        double d = 0;
        EXPECT_EQ(n.toInt64(i), c.ok && c.text != u"-7.9" ? true : c.ok) << std::string(c.text.begin(), c.text.end());
        if (c.ok) {
            EXPECT_EQ(i, c.i64);
            ASSERT_TRUE(n.toDouble(d));
            EXPECT_DOUBLE_EQ(d, c.d);
        } else {
            EXPECT_FALSE(n.toDouble(d));
        }
    }
    E57Node wide;
    wide.setInteger(kE57Int64, 0x1234567890LL);
    std::int32_t i32 = 0;
    std::int8_t i8 = 0;
    // Narrowing keeps the low bits and does not clamp: the low 32 bits of 0x1234567890 are
    // 0x34567890 and the low 8 are 0x90. As a signed byte 0x90 is negative, hence the cast in the
    // comparison.
    ASSERT_TRUE(wide.toInt32(i32));
    EXPECT_EQ(i32, 0x34567890);
    ASSERT_TRUE(wide.toInt8(i8));
    EXPECT_EQ(static_cast<std::uint8_t>(i8), 0x90);
    E57Node element;
    element.makeElement();
    double d = 0;
    EXPECT_FALSE(element.toDouble(d));
    // The djb2 hash runs over the UTF-16LE bytes and the terminating zero.
    std::uint32_t h = 5381;
    // The letter a is 61 00 in UTF-16LE and the terminator adds 00 00. The first step gives 5381 *
    // 33 + 97 = 177670, and the fourth wraps modulo 2^32, which the unsigned type allows.
    for (int b : {0x61, 0, 0, 0})
        h = h * 33 + b;
    EXPECT_EQ(e57NameHash(u"a"), h);
}

} // namespace
} // namespace vm::laserscan
