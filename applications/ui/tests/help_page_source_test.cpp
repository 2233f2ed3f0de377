/*
 * Drives a help page source with application events and reads back what a recording host, a
 * posting callback and the source itself hold afterwards. Path resolution and the parsing of
 * search results are free functions, tested without the fixture. The fixture gives the source
 * pointers to its host and its search, so an event passed to OnAppEvent can be followed through to
 * both. Steps within a fixture test build on each other: counts such as shown.size() include what
 * earlier steps added, so moving a step changes the numbers expected after it.
 */
#include "applications/ui/help_page_source.h"

#include "applications/app/help/help_search_request.h"
#include "applications/app/jobs/common/help_page_task.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vm {
namespace {

// Each call that returns an HRESULT succeeds, so a failure or S_FALSE seen in a test was decided
// by the source and not passed on from the host.
class RecordingHost final : public HelpViewHost {
public:
    bool helpFileExists(const std::u16string& path) override { return files.count(path) != 0; }
    HRESULT recordHelpLocation(const std::u16string& location) override
    {
        history.push_back(location);
        return S_OK;
    }
    HRESULT showHelpFile(const std::u16string& location) override
    {
        // Files and messages share one list, told apart by their prefix, so a test can also check
        // which of them came last.
        shown.push_back(u"file " + location);
        return S_OK;
    }
    HRESULT showHelpMessage(const std::u16string& text) override
    {
        shown.push_back(u"message " + text);
        return S_OK;
    }
    void helpSearchChanged() override { ++searchChanges; }

    std::set<std::u16string> files{u"tools/clipbox.htm", u"start.htm"};
    std::vector<std::u16string> history;
    std::vector<std::u16string> shown;
    int searchChanges = 0;
};

TEST(HelpPageSource, ResolvesPagesInsideTheHelpFolderOnly)
{
    struct Case {
        const char16_t* page;
        bool relative;
        HRESULT result;
        const char16_t* location;
        const char16_t* file;
    };
    // Location keeps a fragment or query and file drops it: the second row gives
    // "tools/clipbox.htm#box" and "tools/clipbox.htm". In "./tools/../../x.htm" the first ".."
    // undoes "tools" and the second would leave the folder. "." and "./#top" are refused with no
    // file name left in them.
    const Case cases[] = {
        {u"./tools/clipbox.htm", true, S_OK, u"tools/clipbox.htm", u"tools/clipbox.htm"},
        {u"./tools/clipbox.htm#box", true, S_OK, u"tools/clipbox.htm#box", u"tools/clipbox.htm"},
        {u"tools/a.htm?x=1", false, S_OK, u"tools/a.htm?x=1", u"tools/a.htm"},
        {u"./../../etc/passwd", true, E_ACCESSDENIED, u"", u""},
        {u"./tools/../../x.htm", true, E_ACCESSDENIED, u"", u""},
        {u"/etc/passwd", false, E_ACCESSDENIED, u"", u""},
        {u".//etc/passwd", true, E_ACCESSDENIED, u"", u""},
        {u"file:///etc/passwd", false, E_ACCESSDENIED, u"", u""},
        {u"./http://example.com/a.htm", true, E_ACCESSDENIED, u"", u""},
        {u"C:/help/a.htm", false, E_ACCESSDENIED, u"", u""},
        {u".\\..\\x.htm", true, E_ACCESSDENIED, u"", u""},
        {u"./%2e%2e/x.htm", true, E_ACCESSDENIED, u"", u""},
        {u".", true, E_ACCESSDENIED, u"", u""},
        {u"./#top", true, E_ACCESSDENIED, u"", u""},
    };
    for (const Case& c : cases) {
        std::u16string location;
        std::u16string file;
        const std::u16string page(c.page);
        EXPECT_EQ(c.result, resolveHelpPage(page, c.relative, location, file)) << std::string(page.begin(), page.end());
        // Both strings are new for each row, so a refused row also shows that no partly resolved
        // path is handed out.
        EXPECT_EQ(location, c.location);
        EXPECT_EQ(file, c.file);
    }
}

class HelpPageSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, createHelpPageSource(source_.put(), &host_, &search_)); }

    HRESULT request(const char16_t* page)
    {
        HelpPageRequest data;
        data.page = page;
        return source_->OnAppEvent(nullptr, kAppEventOpenHelpPage, &data);
    }

    // Declaration order matters: source_ is destroyed first, while the host and search it was
    // given pointers to still exist, and posted_ is built before the search whose callback fills
    // it.
    RecordingHost host_;
    std::vector<std::pair<std::u16string, std::int32_t>> posted_;
    // Posting succeeds without running a search, so a test plays the searcher itself by sending
    // the completion event.
    HelpSearch search_{[this](const std::u16string& text, std::int32_t page) {
        posted_.emplace_back(text, page);
        return S_OK;
    }};
    Holder<IPageContent> source_;
};

TEST_F(HelpPageSourceTest, ARequestOpensTheFileRecordsItAndRefusesTheRest)
{
    EXPECT_EQ(source_->GetPageKind(), kPageKindAddress);
    StringHolder start;
    if (SUCCEEDED(source_->GetAddress(start.put())))
        EXPECT_NE(std::u16string(stringText(start)).find(u"/help/start.htm"), std::u16string::npos);

    EXPECT_EQ(S_OK, request(u"./tools/clipbox.htm"));
    EXPECT_EQ(host_.history, (std::vector<std::u16string>{u"tools/clipbox.htm"}));
    EXPECT_EQ(host_.shown, (std::vector<std::u16string>{u"file tools/clipbox.htm"}));
    EXPECT_EQ(helpPageSourceLocation(source_.get()), u"tools/clipbox.htm");

    // Outside the folder: nothing shown, nothing recorded.
    EXPECT_EQ(E_ACCESSDENIED, request(u"./../../etc/passwd"));
    EXPECT_EQ(host_.shown.size(), 1u);

    // Missing: the message, the history and the location unchanged.
    EXPECT_EQ(S_FALSE, request(u"./tools/missing.htm"));
    // S_FALSE is a success code, so a caller testing SUCCEEDED cannot tell a missing page from an
    // opened one; the exact value matters.
    EXPECT_EQ(host_.shown.back(), u"message The help page could not be found.");
    EXPECT_EQ(host_.history.size(), 1u);
    EXPECT_EQ(helpPageSourceLocation(source_.get()), u"tools/clipbox.htm");

    // Other events and a request without data.
    EXPECT_EQ(S_FALSE, source_->OnAppEvent(nullptr, 0x5701, nullptr));
    EXPECT_EQ(E_POINTER, source_->OnAppEvent(nullptr, kAppEventOpenHelpPage, nullptr));
    EXPECT_EQ(host_.shown.size(), 2u);

    // A result's file opens only as a help page.
    EXPECT_EQ(S_OK, openHelpPageFrom(source_.get(), u"start.htm", false));
    EXPECT_EQ(E_ACCESSDENIED, openHelpPageFrom(source_.get(), u"https://example.com/", false));
    EXPECT_EQ(host_.history.back(), u"start.htm");

    IPageContent* none = nullptr;
    EXPECT_EQ(E_POINTER, createHelpPageSource(nullptr, &host_, nullptr));
    EXPECT_EQ(E_INVALIDARG, createHelpPageSource(&none, nullptr, nullptr));
}

// One character per byte, as the search writes its text.
std::u16string bytesOf(const std::string& text)
{
    std::u16string units;
    // The cast keeps bytes above 0x7F in range: where char is signed, '\xC3' would otherwise widen
    // to 0xFFC3 instead of 0x00C3.
    for (char c : text)
        units.push_back(static_cast<unsigned char>(c));
    return units;
}

TEST(HelpSearchResults, ParsesTheResultTextAndRefusesBrokenText)
{
    // The accented letter arrives twice in the first extract, as the reference &#233; and as the
    // UTF-8 bytes C3 A9, and both must come out as U+00E9. The second entry shows that a title,
    // extract and highlight may be empty as long as their tags are present.
    const std::string good =
        "<searchResult>\n<entry>\n<file>tools/clipbox.htm</file>\n"
        "<title>Clipping &amp; box</title>\n<extract>a &lt;b&gt; &quot;c&quot; &#233;\xC3\xA9</extract>\n"
        "<highlight>clipping</highlight>\n</entry>\n<entry>\n<file>b.htm</file>\n<title></title>\n"
        "<extract></extract>\n<highlight></highlight>\n</entry>\n</searchResult>\n";
    std::vector<HelpSearchResult> results;
    ASSERT_EQ(S_OK, parseHelpSearchResults(bytesOf(good), results));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0],
              (HelpSearchResult{u"tools/clipbox.htm", u"Clipping & box", u"a <b> \"c\" \u00e9\u00e9", u"clipping"}));
    EXPECT_EQ(results[1].file, u"b.htm");

    ASSERT_EQ(S_OK, parseHelpSearchResults(bytesOf("<searchResult>\n</searchResult>\n"), results));
    EXPECT_TRUE(results.empty());
    // The third argument caps the results: the text has two entries and one is kept, without an
    // error.
    ASSERT_EQ(S_OK, parseHelpSearchResults(bytesOf(good), results, 1));
    EXPECT_EQ(results.size(), 1u);

    // In turn: no text, an entry lacking three of its fields, text cut off inside a field, an
    // unknown entity, a surrogate half, and a reference too large for 32 bits.
    const char* broken[] = {
        "",
        "<searchResult>\n<entry>\n<file>a</file>\n</entry>\n</searchResult>\n",
        "<searchResult>\n<entry>\n<file>a</file>\n<title>t</title>\n<extract>e</extract>\n<highlight>h",
        "<searchResult>\n<entry>\n<file>a&bogus;</file>\n<title></title>\n<extract></extract>\n"
        "<highlight></highlight>\n</entry>\n</searchResult>\n",
        "<searchResult>\n<entry>\n<file>&#xD800;</file>\n<title></title>\n<extract></extract>\n"
        "<highlight></highlight>\n</entry>\n</searchResult>\n",
        "<searchResult>\n<entry>\n<file>&#99999999999;</file>\n<title></title>\n<extract></extract>\n"
        "<highlight></highlight>\n</entry>\n</searchResult>\n",
    };
    for (const char* text : broken) {
        EXPECT_EQ(E_INVALIDARG, parseHelpSearchResults(bytesOf(text), results)) << text;
        // One result is left from the capped parse above, so the first row already shows that a
        // failure clears the list.
        EXPECT_TRUE(results.empty());
    }
    EXPECT_EQ(E_INVALIDARG, parseHelpSearchResults(u"<searchResult>\u0100</searchResult>", results));
}

HelpSearchEvent eventOf(const std::string& text, HRESULT result, StringHolder& holder)
{
    // The event borrows its string from the holder, so the caller must keep the holder alive while
    // the event is in use. Empty text becomes a null pointer, the form used below for a page
    // without results.
    const std::u16string units = bytesOf(text);
    EXPECT_EQ(S_OK, setString(holder, units.c_str()));
    return HelpSearchEvent{text.empty() ? nullptr : holder.get(), result};
}

TEST_F(HelpPageSourceTest, SearchPagesThroughResultsAndTakesOnlyItsOwnEvents)
{
    const std::string page = "<searchResult>\n<entry>\n<file>a.htm</file>\n<title>A</title>\n<extract>x</extract>\n"
                             "<highlight>x</highlight>\n</entry>\n</searchResult>\n";
    StringHolder text;
    HelpSearchEvent found = eventOf(page, S_OK, text);

    // Nothing asked: the results of another view's search are not taken.
    EXPECT_EQ(S_OK, source_->OnAppEvent(nullptr, kAppEventHelpSearchComplete, &found));
    EXPECT_EQ(host_.searchChanges, 0);
    EXPECT_TRUE(search_.results().empty());

    // Neither refused call posts anything, as the three entries expected in posted_ at the end
    // confirm.
    EXPECT_EQ(E_INVALIDARG, search_.start(u""));
    EXPECT_EQ(E_UNEXPECTED, search_.next());
    ASSERT_EQ(S_OK, search_.start(u"clipping box"));
    EXPECT_TRUE(search_.pending());
    EXPECT_EQ(S_OK, source_->OnAppEvent(nullptr, kAppEventHelpSearchComplete, &found));
    EXPECT_EQ(host_.searchChanges, 1);
    EXPECT_FALSE(search_.pending());
    ASSERT_EQ(search_.results().size(), 1u);
    EXPECT_EQ(search_.results()[0].title, u"A");
    // Only one event per request.
    EXPECT_EQ(S_OK, source_->OnAppEvent(nullptr, kAppEventHelpSearchComplete, &found));
    EXPECT_EQ(host_.searchChanges, 1);

    // Results for page 0 have arrived, so this asks for page 1. That page brings no results and
    // the position stays, so the following request asks for page 1 again, giving 0, 1, 1 in
    // posted_.
    ASSERT_EQ(S_OK, search_.next());
    StringHolder none;
    HelpSearchEvent beyond = eventOf("", E_UNEXPECTED, none);
    EXPECT_EQ(S_OK, source_->OnAppEvent(nullptr, kAppEventHelpSearchComplete, &beyond));
    EXPECT_TRUE(search_.results().empty());
    EXPECT_EQ(search_.message(), u"No more results.");
    EXPECT_EQ(search_.resultCode(), E_UNEXPECTED);
    // "Next" again asks for the page after the last one with results.
    ASSERT_EQ(S_OK, search_.next());
    EXPECT_EQ(posted_, (std::vector<std::pair<std::u16string, std::int32_t>>{
                           {u"clipping box", 0}, {u"clipping box", 1}, {u"clipping box", 1}}));
}

} // namespace
} // namespace vm
