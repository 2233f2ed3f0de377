/*
 * Checks the help folder code from file names up to search results. The folder tests write small
 * pages through the fixture, index them with indexFolder and then query the index, so they see
 * what a user's search would find rather than the tokenizer's calls. The remaining tests call the
 * name check, the weight tables and the XML writer directly.
 */
#include "applications/app/help/help_folder.h"
#include "applications/app/help/tests/help_search_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using help_testing::HelpFolderTest;

// Cuts each UTF-16 unit down to one char, so it is faithful only for ASCII, which these tests keep
// to. Null becomes an empty string.
std::string narrow(const char16_t* s) { return s ? std::string(s, s + std::u16string(s).size()) : std::string(); }

// Keeps each message as one line such as "7500 filename=\a.htm", so a test can compare number,
// argument name, value and order together.
class RecordingLog final : public HelpFolderLog {
public:
    void writeHelpLogMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments) override
    {
        // Guards the read of `arguments[0]`; ASSERT_EQ leaves the method on a mismatch, so no line
        // is recorded then.
        ASSERT_EQ(count, 1u);
        lines.push_back(std::to_string(id) + " " + arguments[0].name + "=" +
                        narrow(static_cast<const char16_t*>(arguments[0].value)));
    }
    std::vector<std::string> lines;
};

struct Indexed {
    HRESULT result;
    Holder<IHelpSearchIndex> index;
};

// Does the same steps as createHelpSearchIndex, but with a folder and log chosen by the test. The
// index is fetched even when the walk failed, so a test can check both the failure and what was
// indexed before it.
Indexed indexFolder(const std::u16string& folder, HelpFolderLog* log)
{
    Holder<IHelpIndexBuilder> builder;
    EXPECT_EQ(createHelpIndexBuilder(builder.put(), kHelpSearchIndexKind), S_OK);
    Holder<IHelpPageTokenizer> tokenizer;
    EXPECT_EQ(createHelpIndexer(builder.get(), tokenizer.put()), S_OK);
    // The walk runs inside this initializer, hence before the builder is asked for the index on
    // the next line.
    Indexed out{indexHelpFolder(tokenizer.get(), folder.c_str(), log), {}};
    EXPECT_EQ(builder->getHelpSearchIndex(out.index.put()), S_OK);
    return out;
}

// "file|title" of every result of the query.
std::vector<std::string> find(IHelpSearchIndex* index, const char16_t* query)
{
    Holder<IHelpSearchResults> results;
    EXPECT_EQ(createHelpSearchResults(results.put(), index), S_OK);
    EXPECT_EQ(results->searchHelp(query), S_OK);
    HelpResultItem items[10];
    // In: room for ten items; out: the number filled. The loop below trusts that number, so a
    // query without matches gives an empty vector.
    std::uint32_t count = 10;
    EXPECT_EQ(results->getHelpResults(0, &count, items), S_OK);
    std::vector<std::string> found;
    for (std::uint32_t i = 0; i < count; ++i)
        found.push_back(narrow(stringText(items[i].fileName)) + "|" + narrow(stringText(items[i].title)));
    return found;
}

// Covers the last-dot rule from both sides: "a.b.htm" passes although it has an earlier dot, while
// "x.htm.bak" fails although ".htm" occurs in it. "x.htmx" has an extension of the right length,
// 5, but the wrong letters, and "htm" has no dot at all.
TEST(HelpFiles, HtmlNamesByExtensionInAnyCase)
{
    const struct {
        const char16_t* name;
        bool html;
    } cases[] = {
        {u"Intro.HTM", true},  {u"a.html", true},  {u"\\sub\\b.HtMl", true}, {u"notes.txt", false}, {u"noext", false},
        {u"x.htm.bak", false}, {u"x.htmx", false}, {u"a.b.htm", true},       {u"htm", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isHtmlFileName(c.name), c.html) << narrow(c.name);
}

// "H2" shows that lookups ignore case, and "table" that an element missing from the list is still
// answered with S_OK, as NotListed.
TEST(HelpFiles, ElementTablesWeighTheHelpPagesElements)
{
    Holder<ITagWeightTable> elements;
    Holder<ITagWeightTable> classes;
    ASSERT_EQ(createHelpElementTables(elements.put(), classes.put()), S_OK);
    const struct {
        ITagWeightTable* table;
        const char* name;
        float weight;
        HelpTagKind kind;
    } cases[] = {
        {elements.get(), "h1", 4.0f, HelpTagKind::Title},
        {elements.get(), "H2", 3.0f, HelpTagKind::Indexed},
        {elements.get(), "div", 1.0f, HelpTagKind::ClassDecides},
        {elements.get(), "script", 1.0f, HelpTagKind::Skipped},
        {elements.get(), "img", 1.0f, HelpTagKind::EmptyElement},
        {elements.get(), "head", 1.0f, HelpTagKind::Excluded},
        {elements.get(), "table", 1.0f, HelpTagKind::NotListed},
        {classes.get(), "slideblock", 1.5f, HelpTagKind::SectionStart},
        {classes.get(), "blocksContainer", 1.0f, HelpTagKind::Excluded},
        {classes.get(), "importantMessage", 1.5f, HelpTagKind::Indexed},
        {classes.get(), "footer", 1.0f, HelpTagKind::Excluded},
    };
    for (const auto& c : cases) {
        float weight = 1.0f;
        // Starts as Excluded so that the NotListed expected for "table" can only come from the
        // lookup itself.
        HelpTagKind kind = HelpTagKind::Excluded;
        ASSERT_EQ(c.table->lookupTag(c.name, &weight, &kind), S_OK);
        EXPECT_EQ(weight, c.weight) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

TEST_F(HelpFolderTest, PagesAreChosenByExtensionAndIgnoreList)
{
    // The list's lines carry the walker's form of a name, with a leading backslash and backslashes
    // between folders; "ignored.htm" alone would not match.
    write("searchIgnoreFileList.txt", "\\ignored.htm\n\\sub\\skip.htm\n");
    write("a.htm", page("Apple Page", "apple"));
    write("sub/b.html", page("Banana", "banana"));
    write("ignored.htm", page("Cherry", "cherry"));
    write("sub/Skip.htm", page("Date", "date")); // the list's line differs in case
    write("sub/ignored.htm", page("Elder", "elder")); // the list names the root's page only
    write("notes.txt", page("Fig", "fig"));
    // Covers two things at once: an upper-case extension, and a UTF-8 byte order mark that has to
    // be skipped before the page is read.
    write("Intro.HTM", "\xEF\xBB\xBF" + page("Grape", "grape"));
    RecordingLog log;
    const Indexed indexed = indexFolder(helpFolder(), &log);
    ASSERT_EQ(indexed.result, S_OK);
    // Files left out by the list or by their extension are not failures, so they leave no message.
    EXPECT_TRUE(log.lines.empty());
    const struct {
        const char16_t* query;
        std::vector<std::string> found;
    } cases[] = {
        {u"apple", {"a.htm|Apple Page"}}, {u"banana", {"sub/b.html|Banana"}},    {u"cherry", {}},
        {u"date", {"sub/Skip.htm|Date"}}, {u"elder", {"sub/ignored.htm|Elder"}}, {u"fig", {}},
        {u"grape", {"Intro.HTM|Grape"}},
    };
    // Each page has a word of its own, so an empty answer means that page was left out, and a hit
    // shows the stored name without its leading backslash.
    for (const auto& c : cases)
        EXPECT_EQ(find(indexed.index.get(), c.query), c.found) << narrow(c.query);
}

// A broken page is logged and skipped wherever it stands in the walk; the
// walk itself succeeds.
TEST_F(HelpFolderTest, BrokenPagesAreLoggedAndSkipped)
{
    write("searchIgnoreFileList.txt", "");
    write("a.htm", page("Apple", "apple"));
    // "kiwi" comes before the closing tag that does not match, so the tokenizer meets the word
    // before the error. The empty answer at the end shows that text of a page that fails later
    // does not stay in the index.
    write("aa_broken.htm", "<html><body><p>kiwi</span></body></html>");
    // Fails without any markup. The good page is walked along with both broken ones and must still
    // be found.
    write("zz_broken.htm", "not a page kiwi");
    RecordingLog log;
    const Indexed indexed = indexFolder(helpFolder(), &log);
    ASSERT_EQ(indexed.result, S_OK);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"7500 filename=\\aa_broken.htm", "7500 filename=\\zz_broken.htm"}));
    EXPECT_EQ(find(indexed.index.get(), u"apple"), (std::vector<std::string>{"a.htm|Apple"}));
    EXPECT_TRUE(find(indexed.index.get(), u"kiwi").empty());
}

// The first run has a folder with a good page but no ignore list, and fails before that page is
// read, so "apple" finds nothing. The second run has no folder at all.
TEST_F(HelpFolderTest, MissingIgnoreListOrFolderFails)
{
    write("a.htm", page("Apple", "apple"));
    RecordingLog log;
    Indexed indexed = indexFolder(helpFolder(), &log);
    EXPECT_TRUE(FAILED(indexed.result));
    EXPECT_TRUE(find(indexed.index.get(), u"apple").empty());
    indexed = indexFolder(helpFolder() + u"missing/", &log);
    EXPECT_TRUE(FAILED(indexed.result));
}

// The "./" stays in the path as written; nothing normalizes it, so the expected text holds
// "/./help/".
TEST_F(HelpFolderTest, HelpFolderFollowsTheProgramFolder)
{
    std::u16string folder;
    ASSERT_EQ(getHelpSearchFolder(folder), S_OK);
    const std::string expected = (root / "program").string() + "/./help/";
    EXPECT_EQ(narrow(folder.c_str()), expected);
    // The last folder name alone has 260 characters, so the limit is passed whatever the length of
    // the test's root.
    const std::string deep = (root / std::string(260, 'p')).string();
    ::setenv("VELDMARK_PROGRAM_DIR", deep.c_str(), 1);
    EXPECT_EQ(getHelpSearchFolder(folder), E_FAIL);
}

// The second item sets only its file name, to show that unset fields still produce their elements,
// empty. The first one holds the characters that must be escaped.
TEST(HelpResultXml, EntriesHoldTheFourFieldsEscaped)
{
    HelpResultItem items[2];
    ASSERT_EQ(setString(items[0].fileName, u"a.htm"), S_OK);
    ASSERT_EQ(setString(items[0].title, u"A & B"), S_OK);
    ASSERT_EQ(setString(items[0].extract, u"x < y > z"), S_OK);
    ASSERT_EQ(setString(items[0].highlight, u"q"), S_OK);
    ASSERT_EQ(setString(items[1].fileName, u"sub/b.htm"), S_OK);
    StringHolder text;
    ASSERT_EQ(writeSearchResultXml(2, items, text), S_OK);
    EXPECT_EQ(narrow(stringText(text)), "<searchResult>\n"
                                        "    <entry>\n"
                                        "        <file>a.htm</file>\n"
                                        "        <title>A &amp; B</title>\n"
                                        "        <extract>x &lt; y &gt; z</extract>\n"
                                        "        <highlight>q</highlight>\n"
                                        "    </entry>\n"
                                        "    <entry>\n"
                                        "        <file>sub/b.htm</file>\n"
                                        "        <title></title>\n"
                                        "        <extract></extract>\n"
                                        "        <highlight></highlight>\n"
                                        "    </entry>\n"
                                        "</searchResult>\n");
    // Reuses `text` from the call before, so this also shows that the old result is replaced, not
    // appended to. A null array is accepted because the count is 0.
    ASSERT_EQ(writeSearchResultXml(0, nullptr, text), S_OK);
    EXPECT_EQ(narrow(stringText(text)), "<searchResult>\n</searchResult>\n");
}

} // namespace
} // namespace vm
