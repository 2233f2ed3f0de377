/*
 * Shows a page dialog as the client of a pane and follows it through its sources. A content object
 * is handed to the pane, and the client asks it for its kind and then for an address or inline
 * HTML. The test changes that object's fields between calls and reads the outcome from the
 * dialog's last address, its text and the returned codes.
 */
#include "applications/ui/qt/contextual_view_widget.h"

#include "applications/ui/qt/context_view_widget.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/ui/timer_host.h"

#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <memory>

namespace vm {
namespace {

// A page content whose answers can be changed while the pane holds it: kind selects the address or
// the inline page, and a failing code in failure makes both text getters fail.
class AddressContent final : public ComObject<AddressContent, IPageContent> {
public:
    std::uint32_t GetPageKind() override { return kind; }
    HRESULT GetInlineHtml(IString** out) override { return give(u"<p>inline page</p>", out); }
    HRESULT GetAddress(IString** out) override { return give(address.c_str(), out); }
    HRESULT OnAppEvent(void*, std::uint32_t, void*) override { return S_OK; }

    std::uint32_t kind = kPageKindAddress;
    std::u16string address;
    HRESULT failure = S_OK;

private:
    // On failure the out pointer is left untouched. On success detach passes the string's
    // reference to the caller, who must release it.
    HRESULT give(const char16_t* text, IString** out)
    {
        if (FAILED(failure))
            return failure;
        StringHolder held;
        VM_RETURN_IF_FAILED(setString(held, text));
        *out = held.detach();
        return S_OK;
    }
};

class ContextualViewWidgetTest : public ::testing::Test {
protected:
    // The client is registered before the pane exists and made when the type is set, which happens
    // here with the pane already on screen.
    void SetUp() override
    {
        (void)qtTestApplication();
        registerContextualViewClient(registry_);
        pane_ = std::make_unique<panes::ContextView>(1, &registry_, host_, timers_);
        pane_->resize(500, 400);
        pane_->pane().setAllowedViewTypes(0x1FFF, kContextualViewType);
        pane_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane_.get()));
        pane_->pane().setContextViewType(kContextualViewType);
    }
    void TearDown() override { pane_.reset(); }

    // Null when the pane has no client or one of another class.
    ContextualViewWidget* client() const { return qobject_cast<ContextualViewWidget*>(pane_->clientWidget()); }

    ManualTimerHost timers_;
    ContextViewClientRegistry registry_;
    ContextViewHost host_;
    std::unique_ptr<panes::ContextView> pane_;
};

TEST_F(ContextualViewWidgetTest, APaneShowsItsObjectsPageOverTheWholeClient)
{
    ContextualViewWidget* widget = client();
    ASSERT_NE(nullptr, widget);
    EXPECT_TRUE(widget->isVisible());
    DHTMLDialog* dialog = widget->dialog();
    EXPECT_EQ(QStringLiteral("ContextualView"), dialog->objectName());
    EXPECT_FALSE(dialog->isWindow());
    EXPECT_EQ(widget->rect(), dialog->geometry());
    // Nothing to show yet: the blank page.
    EXPECT_EQ(QStringLiteral("about:blank"), dialog->lastPageAddress());

    Holder<IPageContent> content;
    ASSERT_EQ(S_OK, (createObject<IPageContent, AddressContent>(content.put())));
    // Borrowed from content, which must stay alive for as long as page is used.
    auto& page = *static_cast<AddressContent*>(content.get());
    StringHolder about;
    ASSERT_EQ(S_OK, resourcePageUrl({1, nullptr}, about));
    page.address = stringText(about);
    ASSERT_EQ(S_OK, pane_->pane().setContextViewSource(content.get(), true));
    EXPECT_EQ(toQString(stringText(about)), dialog->lastPageAddress());

    page.kind = kPageKindInline;
    // The call succeeds with 1, not S_OK, so a comparison with S_OK would fail here. Showing again
    // asks the content anew, which is how the changed kind takes effect.
    EXPECT_EQ(1, widget->view().setShown(true));
    EXPECT_EQ(QStringLiteral("vm:inline"), dialog->lastPageAddress());
    EXPECT_TRUE(dialog->browser()->toPlainText().contains(QStringLiteral("inline page")));

    // A failing content leaves the page.
    page.failure = E_ACCESSDENIED;
    // The content's own error code comes back to the caller, and the text loaded before is still
    // there.
    EXPECT_EQ(E_ACCESSDENIED, widget->view().setShown(true));
    EXPECT_TRUE(dialog->browser()->toPlainText().contains(QStringLiteral("inline page")));

    // A page's button ends nothing in a pane: the page stays.
    ASSERT_EQ(S_OK, dialog->navigate(QStringLiteral("vm:click/idCancel")));
    // The click is recorded as result 2, the usual number of a Cancel button, but the embedded
    // dialog stays open.
    EXPECT_EQ(2, dialog->result());
    EXPECT_TRUE(dialog->isVisible());

    pane_->resize(620, 330);
    // The dialog follows its client when the pane is resized.
    EXPECT_EQ(widget->rect(), dialog->geometry());
}

} // namespace
} // namespace vm
