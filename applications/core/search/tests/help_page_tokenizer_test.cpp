/*
 * Feeds small pages to the tokenizer and compares the calls it makes on its index builder with an
 * expected list. Most tests go through tokenize(), which sets up fresh tables, a recording builder
 * and a memory stream, skips a byte order mark and then indexes the page. The last test puts the
 * real builder behind the tokenizer and searches the index that comes out. The tag table is also
 * tested on its own.
 */
#include "applications/core/search/help_page_tokenizer.h"
#include "applications/core/search/help_search_results.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/xml/byte_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

namespace vm {
namespace {

// Cuts each unit down to a char, which keeps the text intact for ASCII, all that these pages use.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Writes down every call of the tokenizer as one line.
class RecordingBuilder final : public ComObject<RecordingBuilder, IHelpIndexBuilder> {
public:
    HRESULT getHelpSearchIndex(IHelpSearchIndex**) override { return E_FAIL; }
    HRESULT setDocumentNames(const char16_t* file, const char16_t* title) override
    {
        calls.push_back("names " + narrow(file) + " | " + narrow(title));
        return S_OK;
    }
    HRESULT beginDocument() override
    {
        calls.push_back("begin-document");
        return S_OK;
    }
    HRESULT endDocument() override
    {
        calls.push_back("end-document");
        return S_OK;
    }
    HRESULT beginSection() override
    {
        calls.push_back("section");
        return S_OK;
    }
    HRESULT addSectionText(const char16_t* text, std::uint64_t length) override
    {
        calls.push_back("text [" + narrow(std::u16string(text, length)) + "]");
        return S_OK;
    }
    HRESULT addWord(const char16_t* word, float weight, std::uint32_t position) override
    {
        char line[64];
        // %g drops trailing zeros, so a weight of 4.0 is written as "4" and 1.5 as "1.5"; the
        // expected lines rely on that.
        std::snprintf(line, sizeof line, " %g @%u", weight, position);
        calls.push_back("word " + narrow(word) + line);
        return S_OK;
    }
    std::vector<std::string> calls;
};

struct Tables {
    Holder<ITagWeightTable> elements;
    Holder<ITagWeightTable> classes;
};

// Between them the two tables use every kind except NotListed, which a name such as "unknown" gets
// by being absent. The class words matter for "div", the one element listed as ClassDecides.
Tables makeTables()
{
    Tables t;
    EXPECT_EQ(createTagWeightTable(t.elements.put()), S_OK);
    EXPECT_EQ(createTagWeightTable(t.classes.put()), S_OK);
    const struct {
        const char* name;
        float weight;
        HelpTagKind kind;
    } elements[] = {
        {"body", 1.0f, HelpTagKind::Indexed},     {"h1", 4.0f, HelpTagKind::Title},
        {"p", 1.0f, HelpTagKind::Indexed},        {"h2", 3.0f, HelpTagKind::Indexed},
        {"div", 1.0f, HelpTagKind::ClassDecides}, {"script", 1.0f, HelpTagKind::Skipped},
        {"br", 1.0f, HelpTagKind::EmptyElement},  {"span", 1.0f, HelpTagKind::Indexed},
    };
    for (const auto& e : elements)
        EXPECT_EQ(t.elements->addTag(e.name, e.weight, e.kind), S_OK);
    EXPECT_EQ(t.classes->addTag("content", 2.0f, HelpTagKind::Indexed), S_OK);
    EXPECT_EQ(t.classes->addTag("head", 1.5f, HelpTagKind::SectionStart), S_OK);
    EXPECT_EQ(t.classes->addTag("footer", 1.0f, HelpTagKind::Excluded), S_OK);
    return t;
}

struct Tokenized {
    HRESULT result;
    std::vector<std::string> calls;
};

Tokenized tokenize(const std::string& page, const char16_t* name = u"page.htm")
{
    Tables t = makeTables();
    Holder<RecordingBuilder> builder(new RecordingBuilder);
    Holder<IHelpPageTokenizer> tokenizer;
    EXPECT_EQ(createHelpPageTokenizer(tokenizer.put(), builder.get(), t.elements.get(), t.classes.get()), S_OK);
    ReadOnlyMemoryStream input;
    setReadOnlyMemoryStreamBuffer(input, page.data(), page.size());
    // Has to succeed for every page, with or without a mark, and run before indexPage, which then
    // reads from wherever this call left the stream.
    EXPECT_EQ(tokenizer->skipByteOrderMark(&input), S_OK);
    Tokenized run{tokenizer->indexPage(&input, name), {}};
    // Taken after indexPage has returned, and also when it failed, so the failure tests can look
    // at what was called up to then.
    run.calls = builder->calls;
    return run;
}

using Calls = std::vector<std::string>;

TEST(TagWeightTable, LookupMultipliesAndIgnoresCase)
{
    Holder<ITagWeightTable> table;
    ASSERT_EQ(createTagWeightTable(table.put()), S_OK);
    ASSERT_EQ(table->addTag("H1", 4.0f, HelpTagKind::Title), S_OK);
    // Starting from 1.5 rather than 1 tells multiplying from assigning: 1.5 x 4 = 6. The miss on
    // "h2" below must leave that 6 alone while still overwriting the kind.
    float weight = 1.5f;
    HelpTagKind kind = HelpTagKind::Excluded;
    ASSERT_EQ(table->lookupTag("h1", &weight, &kind), S_OK);
    EXPECT_EQ(weight, 6.0f);
    EXPECT_EQ(kind, HelpTagKind::Title);
    ASSERT_EQ(table->lookupTag("h2", &weight, &kind), S_OK);
    EXPECT_EQ(weight, 6.0f);
    EXPECT_EQ(kind, HelpTagKind::NotListed);
    // Names of up to 1023 bytes fill the pages; 1024 bytes are refused.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(table->addTag((std::string(1000, 'a') + std::to_string(i)).c_str(), 2.0f, HelpTagKind::Indexed),
                  S_OK);
    // 1023 characters and the terminator take exactly 1024 bytes, a whole page; one character more
    // no longer fits in any page.
    ASSERT_EQ(table->addTag(std::string(1023, 'b').c_str(), 1.0f, HelpTagKind::Skipped), S_OK);
    EXPECT_EQ(table->addTag(std::string(1024, 'c').c_str(), 1.0f, HelpTagKind::Skipped), E_UNEXPECTED);
    // The last of the forty long names, asked for in upper case. Each takes 1002 or 1003 bytes, so
    // no two of them share a page and the look-up crosses many page changes.
    EXPECT_EQ(table->tagKind((std::string(1000, 'A') + "39").c_str(), &kind), S_OK);
    EXPECT_EQ(kind, HelpTagKind::Indexed);
    EXPECT_EQ(table->tagKind(std::string(1023, 'B').c_str(), &kind), S_OK);
    EXPECT_EQ(kind, HelpTagKind::Skipped);
    // The very first name must still be found after some forty further pages, which shows that
    // adding pages does not move the earlier ones.
    ASSERT_EQ(table->tagKind("h1", &kind), S_OK);
    EXPECT_EQ(kind, HelpTagKind::Title);
}

TEST(HelpPageTokenizer, TitleWordsAreIndexedWithTheirWeightInOneSection)
{
    const Tokenized run = tokenize("<body><h1>Camera Alignment</h1><p>one two three</p></body>", u"\\sub\\page.htm");
    ASSERT_EQ(run.result, S_OK);
    // The first word is at 0 and later words are one past their offset in the section text:
    // "Alignment" begins at offset 7 and is reported at 8, "one" at 17 and reported at 18.
    // Backslashes in the page name come out as slashes. No "section" call is expected, since no
    // element here starts a section.
    EXPECT_EQ(run.calls, (Calls{"begin-document", "names /sub/page.htm | Camera Alignment", "word Camera 4 @0",
                                "word Alignment 4 @8", "word one 1 @18", "word two 1 @22", "word three 1 @26",
                                "text [Camera Alignment one two three ]", "end-document"}));
}

TEST(HelpPageTokenizer, SectionsFlushTheirWordsAndStartPositionsAgain)
{
    // The declaration, the document type and the comment must leave no trace, not even the "x" in
    // the comment's paragraph. In "x head" the unknown first word is passed over and "head"
    // decides.
    const Tokenized run = tokenize("<?xml version=\"1.0\"?>\n<!DOCTYPE html>\n<body><div class=\"head\"><h1>T</h1>"
                                   "<p>alpha</p></div><!-- note <p>x</p> --><div id=\"a\" class=\"x head\"><p>gamma "
                                   "delta</p></div></body>");
    ASSERT_EQ(run.result, S_OK);
    // Factors multiply along the nesting: "head" 1.5 x h1 4 gives 6 for T, and 1.5 x p 1 gives 1.5
    // for alpha. The first section's words and text arrive before the second "section" call, and
    // the second section, having no heading, causes no further "names" call.
    EXPECT_EQ(run.calls, (Calls{"begin-document", "section", "names page.htm | T", "word T 6 @0", "word alpha 1.5 @3",
                                "text [T alpha ]", "section", "word gamma 1.5 @0", "word delta 1.5 @7",
                                "text [gamma delta ]", "end-document"}));
}

TEST(HelpPageTokenizer, ExcludedSkippedAndEmptyElementsAddNothing)
{
    // A "div" without a class is read as excluded, and so is everything nested in it. The script
    // holds a "<" and a quoted end tag that must not be taken for markup, since its content runs
    // up to the script's own end tag.
    const Tokenized run = tokenize(
        "<body><div><p>hidden <span>deeper</span></p></div><div class=\"none footer\"><p>foot</p></div>"
        "<div class=\"other content\"><p>shown</p></div><script type=\"x\">if (a < b) { s = \"</p>\"; }"
        "</script><h2/><p>after &amp; &lt;more&gt;</p><unknown>gone</unknown><br/><p>end</p></body>");
    ASSERT_EQ(run.result, S_OK);
    // "after" at 7 directly follows "shown", so the excluded and skipped parts take up no
    // positions. The lone ampersand yields no word, and the decoded angle brackets are stripped
    // from "more".
    EXPECT_EQ(run.calls, (Calls{"begin-document", "word shown 2 @0", "word after 1 @7", "word more 1 @13",
                                "word end 1 @18", "text [shown after more end ]", "end-document"}));
}

// Markup inside a heading is passed over, its words kept; a second heading
// adds to the title and indexes the first heading's words again.
TEST(HelpPageTokenizer, SecondHeadingAddsToTheTitle)
{
    const Tokenized run = tokenize("<body><h1>First <span>x</span></h1><h1>Second</h1></body>");
    ASSERT_EQ(run.result, S_OK);
    // The second "names" call carries the whole title so far, not just the added word. The title
    // is indexed once per heading, hence "First" at 0 and again at 9.
    EXPECT_EQ(run.calls, (Calls{"begin-document", "names page.htm | First x", "names page.htm | First x Second",
                                "word First 4 @0", "word x 4 @7", "word First 4 @9", "word x 4 @15",
                                "word Second 4 @17", "text [First x First x Second ]", "end-document"}));
}

TEST(HelpPageTokenizer, ByteOrderMarkIsSkippedOrTheStreamRewound)
{
    EXPECT_EQ(tokenize("\xEF\xBB\xBF<body><p>word</p></body>").result, S_OK);
    // Two of the mark's three bytes are not a mark: the stream goes back to its start and
    // indexPage meets them as text outside any element.
    EXPECT_EQ(tokenize("\xEF\xBB<body><p>word</p></body>").result, E_INVALIDARG);
    // Shorter than the mark itself, so skipping must cope with the early end of the data; the page
    // then breaks off inside a tag name.
    EXPECT_EQ(tokenize("<b").result, kReadPastEndOfData);
    const Tokenized plain = tokenize("  <body><p>word</p></body>");
    EXPECT_EQ(plain.result, S_OK);
    // The four calls are begin-document, the word, the text and end-document; leading blanks add
    // nothing.
    EXPECT_EQ(plain.calls.size(), 4u);
}

TEST(HelpPageTokenizer, BadPagesFailButStillEndTheirDocument)
{
    // One unit over the limit for words and element names; the case with substr(1) has 510 units
    // and must pass.
    const std::string longWord(511, 'w');
    const struct {
        std::string page;
        HRESULT result;
    } cases[] = {
        {"text", E_INVALIDARG},
        {"<body></p>", E_UNEXPECTED},
        {"<body><!FOO></body>", E_UNEXPECTED},
        {"<body><h1> </h1></body>", E_UNEXPECTED},
        {"<body><p>open", kReadPastEndOfData},
        {"<body><script>never closed", kReadPastEndOfData},
        {"<body><!-- never closed", kReadPastEndOfData},
        {"<body><p>" + longWord + "</p></body>", E_INVALIDARG},
        {"<body><p>" + longWord.substr(1) + "</p></body>", S_OK},
        {"<body><" + longWord + "></body>", E_INVALIDARG},
        {"<body><1p></body>", E_INVALIDARG},
        {"<body><div class=\"9x\"></div></body>", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        const Tokenized run = tokenize(c.page);
        EXPECT_EQ(run.result, c.result) << c.page;
        // Stops the test here if nothing was recorded, because front() and back() of an empty
        // vector are undefined.
        ASSERT_FALSE(run.calls.empty());
        EXPECT_EQ(run.calls.front(), "begin-document") << c.page;
        EXPECT_EQ(run.calls.back(), "end-document") << c.page;
    }
}

// A page that breaks after its first section keeps that section, under a
// document number of its own: the next page is a result of its own.
TEST(HelpPageTokenizer, BrokenPageDoesNotMergeWithTheNextOne)
{
    Tables t = makeTables();
    Holder<IHelpIndexBuilder> builder;
    ASSERT_EQ(createHelpIndexBuilder(builder.put(), kHelpSearchIndexKind), S_OK);
    Holder<IHelpPageTokenizer> tokenizer;
    ASSERT_EQ(createHelpPageTokenizer(tokenizer.put(), builder.get(), t.elements.get(), t.classes.get()), S_OK);
    // The second "head" starts a new section and thereby hands the first one to the builder. The
    // stray end tag then fails the page while "lost" is still waiting for its section to end.
    const std::string broken = "<body><div class=\"head\"><h1>Broken</h1><p>common</p></div>"
                               "<div class=\"head\"><p>lost</p></span>";
    const std::string notes = "<body><div class=\"head\"><h1>Notes</h1><p>common</p></div></body>";
    ReadOnlyMemoryStream first;
    setReadOnlyMemoryStreamBuffer(first, broken.data(), broken.size());
    EXPECT_EQ(tokenizer->indexPage(&first, u"broken.htm"), E_UNEXPECTED);
    ReadOnlyMemoryStream second;
    setReadOnlyMemoryStreamBuffer(second, notes.data(), notes.size());
    ASSERT_EQ(tokenizer->indexPage(&second, u"Notes.HTM"), S_OK);

    Holder<IHelpSearchIndex> index;
    ASSERT_EQ(builder->getHelpSearchIndex(index.put()), S_OK);
    Holder<IHelpSearchResults> results;
    ASSERT_EQ(createHelpSearchResults(results.put(), index.get()), S_OK);
    ASSERT_EQ(results->searchHelp(u"common"), S_OK);
    // Two results mean two document numbers. Had the broken page not ended its document, both
    // "common" sections would add up to a single page.
    ASSERT_EQ(results->helpResultCount(), 2u);
    HelpResultItem items[2];
    std::uint32_t count = 2;
    ASSERT_EQ(results->getHelpResults(0, &count, items), S_OK);
    std::vector<std::string> found;
    for (const auto& item : items)
        found.push_back(narrow(stringText(item.fileName)) + " " + narrow(stringText(item.title)));
    // Both pages score the same for "common", and equal scores come in no fixed order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Notes.HTM Notes", "broken.htm Broken"}));
    // The word of the section that never finished must not have reached the index.
    ASSERT_EQ(results->searchHelp(u"lost"), S_OK);
    EXPECT_EQ(results->helpResultCount(), 0u);
}

} // namespace
} // namespace vm
