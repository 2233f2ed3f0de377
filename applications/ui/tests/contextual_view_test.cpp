/*
 * Tests how ContextualView turns its content into browser calls: an address is navigated to,
 * inline text is shown directly, and no content gives a blank page. The view loads on setSource
 * and again on setShown(true), provided the browser has a window. The fake browser logs each call
 * as one line of text, so the checks compare strings and count calls. App events go to the browser
 * and, once a source is set, to the content as well, apart from two query codes.
 */
#include "applications/ui/contextual_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

class RecordingBrowser final : public PageBrowser {
public:
    bool pageWindowExists() const override { return exists; }
    HRESULT navigatePage(const char16_t* address) override
    {
        calls.push_back(u"navigate " + std::u16string(address));
        return S_OK;
    }
    HRESULT showInlinePage(const char16_t* text, const char16_t* address) override
    {
        calls.push_back(u"inline " + std::u16string(address) + u" " + std::u16string(text));
        return S_OK;
    }
    void pageAppEvent(std::uint32_t code, void* data) override
    {
        (void)data;
        events.push_back(code);
    }

    // Set to false, this lets the view be shown while there is no window to load into.
    bool exists = true;
    std::vector<std::u16string> calls;
    std::vector<std::uint32_t> events;
};

class TestContent final : public ComObject<TestContent, IPageContent> {
public:
    std::uint32_t GetPageKind() override { return kind; }
    HRESULT GetInlineHtml(IString** out) override { return answer(html, out); }
    HRESULT GetAddress(IString** out) override { return answer(address, out); }
    HRESULT OnAppEvent(void* view, std::uint32_t code, void* data) override
    {
        (void)data;
        seenView = view;
        events.push_back(code);
        return S_OK;
    }

    std::uint32_t kind = kPageKindAddress;
    const char16_t* html = u"<p>hi</p>";
    const char16_t* address = u"res:///p/1";
    HRESULT failure = S_OK;
    void* seenView = nullptr;
    std::vector<std::uint32_t> events;

private:
    // Gives both getters the same behaviour. A set failure returns before out is touched;
    // otherwise detach hands the string's reference to the caller.
    HRESULT answer(const char16_t* text, IString** out)
    {
        if (FAILED(failure))
            return failure;
        StringHolder held;
        VM_RETURN_IF_FAILED(setString(held, text));
        *out = held.detach();
        return S_OK;
    }
};

// An object without a page.
class PlainObject final : public ComObject<PlainObject, IString> {
public:
    // It implements IString only so that it is a real object; what matters is that it has no
    // IPageContent to offer.
    std::uint64_t GetLength() override { return 0; }
    HRESULT GetBuffer(const char16_t**, std::uint64_t*) override { return E_NOTIMPL; }
};

class ContextualViewTest : public ::testing::Test {
protected:
    // Done in SetUp and not in a constructor because ASSERT needs a function that returns void.
    // The cast in content() relies on the type created here.
    void SetUp() override { ASSERT_EQ(S_OK, (createObject<IPageContent, TestContent>(content_.put()))); }
    TestContent& content() { return *static_cast<TestContent*>(content_.get()); }

    RecordingBrowser browser_;
    ContextualView view_{&browser_};
    Holder<IPageContent> content_;
};

TEST_F(ContextualViewTest, ShowsTheContentsAddressInlineTextOrNothing)
{
    // Without content the page is blank.
    EXPECT_EQ(1, view_.setShown(true));
    ASSERT_EQ(1u, browser_.calls.size());
    EXPECT_EQ(u"navigate about:blank", browser_.calls[0]);

    ASSERT_EQ(S_OK, view_.setSource(content_.get(), false));
    // No setShown call was needed: taking the source loads its page at once.
    EXPECT_EQ(u"navigate res:///p/1", browser_.calls.back());

    content().kind = kPageKindInline;
    // The content's kind is read again on each showing, so the change takes effect here and not
    // before.
    EXPECT_EQ(1, view_.setShown(true));
    EXPECT_EQ(u"inline vm:inline <p>hi</p>", browser_.calls.back());

    // Other kinds leave the page as it is.
    for (std::uint32_t kind : {2u, 7u, 0xFFFFFFFFu}) {
        content().kind = kind;
        const std::size_t before = browser_.calls.size();
        EXPECT_EQ(1, view_.setShown(true));
        EXPECT_EQ(before, browser_.calls.size());
    }

    // Hiding never navigates; without a window nothing is loaded.
    content().kind = kPageKindAddress;
    const std::size_t before = browser_.calls.size();
    EXPECT_EQ(1, view_.setShown(false));
    EXPECT_TRUE(view_.onAttach(false));
    browser_.exists = false;
    EXPECT_EQ(1, view_.setShown(true));
    EXPECT_EQ(before, browser_.calls.size());
}

TEST_F(ContextualViewTest, AFailingContentLeavesThePageAndReportsTheFailure)
{
    ASSERT_EQ(S_OK, view_.setSource(content_.get(), false));
    const std::size_t before = browser_.calls.size();
    for (std::uint32_t kind : {kPageKindAddress, kPageKindInline}) {
        content().kind = kind;
        // Set only after the source was accepted, since setSource loads the page too. The failure
        // then comes back as the result itself instead of 1.
        content().failure = E_OUTOFMEMORY;
        EXPECT_EQ(E_OUTOFMEMORY, view_.setShown(true));
        EXPECT_FALSE(view_.onAttach(true));
        EXPECT_EQ(before, browser_.calls.size());
    }
}

TEST_F(ContextualViewTest, SourcesWithoutAPageAreRefused)
{
    EXPECT_EQ(E_INVALIDARG, view_.setSource(nullptr, false));
    ASSERT_EQ(S_OK, view_.setSource(content_.get(), true));
    EXPECT_EQ(E_INVALIDARG, view_.setSource(nullptr, false));
    // Null is turned away before anything changes, so the earlier content stays. The object
    // without a page below behaves differently.
    EXPECT_EQ(content_.get(), view_.content());

    // An object without a page drops the old content.
    Holder<IString> plain;
    ASSERT_EQ(S_OK, (createObject<IString, PlainObject>(plain.put())));
    EXPECT_EQ(E_FAIL, view_.setSource(plain.get(), false));
    EXPECT_EQ(nullptr, view_.content());
    Holder<IUnknown> source;
    EXPECT_EQ(E_FAIL, view_.getSource(source.put()));
    view_.setShown(true);
    EXPECT_EQ(u"navigate about:blank", browser_.calls.back());
}

TEST_F(ContextualViewTest, ViewKindsAndEventsPassedOn)
{
    EXPECT_EQ(0u, view_.companionViewType(0));
    EXPECT_EQ(9u, view_.companionViewType(1));
    EXPECT_EQ(10u, view_.companionViewType(2));
    EXPECT_EQ(0u, view_.companionViewType(3));
    EXPECT_EQ(20u, view_.defaultCompanionViewType());

    view_.onAppEvent(0x5002, nullptr);
    EXPECT_EQ(std::vector<std::uint32_t>{0x5002}, browser_.events);
    ASSERT_EQ(S_OK, view_.setSource(content_.get(), false));
    for (std::uint32_t code : {0x5000u, kAppEventContextualQuery0, kAppEventContextualQuery1, 0x6003u})
        view_.onAppEvent(code, nullptr);
    // The first event, 0x5002, is absent because it came before the content was set, and the two
    // query codes reach neither content nor browser.
    EXPECT_EQ((std::vector<std::uint32_t>{0x5000, 0x6003}), content().events);
    // The content receives the view as an untyped pointer, so it has to be compared as one.
    EXPECT_EQ(static_cast<void*>(&view_), content().seenView);
    EXPECT_EQ((std::vector<std::uint32_t>{0x5002, 0x5000, 0x6003}), browser_.events);
}

} // namespace
} // namespace vm
