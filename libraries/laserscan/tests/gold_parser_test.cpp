/*
 * Tests a table-driven parser with small grammar tables written by hand and with the built-in XML
 * tables. TableWriter produces the table bytes, load turns them into a parser or null, and parse
 * runs that parser over a text while a Recorder notes the tree walk as one string. Error messages
 * go to stderr, so a test that checks one starts the capture before the call and reads it
 * afterwards.
 */
#include "libraries/laserscan/gold_parser.h"

#include "applications/core/streams/memory_stream.h"
#include "libraries/laserscan/xml_grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm::laserscan {
namespace {

// Writes tables record by record.
class TableWriter {
public:
    TableWriter(const std::u16string& header = u"GOLD Parser Tables/v5.0")
    {
        for (char16_t c : header)
            u16(c);
        u16(0);
    }
    struct E {
        char type;
        std::uint16_t value;
    };
    void record(char kind, std::initializer_list<E> entries)
    {
        bytes.push_back('M');
        // The count includes the kind letter, which is stored as an entry of its own, so a record
        // with n further entries says n + 1.
        u16(static_cast<std::uint16_t>(entries.size() + 1));
        bytes.push_back('b');
        bytes.push_back(static_cast<std::uint8_t>(kind));
        for (const E& e : entries) {
            bytes.push_back(static_cast<std::uint8_t>(e.type));
            if (e.type == 'I')
                u16(e.value);
            else if (e.type == 'B' || e.type == 'b')
                bytes.push_back(static_cast<std::uint8_t>(e.value));
        }
    }
    // Symbols have their own writer because an E holds a 16-bit value and no string. The four
    // entries are the letter S, the index, the zero-terminated name and the symbol kind.
    void symbol(std::uint16_t index, const std::u16string& name, std::uint16_t kind)
    {
        bytes.push_back('M');
        u16(4);
        bytes.push_back('b');
        bytes.push_back('S');
        bytes.push_back('I');
        u16(index);
        bytes.push_back('S');
        for (char16_t c : name)
            u16(c);
        u16(0);
        bytes.push_back('I');
        u16(kind);
    }
    void u16(std::uint16_t v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    std::vector<std::uint8_t> bytes;
};

constexpr TableWriter::E I(std::uint16_t v) { return {'I', v}; }
constexpr TableWriter::E B(std::uint16_t v) { return {'B', v}; }
constexpr TableWriter::E Empty{'E', 0};

// List -> List 'a' | (empty), with "/*" and "*/" comment symbols and blanks
// as noise.
// With `unitCycle` a third production List -> List is reduced on 'a' in
// the state after a List, which leads back to that state: a cycle.
TableWriter listGrammar(bool withGroup = false, bool badTarget = false, bool unitCycle = false)
{
    TableWriter w;
    // These counts must match the records below: seven symbols, four character sets, two or three
    // rules, seven scanner states, three parser states and no groups.
    w.record('t', {I(7), I(4), I(unitCycle ? 3 : 2), I(7), I(3), I(0)});
    w.record('I', {I(0), I(0)});
    w.record('c', {I(0), I(0), I(1), Empty, I('a'), I('a')});
    w.record('c', {I(1), I(0), I(1), Empty, I('/'), I('/')});
    w.record('c', {I(2), I(0), I(1), Empty, I('*'), I('*')});
    w.record('c', {I(3), I(0), I(1), Empty, I(' '), I(' ')});
    w.symbol(0, u"EOF", 3);
    w.symbol(1, u"Error", 7);
    w.symbol(2, u"a", 1);
    w.symbol(3, u"CommentStart", 4);
    w.symbol(4, u"CommentEnd", 5);
    w.symbol(5, u"Blank", 2);
    w.symbol(6, u"List", 0);
    w.record('R', {I(0), I(6), Empty, I(6), I(2)});
    w.record('R', {I(1), I(6), Empty});
    if (unitCycle)
        w.record('R', {I(2), I(6), Empty, I(6)});
    w.record('D',
             {I(0), B(0), I(0), Empty, I(0), I(1), Empty, I(1), I(2), Empty, I(2), I(4), Empty, I(3), I(6), Empty});
    w.record('D', {I(1), B(1), I(2), Empty});
    w.record('D', {I(2), B(0), I(0), Empty, I(2), I(3), Empty});
    w.record('D', {I(3), B(1), I(3), Empty});
    w.record('D', {I(4), B(0), I(0), Empty, I(1), I(5), Empty});
    w.record('D', {I(5), B(1), I(4), Empty});
    w.record('D', {I(6), B(1), I(5), Empty});
    // Each group of four is symbol, action, target and Empty, with action 1 for shift, 2 for
    // reduce, 3 for goto and 4 for accept. In state 0 both 'a' and the end of the text reduce by
    // rule 1, the empty list, and the List so made leads to state 1.
    w.record('L', {I(0), Empty, I(2), I(2), I(1), Empty, I(0), I(2), I(1), Empty, I(6), I(3), I(1), Empty});
    if (unitCycle)
        w.record('L', {I(1), Empty, I(2), I(2), I(2), Empty, I(0), I(4), I(0), Empty});
    else
        w.record('L', {I(1), Empty, I(2), I(1), I(badTarget ? 9 : 2), Empty, I(0), I(4), I(0), Empty});
    w.record('L', {I(2), Empty, I(2), I(2), I(0), Empty, I(0), I(2), I(0), Empty});
    if (withGroup)
        w.record('g', {I(0)});
    return w;
}

// The stream and the source end with this function, so the returned parser has to work without
// them.
std::unique_ptr<GoldParser> load(const std::vector<std::uint8_t>& bytes)
{
    ReadOnlyMemoryStream stream;
    initReadOnlyMemoryStream(stream);
    setReadOnlyMemoryStreamBuffer(stream, bytes.data(), bytes.size());
    StreamByteSource source(&stream);
    return createGoldParser(source);
}

class TextSource final : public GoldCharacterSource {
public:
    explicit TextSource(std::u16string text) : text_(std::move(text)) {}
    char16_t at(std::uint32_t p) override { return p < text_.size() ? text_[p] : 0; }

private:
    std::u16string text_;
};

class Recorder final : public GoldParseHandler {
public:
    bool nonterminal(std::uint16_t symbol, std::uint16_t parent, bool entering) override
    {
        // An event such as "+6/65535" means that symbol 6 is entered with parent 65535, the value
        // the root gets. A minus sign marks leaving.
        events += (entering ? "+" : "-") + std::to_string(symbol) + "/" + std::to_string(parent) + " ";
        return true;
    }
    bool terminal(std::uint16_t symbol, std::uint16_t, std::u16string_view text, std::uint32_t line,
                  std::uint32_t column) override
    {
        events += "t" + std::to_string(symbol) + "@" + std::to_string(line) + ":" + std::to_string(column) + " ";
        longest = std::max(longest, text.size());
        return true;
    }
    std::string events;
    std::size_t longest = 0;
};

bool parse(const GoldParser& parser, const std::u16string& text, Recorder& r)
{
    TextSource source(text);
    return runGoldParse(parser, source, r);
}

TEST(GoldParserTest, ParsesWithCommentsAndNoiseAndWalksTheTree)
{
    auto parser = load(listGrammar().bytes);
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->symbolIndex(u"List"), 6);
    Recorder r;
    // The second 'a' is reported at column 13, so the skipped comment still counts in positions.
    // The innermost List is the empty one, entered and left before the first token.
    ASSERT_TRUE(parse(*parser, u"a /* a x */ a", r));
    // Two reductions of List -> List 'a' over the empty list; the tokens
    // inside the comment and the unknown 'x' never reach the parser.
    EXPECT_EQ(r.events, "+6/65535 +6/6 +6/6 -6/6 t2@1:1 -6/6 t2@1:13 -6/65535 ");
    Recorder empty;
    EXPECT_TRUE(parse(*parser, u"", empty));
    Recorder open;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(parse(*parser, u"a /* a", open));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("scan error: comment not found at line 1"),
              std::string::npos);
    Recorder unknown;
    ::testing::internal::CaptureStderr();
    // 'b' belongs to no character set. Outside a comment that ends the parse, while the equally
    // unknown 'x' inside the comment above was passed over.
    EXPECT_FALSE(parse(*parser, u"a b", unknown));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("scan error: unknown token at line 1, 3"),
              std::string::npos);
}

TEST(GoldParserTest, RefusesForeignOrInconsistentTables)
{
    EXPECT_FALSE(load(TableWriter(u"GOLD Parser Tables/v1.0").bytes));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load(listGrammar(true).bytes));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "unknown type\n");
    EXPECT_FALSE(load(listGrammar(false, true).bytes)); // a shift to a state that does not exist
    auto truncated = listGrammar().bytes;
    // The last record takes 29 bytes, so a cut of 20 leaves it incomplete.
    truncated.resize(truncated.size() - 20);
    EXPECT_FALSE(load(truncated));
    // One record more of a kind than the counts announce.
    TableWriter extra = listGrammar();
    // Index 3 would be a fourth parser state where the counts announce three, 0 to 2.
    extra.record('L', {I(3), Empty});
    EXPECT_FALSE(load(extra.bytes));
    // Every prefix of the XML tables is refused without a crash.
    std::vector<std::uint8_t> xml(kXmlGrammarTables, kXmlGrammarTables + kXmlGrammarTablesSize);
    ASSERT_TRUE(load(xml));
    // The lengths run 0, 97, 194 and so on and stay below the full size, which has just been shown
    // to load.
    for (std::size_t n = 0; n < xml.size(); n += 97)
        EXPECT_FALSE(load(std::vector<std::uint8_t>(xml.begin(), xml.begin() + static_cast<std::ptrdiff_t>(n)))) << n;
}

// Tables whose reductions lead round in a circle are refused at the first
// token instead of reducing for ever.
TEST(GoldParserTest, ACycleOfReductionsIsRefused)
{
    // These tables load, and the circle shows only while parsing. On 'a', state 0 makes an empty
    // List and goes to state 1; there rule 2 turns that List into a List and leads back to state
    // 1, with 'a' still unread.
    auto parser = load(listGrammar(false, false, true).bytes);
    ASSERT_TRUE(parser);
    Recorder r;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(parse(*parser, u"a", r));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("parser error"), std::string::npos);
    Recorder empty;
    // At the end of the text state 1 accepts and does not reduce, so the circle is not entered.
    EXPECT_TRUE(parse(*parser, u"", empty)) << "no token, no cycle";
}

TEST(GoldParserTest, XmlGrammarHandlesLongTokensAndDeepNesting)
{
    auto parser = createXmlGrammarParser();
    ASSERT_TRUE(parser);
    const GoldTables& t = parser->tables();
    EXPECT_GE(t.properties.size(), 2u);
    EXPECT_EQ(t.properties[0].value, u"eXtensible Markup Language");
    Recorder r;
    ASSERT_TRUE(parse(*parser, u"<a>" + std::u16string(2000, u'x') + u"</a>", r));
    EXPECT_EQ(r.longest, 2000u);
    std::u16string deep;
    // A thousand elements are opened and none is closed. The error text is compared word for word,
    // so a change to that message needs a change here.
    for (int i = 0; i < 1000; ++i)
        deep += u"<e>";
    Recorder d;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(parse(*parser, deep, d));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("parser error: tools/laserscanimport/parser, 1852"),
              std::string::npos);
}

} // namespace
} // namespace vm::laserscan
