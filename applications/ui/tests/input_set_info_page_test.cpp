// The information page of several inputs: its table, the escaping of the
// paths and the failure of an unknown input.
#include "applications/ui/input_set_info_page.h"

#include "applications/ui/contextual_view.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace vm {
namespace {

// The rows map is the only state the tests share with the page: a test fills it, builds a page
// through pageOf and compares the text that textOf returns.
class InputSetInfoPageTest : public ::testing::Test {
protected:
    InputSetRowLookup lookup()
    {
        // The lambda keeps the fixture's address rather than a copy of the rows, so it sees rows
        // added later and must not be called once the fixture is gone.
        return [this](std::uint32_t input, InputSetRow& out) {
            const auto it = rows.find(input);
            if (it == rows.end())
                return E_INVALIDARG;
            out = it->second;
            return S_OK;
        };
    }
    Holder<IEntityInfoPage> pageOf(std::vector<std::uint32_t> ids)
    {
        Holder<ICameraSet> set;
        // EXPECT is used because the ASSERT macros need a function returning void.
        EXPECT_EQ(S_OK, createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
        Holder<IEntityInfoPage> page;
        EXPECT_EQ(S_OK, createInputSetInfoPage(page.put(), set.get(), lookup()));
        return page;
    }
    static std::u16string textOf(IEntityInfoPage* page)
    {
        Holder<IString> text;
        EXPECT_EQ(S_OK, page->writeInfoPage(text.put()));
        // A missing text turns into an empty string, so a failed write shows up as a failed
        // comparison and not as a null access.
        return text ? std::u16string(stringText(text.get())) : std::u16string();
    }

    std::map<std::uint32_t, InputSetRow> rows;
};

TEST_F(InputSetInfoPageTest, ListsEveryInputInIdOrderBetweenTheHeaderAndTheFooter)
{
    EXPECT_EQ(107u, std::u16string(kInputSetPageHeader).size());
    const std::u16string frame = std::u16string(kInputSetPageHeader) + kInputSetPageFooter;
    // An empty set still gives a page, made of the header and footer with no row between them.
    EXPECT_EQ(frame, textOf(pageOf({}).get()));

    // The ids are asked for as 10, 2, 7 and come out as 2, 7, 10, by number. Input 7 has an empty
    // path and zero sizes and still gets its row.
    rows[2] = {u"/data/f/0002.jpg", 768, 512};
    rows[10] = {u"/data/f/0010.jpg", 3072, 2048};
    rows[7] = {u"", 0, 0};
    EXPECT_EQ(std::u16string(kInputSetPageHeader) + u"<tr><td>/data/f/0002.jpg</td><td>768</td><td>512</td></tr>" +
                  u"<tr><td></td><td>0</td><td>0</td></tr>" +
                  u"<tr><td>/data/f/0010.jpg</td><td>3072</td><td>2048</td></tr>" + kInputSetPageFooter,
              textOf(pageOf({10, 2, 7}).get()));
}

TEST_F(InputSetInfoPageTest, EscapesTheMarkupCharactersOfPaths)
{
    struct Case {
        std::u16string path;
        std::u16string shown;
    };
    // The last case holds text that is already escaped: its ampersand is escaped again, so the
    // reader sees the path as it is stored.
    const Case cases[] = {
        {u"/a/<b>.jpg", u"/a/&lt;b&gt;.jpg"},
        {u"/a/x&y.jpg", u"/a/x&amp;y.jpg"},
        {u"/a/\"q\".jpg", u"/a/&quot;q&quot;.jpg"},
        {u"/a/&amp;.jpg", u"/a/&amp;amp;.jpg"},
    };
    for (const Case& c : cases) {
        rows[0] = {c.path, 1, 2};
        EXPECT_EQ(std::u16string(kInputSetPageHeader) + u"<tr><td>" + c.shown + u"</td><td>1</td><td>2</td></tr>" +
                      kInputSetPageFooter,
                  textOf(pageOf({0}).get()));
    }
}

TEST_F(InputSetInfoPageTest, AnUnknownInputFailsThePageAndLeavesTheOutAlone)
{
    // Input 0 is known and 5 is not, so the failure comes although one row could be written; the
    // out pointer must still keep its old value.
    rows[0] = {u"/a.jpg", 1, 1};
    Holder<IEntityInfoPage> page = pageOf({0, 5});
    // This address is only compared, never followed or released.
    IString* untouched = reinterpret_cast<IString*>(0x10);
    IString* out = untouched;
    EXPECT_EQ(E_INVALIDARG, page->writeInfoPage(&out));
    EXPECT_EQ(untouched, out);

    // A new source replaces the set; null keeps it.
    Holder<ICameraSet> known;
    ASSERT_EQ(S_OK, createSingleIdSet(known.put(), 0));
    ASSERT_EQ(S_OK, setInfoPageSource(page.get(), known.get()));
    EXPECT_NE(std::u16string::npos, textOf(page.get()).find(u"/a.jpg"));
    EXPECT_EQ(E_INVALIDARG, setInfoPageSource(page.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, setInfoPageSource(nullptr, known.get()));
    EXPECT_NE(std::u16string::npos, textOf(page.get()).find(u"/a.jpg"));

    Holder<IEntityInfoPage> none;
    EXPECT_EQ(E_INVALIDARG, createInputSetInfoPage(none.put(), nullptr, lookup()));
    EXPECT_EQ(E_INVALIDARG, createInputSetInfoPage(none.put(), known.get(), nullptr));
    EXPECT_EQ(E_POINTER, createInputSetInfoPage(nullptr, known.get(), lookup()));
}

TEST_F(InputSetInfoPageTest, AnswersTheOtherSlotsAndTheContextualViewsInlinePage)
{
    rows[1] = {u"/b.jpg", 4, 3};
    Holder<IEntityInfoPage> page = pageOf({1});
    EXPECT_EQ(1, page->hasInfoPage());
    Holder<IString> second;
    EXPECT_EQ(E_FAIL, page->writeSecondPage(second.put()));
    Holder<IPageContent> content;
    // The same object also answers as page content, and its inline text must equal what
    // writeInfoPage gives.
    ASSERT_EQ(S_OK, page.queryTo(content));
    EXPECT_EQ(kPageKindInline, content->GetPageKind());
    Holder<IString> html;
    ASSERT_EQ(S_OK, content->GetInlineHtml(html.put()));
    EXPECT_EQ(textOf(page.get()), std::u16string(stringText(html.get())));
    Holder<IListContent> list;
    EXPECT_EQ(S_OK, page.queryTo(list));
}

} // namespace
} // namespace vm
