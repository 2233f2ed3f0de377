/*
 * Checks the windows that show hints, toasts, the dark overlay and the message band, using a timer
 * host that the tests move forward by hand, so each fade can be read at a chosen point. Hint
 * events enter through the HintManager, whose factory creates the windows as children of the main
 * widget; the tests find them there by object name and click on their parts. What a window shows
 * is compared with its dump and with the manager's box of the same kind. Finished windows leave
 * through Qt's deferred deletion, so flushDeletes() has to run before their absence can be
 * checked.
 */
#include "applications/ui/qt/dark_overlay_window.h"
#include "applications/ui/qt/hint_box_window.h"
#include "applications/ui/qt/message_overlay_window.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include "applications/ui/hints/notification_popup.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// Reports no modifier and no held key, and puts the cursor wherever a test sets `at`. That keeps
// the real mouse and keyboard out of the results.
class FakeInput final : public IInputState {
public:
    std::uint32_t modifiers() const override { return 0; }
    bool isKeyDown(HeldKey) const override { return false; }
    CursorPosition cursorPosition() const override { return at; }
    void nudge() override {}
    CursorPosition at;
};

class TipsProvider final : public ComObject<TipsProvider, IHintPageProvider> {
public:
    std::uint32_t getHintPageCount() override { return 2; }
    HRESULT getHintPage(std::uint32_t index, HintPage* out) override
    {
        // The index is unsigned, so this one comparison rejects everything but 0 and 1, in step
        // with the page count of 2.
        if (!out || index > 1)
            return E_INVALIDARG;
        *out = HintPage{};
        out->title = index == 0 ? u"Page 1" : u"Page 2";
        out->text = index == 0 ? u"Tip <b>1</b>" : u"Tip <b>2</b>";
        out->closeButton = u"Close";
        out->nextButton = u"Next";
        out->prevButton = u"Prev";
        out->checkBox = u"Don't show again";
        out->width = 280;
        return S_OK;
    }
    HRESULT getHintIdentifier(IString** out) override
    {
        *out = nullptr;
        // S_FALSE counts as success, so the null written above is what tells that there is no
        // identifier.
        return S_FALSE;
    }
    // The failure code leaves the press to the box, which then starts a drag. The toast's provider
    // takes the press instead, and the second test relies on that contrast.
    HRESULT onHintMouseDown(HintBoxPart, std::int32_t, std::int32_t) override { return E_NOTIMPL; }
};

class CountingTask final : public ComObject<CountingTask, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ++runs;
        return S_OK;
    }
    int runs = 0;
};

// Objects passed to deleteLater() are destroyed only when their DeferredDelete event is delivered.
// No event loop runs between the steps of a test, so this delivers those events by hand.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class HintWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        main_ = std::make_unique<QWidget>();
        main_->setGeometry(100, 100, 1000, 700);
        main_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
        host_ = std::make_unique<QtHintHost>(main_.get(), &input_);
        // The manager gets plain pointers to the timers and the host, which therefore have to
        // outlive it.
        manager_ = std::make_unique<HintManager>(&timers_, host_.get(), makeHintBoxWindowFactory(main_.get()));
    }
    void TearDown() override
    {
        // The manager goes first, while the main widget and the host still exist; whatever it
        // leaves for deferred deletion is then flushed.
        manager_.reset();
        flushDeletes();
    }
    desktop::HintBox* box(const char* name) const
    {
        // A hint box is a window of its own but still a Qt child of the main widget, so the search
        // starts there. It gives null once the box is deleted.
        return main_->findChild<desktop::HintBox*>(QString::fromLatin1(name));
    }
    template <class W>
    W* part(QWidget* window, const char* id) const
    {
        return window->findChild<W*>(QString::fromLatin1(id));
    }

    // Members are destroyed in reverse order, so the manager and the host go before the widget,
    // input and timers they point to.
    ManualTimerHost timers_;
    FakeInput input_;
    std::unique_ptr<QWidget> main_;
    std::unique_ptr<QtHintHost> host_;
    std::unique_ptr<HintManager> manager_;
};

TEST_F(HintWindowsTest, AHintBoxIsAFramelessToolWindowWhoseElementsCarryThePage)
{
    Holder<IHintPageProvider> tips;
    tips.attach(new TipsProvider());
    tips->AddRef();
    // The values come back in the dump below: offset 100, 100, anchor 0x11 and kind 3. The kind
    // also ends the object name, Hint3.
    ASSERT_EQ(manager_->onHintBoxEvent({tips.get(), 100, 100, 0x11, 3, 0}), S_OK);
    desktop::HintBox* window = box("Hint3");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Qt's window types share bits: Tool contains the bits of Dialog and Popup. Comparing the
    // whole masked type is therefore stricter than testing one flag.
    EXPECT_EQ(window->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
    // The offset is measured from the top left of the main widget. With that widget at 100, 100 on
    // the screen, the box lands at 200, 200.
    EXPECT_EQ(window->geometry().topLeft(), main_->mapToGlobal(QPoint(100, 100)));
    EXPECT_EQ(window->width(), 280);
    // The box counts as visible from the start but is fully transparent until the timers move.
    EXPECT_EQ(window->windowOpacity(), 0.0);

    auto* title = part<QLabel>(window, "idTitle");
    auto* text = part<QLabel>(window, "idText");
    ASSERT_TRUE(title && text);
    EXPECT_EQ(title->text(), QStringLiteral("Page 1"));
    // The program's own pages keep their markup.
    EXPECT_EQ(text->textFormat(), Qt::RichText);
    EXPECT_FALSE(part<QAbstractButton>(window, "idCustom")->isVisibleTo(window));
    EXPECT_TRUE(part<QAbstractButton>(window, "idNext")->isVisibleTo(window));

    timers_.advance(100);
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
    QTest::mouseClick(part<QAbstractButton>(window, "idNext"), Qt::LeftButton);
    EXPECT_EQ(title->text(), QStringLiteral("Page 2"));
    // Next on the last page changes nothing. Pages count from 0, which is why the dump below says
    // page 1 of 2.
    QTest::mouseClick(part<QAbstractButton>(window, "idNext"), Qt::LeftButton);
    EXPECT_EQ(title->text(), QStringLiteral("Page 2"));
    QTest::mouseClick(part<QCheckBox>(window, "idDontShowAgainBox"), Qt::LeftButton);
    EXPECT_TRUE(manager_->lastBoxOfKind(3)->dontShowAgainChecked());

    QJsonObject dump = window->dumpExtra();
    EXPECT_EQ(dump.value("kind").toInt(), 3);
    EXPECT_EQ(dump.value("anchor").toInt(), 0x11);
    EXPECT_EQ(dump.value("offset").toArray(), (QJsonArray{100, 100}));
    EXPECT_EQ(dump.value("page").toInt(), 1);
    EXPECT_EQ(dump.value("pages").toInt(), 2);
    EXPECT_EQ(dump.value("state").toInt(), kFadeShown);
    EXPECT_EQ(dump.value("alpha").toInt(), 255);
    EXPECT_FALSE(dump.value("closed").toBool());

    QTest::mouseClick(part<QAbstractButton>(window, "idClose"), Qt::LeftButton);
    dump = window->dumpExtra();
    EXPECT_TRUE(dump.value("closed").toBool());
    // Closing only begins the fade: the window and its dump stay readable until the alpha has run
    // out.
    EXPECT_EQ(dump.value("state").toInt(), kFadeOut);
    timers_.advance(100);
    EXPECT_EQ(window->dumpExtra().value("alpha").toInt(), 245);
    // Opacity is the alpha divided by 255, so 245 gives about 0.96.
    EXPECT_NEAR(window->windowOpacity(), 245 / 255.0, 1e-6);
    timers_.advance(500);
    flushDeletes();
    EXPECT_EQ(box("Hint3"), nullptr);
}

TEST_F(HintWindowsTest, TooltipsAndToastsShowTheirTextsAsPlainText)
{
    input_.at = {600, 600};
    // A label that guessed its format could treat this as markup and try to load the image. As
    // plain text the characters come back unchanged.
    const HintRequest tip{u"<img src=\"/etc/hostname\"><b>IMG_0042</b>", 100, 100, {90, 90, 140, 120}};
    ASSERT_EQ(manager_->onShowHintEvent(tip), S_OK);
    timers_.advance(1000);
    desktop::HintBox* tooltip = box("Hint1");
    ASSERT_NE(tooltip, nullptr);
    auto* text = part<QLabel>(tooltip, "idText");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), QStringLiteral("<img src=\"/etc/hostname\"><b>IMG_0042</b>"));
    // Mouse input passes through a tooltip, unlike the box of kind 3, whose buttons need it.
    EXPECT_TRUE(tooltip->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_FALSE(part<QLabel>(tooltip, "idTitle")->isVisibleTo(tooltip));
    EXPECT_LE(tooltip->width(), 500);
    // The cursor lies outside the hot area: the tooltip closes.
    timers_.advance(100);
    EXPECT_TRUE(tooltip->dumpExtra().value("closed").toBool());

    StringHolder title;
    StringHolder message;
    ASSERT_EQ(setString(title, u"Saved"), S_OK);
    ASSERT_EQ(setString(message, u"<i>report</i>.tif"), S_OK);
    Holder<IHintPageProvider> toast;
    Holder<CountingTask> click;
    click.attach(new CountingTask());
    click->AddRef();
    ASSERT_EQ(createNotificationPopupItem(title.get(), message.get(), click.get(), toast.put()), S_OK);
    ASSERT_EQ(manager_->onHintBoxEvent({toast.get(), 13, 40, 0x14, 47, 5000}), S_OK);
    desktop::HintBox* popup = box("Hint47");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(part<QLabel>(popup, "idText")->textFormat(), Qt::PlainText);
    EXPECT_EQ(part<QLabel>(popup, "idTitle")->textFormat(), Qt::PlainText);
    const QPoint mainTopRight = main_->mapToGlobal(QPoint(main_->width(), 0));
    // QRect::right() is one less than the true edge, hence the 1. Anchor 0x14 measures inwards
    // from the right: in a main widget 1000 wide the toast ends at 987 and, being 220 wide, starts
    // at 767.
    EXPECT_EQ(popup->geometry().right() + 1, mainTopRight.x() - 13);
    EXPECT_EQ(popup->geometry().top(), mainTopRight.y() + 40);
    EXPECT_EQ(popup->width(), 220);
    // A press on the toast's text is the provider's: its click runs, no drag.
    QTest::mousePress(part<QLabel>(popup, "idText"), Qt::LeftButton);
    // The task has run by now although the button is still down: the press alone triggers it.
    EXPECT_EQ(click->runs, 1);
    EXPECT_FALSE(manager_->lastBoxOfKind(47)->dragging());
    QTest::mouseRelease(part<QLabel>(popup, "idText"), Qt::LeftButton);

    // A press on a hint box's text that its provider leaves starts a drag.
    Holder<IHintPageProvider> tips;
    tips.attach(new TipsProvider());
    tips->AddRef();
    ASSERT_EQ(manager_->onHintBoxEvent({tips.get(), 100, 100, 0x11, 3, 0}), S_OK);
    QTest::mousePress(part<QLabel>(box("Hint3"), "idText"), Qt::LeftButton);
    EXPECT_TRUE(manager_->lastBoxOfKind(3)->dragging());
    QTest::mouseRelease(part<QLabel>(box("Hint3"), "idText"), Qt::LeftButton);
    EXPECT_FALSE(manager_->lastBoxOfKind(3)->dragging());
}

TEST_F(HintWindowsTest, TheDarkOverlayCoversItsOwnerAndFadesByItsModel)
{
    DarkOverlayWindow overlay(&timers_, main_.get());
    overlay.fadeOverlayTo(kDarkOverlayModalAlpha);
    QWidget* window = main_->findChild<QWidget*>(QStringLiteral("darkOverlay"));
    ASSERT_NE(window, nullptr);
    // The lookup above matches any QWidget of that name, so the class is checked separately
    // through its meta-object.
    EXPECT_STREQ(window->metaObject()->className(), "vm::desktop::DarkOverlay");
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    // frameGeometry() includes the title bar and borders, so the overlay covers those as well as
    // the contents.
    EXPECT_EQ(window->geometry(), main_->frameGeometry());
    QJsonObject dump = overlay.widget()->dumpExtra();
    EXPECT_EQ(dump.value("alpha").toInt(), 0);
    EXPECT_EQ(dump.value("target").toInt(), 120);
    EXPECT_EQ(dump.value("t").toDouble(), 0.0);
    timers_.advance(30);
    // The fade is even over 450: after 30 the alpha is 120 * 30 / 450 = 8. The next 420 complete
    // the 450 and reach 120.
    EXPECT_EQ(overlay.widget()->dumpExtra().value("alpha").toInt(), 8);
    EXPECT_NEAR(window->windowOpacity(), 8 / 255.0, 1e-6);
    timers_.advance(420);
    EXPECT_EQ(overlay.widget()->dumpExtra().value("alpha").toInt(), 120);
    overlay.fadeOverlayTo(0);
    timers_.advance(450);
    flushDeletes();
    // Fading back to 0 also removes the window, once the deferred deletion has run.
    EXPECT_EQ(main_->findChild<QWidget*>(QStringLiteral("darkOverlay")), nullptr);
}

TEST_F(HintWindowsTest, TheMessageBandRunsItsContentsLoopWhileTheOwnerIsDisabled)
{
    MessageOverlayWindow band(&timers_, main_.get());
    auto* dialog = new QDialog();
    bool ownerDisabled = false;
    bool hosted = false;
    // showOverlayModal() blocks, so the checks are queued beforehand and run inside its event
    // loop. They capture locals by reference, which works because the call returns only after they
    // have run.
    QMetaObject::invokeMethod(
        dialog,
        [&] {
            ownerDisabled = !main_->isEnabled();
            hosted = band.widget() && dialog->parentWidget() == band.widget() &&
                     band.widget()->objectName() == QStringLiteral("MessageOverlay");
            // Ending the dialog ends the loop, and its code 6 becomes the result of
            // showOverlayModal().
            dialog->done(6);
        },
        Qt::QueuedConnection);
    Holder<IOverlayContent> content;
    ASSERT_EQ(createWidgetOverlayContent(dialog, content.put()), S_OK);
    EXPECT_EQ(band.showOverlayModal(content.get(), 120), 6);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(hosted);
    EXPECT_TRUE(main_->isEnabled());
    // The call returns while the band is still fading out; its window goes only after the timers
    // advance and deletions are flushed.
    EXPECT_EQ(band.overlay().state(), kFadeOut);
    timers_.advance(200);
    flushDeletes();
    EXPECT_FALSE(band.windowExists());
    // The dialog has to be released from the band before the band's widget dies, since Qt deletes
    // children with their parent. The test then owns it again and deletes it.
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    delete dialog;
}

} // namespace
} // namespace vm
