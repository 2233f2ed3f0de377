// The report template page in the message band over a main window: a click
// on a template's block reports its index to the task and ends the page
// with 1; Escape ends it with 2 and reports nothing; the pointer on a block
// shows its hint in the page. And the address the finished report is
// opened by, against Qt's own file URLs.
#include "applications/ui/qt/report_template_dialog.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/ui/panels/report_export_command.h"
#include "applications/ui/qt/message_overlay_window.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/desktop_open.h"
#include "platform/ui/timer_host.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// Records the templates the page's calls choose, through the task's
// listener as the real task hears them.
class RecordingTask final : public ComObject<RecordingTask, IReportExportTask, IAppEventListener> {
public:
    // Choosing has to travel as an application event, so a direct call of this setter fails the
    // test instead of being recorded.
    void setSelectedIndex(std::uint32_t) override { ADD_FAILURE() << "the page chooses through the listener"; }
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        const auto* call = static_cast<const ReportPageCall*>(data);
        // The event code is tested before the data is read as a ReportPageCall, since the pointer
        // is untyped and its meaning depends on that code. Null data and other page calls are
        // ignored but still answered with S_OK.
        if (code == kReportPageCallEvent && call && call->code == kReportSelectCall)
            selected.push_back(call->argument);
        return S_OK;
    }
    void setOpenAfter(bool) override {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    std::vector<std::uint32_t> selected;
};

// Builds a descriptor in memory and has the real parser read it, so the list behaves like a loaded
// one. The position of a name in the loop is the index the tests expect: Short 0, Full 1, Complete
// 2.
Holder<IExportFormatList> threeTemplates()
{
    std::string text = "<Report>";
    for (const char* name : {"Short", "Full", "Complete"})
        text += std::string("<format desc=\"") + name + "\" writer=\"t\" mask=\"*.html\"><hint>About " + name +
                "</hint><body>x</body></format>";
    text += "</Report>";
    Holder<IStream> stream;
    EXPECT_EQ(createMemoryStream(stream.put(), static_cast<std::uint32_t>(text.size())), S_OK);
    std::uint32_t written = 0;
    EXPECT_EQ(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written), S_OK);
    // Writing leaves the stream's position at the end. Without going back to the start the parser
    // would find no text.
    EXPECT_EQ(stream->Seek(0, 0, nullptr), S_OK);
    Holder<IExportFormatList> list;
    EXPECT_EQ(createExportFormatList(stream.get(), kReportDescriptorRoot, list.put()), S_OK);
    return list;
}

class ReportTemplateDialogTest : public ::testing::Test {
protected:
    // Handed to done() when an action left the page open. It has to differ from the results the
    // tests expect, or a page that did nothing could pass for one that ended.
    static constexpr int kNotEnded = -7;

    void SetUp() override
    {
        (void)qtTestApplication();
        main_ = std::make_unique<QWidget>();
        main_->setGeometry(100, 100, 900, 600);
        main_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
        // The band keeps company with both the timers and the main window, so both exist before it
        // and are declared before it in the fixture.
        band_ = std::make_unique<MessageOverlayWindow>(&timers_, main_.get());
        list_ = threeTemplates();
        ASSERT_EQ(buildReportTemplatePage(list_.get(), page_, address_), S_OK);
    }
    void TearDown() override
    {
        // The order matters: time runs on first so that pending timers of the band fire, then the
        // widgets handed to deleteLater are really deleted, and the band goes last. Deferred
        // deletes are not handled by an ordinary pass over posted events, hence the explicit event
        // type.
        timers_.advance(1000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        band_.reset();
    }
    // Shows the page and, once its loop runs, does `act` on the page.
    HRESULT show(const std::function<void(ReportTemplateDialog&)>& act, std::int32_t* answer)
    {
        // showReportTemplatePage returns only when the page has ended, so the action is queued
        // beforehand and runs from inside the page's own event loop. The function object is copied
        // into the lambda, which does not depend on the caller's temporary.
        QMetaObject::invokeMethod(
            main_.get(),
            [this, act] {
                auto* dialog = band_->widget() ? band_->widget()->findChild<ReportTemplateDialog*>(
                                                     QLatin1String(kReportTemplatePageName))
                                               : nullptr;
                // Recorded while the page is up, because the main window is enabled again by the
                // time show() returns. The page counts as shown only if it was found inside the
                // band, is visible, and the main window is disabled.
                shownInBand_ = dialog != nullptr && dialog->isVisible() && !main_->isEnabled();
                if (!dialog)
                    return;
                bool ended = false;
                // The flag is a local of this lambda. Either the action or the done() below makes
                // the signal fire before the lambda returns, while the flag still exists.
                QObject::connect(dialog, &QDialog::finished, [&ended](int) { ended = true; });
                act(*dialog);
                // A page the action did not end fails the test instead of
                // waiting for ever.
                if (!ended)
                    dialog->done(kNotEnded);
            },
            Qt::QueuedConnection);
        return showReportTemplatePage(*band_, task_.get(), list_.get(), stringText(page_), stringText(address_),
                                      answer);
    }
    // Clicks the anchor of the block showing `label`.
    static void clickBlock(ReportTemplateDialog& dialog, const QString& label)
    {
        // The search returns a cursor that selects the label. Moving it one character past the
        // start drops the selection and puts it between the label's first two letters, so the
        // click lands on the anchor's text and not on its edge. cursorRect answers in viewport
        // coordinates, which is why the viewport receives the click.
        QTextBrowser* browser = dialog.browser();
        QTextCursor cursor = browser->document()->find(label);
        ASSERT_FALSE(cursor.isNull()) << label.toStdString();
        cursor.setPosition(cursor.selectionStart() + 1);
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, browser->cursorRect(cursor).center());
    }

    ManualTimerHost timers_;
    std::unique_ptr<QWidget> main_;
    std::unique_ptr<MessageOverlayWindow> band_;
    Holder<RecordingTask> task_{new RecordingTask};
    Holder<IExportFormatList> list_;
    StringHolder page_;
    StringHolder address_;
    bool shownInBand_ = false;
};

TEST_F(ReportTemplateDialogTest, ChoosingTheSecondBlockSelectsIndexOneAndEndsWithOne)
{
    std::int32_t answer = 0;
    ASSERT_EQ(show([](ReportTemplateDialog& dialog) { clickBlock(dialog, QStringLiteral("Full")); }, &answer), S_OK);
    EXPECT_TRUE(shownInBand_) << "a modal page in the band over the disabled main window";
    EXPECT_EQ(answer, kReportPageChosen);
    // Comparing the whole vector also rules out a second report from the same click.
    EXPECT_EQ(task_->selected, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(main_->isEnabled());
}

TEST_F(ReportTemplateDialogTest, EscapeEndsThePageWithoutATemplate)
{
    std::int32_t answer = 0;
    ASSERT_EQ(show([](ReportTemplateDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }, &answer), S_OK);
    EXPECT_TRUE(shownInBand_);
    EXPECT_NE(answer, kReportPageChosen) << "the command queues nothing";
    EXPECT_TRUE(task_->selected.empty());
}

TEST_F(ReportTemplateDialogTest, OnlyABlocksCallSelectsAndEnds)
{
    // This dialog stands alone, without band or event loop, so followLink can be called directly
    // and every finished signal is collected in order.
    ReportTemplateDialog dialog(task_.get(), list_.get());
    ASSERT_EQ(loadInlinePage(&dialog, stringText(page_), stringText(address_)), S_OK);
    std::vector<int> ended;
    QObject::connect(&dialog, &QDialog::finished, [&](int value) { ended.push_back(value); });
    // Each address misses in its own way: two are clicks and not calls, one has the selecting
    // call's code with an argument that is no number, and one is a well-formed call with another
    // code. The address after the loop, with code 0x2001 and argument 2, is the one that selects.
    for (const char* other : {"vm:click/idHint", "vm:click/idTemplate2", "vm:call/0x2001/x", "vm:call/0x2002/1"})
        dialog.followLink(QUrl(QString::fromLatin1(other)));
    EXPECT_TRUE(ended.empty());
    EXPECT_TRUE(task_->selected.empty());
    dialog.followLink(QUrl(QStringLiteral("vm:call/0x2001/2")));
    EXPECT_EQ(task_->selected, std::vector<std::uint32_t>{2});
    // One entry means the page ended once, after the accepted address and not during the loop.
    EXPECT_EQ(ended, std::vector<int>{kReportPageChosen});
}

// Where the pointer would rest on the block showing `label`, in the
// browser's viewport.
QPoint blockPoint(ReportTemplateDialog& dialog, const QString& label)
{
    QTextBrowser* browser = dialog.browser();
    QTextCursor cursor = browser->document()->find(label);
    // A function that returns a value cannot use ASSERT, so a missing label is reported as a
    // negative point, which the hint test checks before it moves the pointer.
    if (cursor.isNull())
        return QPoint(-1, -1);
    cursor.setPosition(cursor.selectionStart() + 1);
    return browser->cursorRect(cursor).center();
}

void movePointer(ReportTemplateDialog& dialog, const QPoint& at)
{
    QWidget* viewport = dialog.browser()->viewport();
    // The event is built by hand and sent straight to the viewport, so the hover does not depend
    // on where the real pointer is. Local and global positions are both filled in and agree with
    // each other.
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    // The page is expanded again once the browser's own handling is over.
    QCoreApplication::sendPostedEvents(&dialog);
}

TEST_F(ReportTemplateDialogTest, ThePointerOnABlockShowsItsHintInThePage)
{
    ReportTemplateDialog dialog(task_.get(), list_.get());
    dialog.resize(600, 400);
    dialog.show();
    // The page is loaded after the dialog has its size and is shown, so the block positions read
    // below come from the layout in use.
    ASSERT_EQ(loadInlinePage(&dialog, stringText(page_), stringText(address_)), S_OK);
    const auto text = [&] { return dialog.browser()->toPlainText(); };
    EXPECT_FALSE(text().contains(QStringLiteral("About"))) << "no hint before the pointer is on a block";
    // The steps build on each other: from no hint to one, from one block straight to another, off
    // all blocks, and on again. This covers replacing a hint as well as showing and removing it.
    const struct {
        const char* onto; // null: off every block
        std::int32_t shown;
        const char* hint;
    } steps[] = {
        {"Full", 1, "About Full"},
        {"Short", 0, "About Short"},
        {nullptr, -1, nullptr},
        {"Complete", 2, "About Complete"},
    };
    for (const auto& step : steps) {
        // The point is looked up afresh in every step because a shown hint is part of the page's
        // text and can shift the blocks. (590, 390) is near the lower right corner of the 600 x
        // 400 dialog, away from the blocks.
        const QPoint at = step.onto ? blockPoint(dialog, QString::fromLatin1(step.onto)) : QPoint(590, 390);
        ASSERT_GE(at.x(), 0) << step.onto;
        movePointer(dialog, at);
        EXPECT_EQ(dialog.shownHint(), step.shown) << (step.onto ? step.onto : "off");
        for (const char* name : {"Short", "Full", "Complete"}) {
            const QString hint = QStringLiteral("About ") + QString::fromLatin1(name);
            // All three hints are checked in every step, so the previous one has to be gone too.
            // With a null hint the expected value is false for each name, and the null is never
            // converted.
            EXPECT_EQ(text().contains(hint), step.hint && hint == QString::fromLatin1(step.hint))
                << (step.onto ? step.onto : "off") << " " << name;
        }
    }
    // The page built again still chooses by its blocks.
    QTest::mouseClick(dialog.browser()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      blockPoint(dialog, QStringLiteral("Complete")));
    EXPECT_EQ(task_->selected, std::vector<std::uint32_t>{2});
}

TEST_F(ReportTemplateDialogTest, ABlocksHintIsItsTooltipToo)
{
    ReportTemplateDialog dialog(task_.get(), list_.get());
    ASSERT_EQ(loadInlinePage(&dialog, stringText(page_), stringText(address_)), S_OK);
    for (const char* name : {"Short", "Full", "Complete"}) {
        QTextCursor cursor = dialog.browser()->document()->find(QString::fromLatin1(name));
        ASSERT_FALSE(cursor.isNull()) << name;
        // The tooltip is read from the character format at the label, the same text the hover
        // inserts into the page.
        EXPECT_EQ(cursor.charFormat().toolTip(), QStringLiteral("About ") + QString::fromLatin1(name));
    }
}

TEST_F(ReportTemplateDialogTest, APageWithoutTextListOrTaskIsRefused)
{
    // A start value other than 0 shows that the refused calls write the answer, and do not merely
    // leave it alone.
    std::int32_t answer = 5;
    EXPECT_EQ(showReportTemplatePage(*band_, nullptr, list_.get(), stringText(page_), nullptr, &answer), E_INVALIDARG);
    EXPECT_EQ(showReportTemplatePage(*band_, task_.get(), list_.get(), nullptr, nullptr, &answer), E_INVALIDARG);
    EXPECT_EQ(showReportTemplatePage(*band_, task_.get(), nullptr, stringText(page_), nullptr, &answer), E_INVALIDARG);
    EXPECT_EQ(answer, 0);
    // The arguments are refused before the band creates its window, so a bad call leaves nothing
    // on screen.
    EXPECT_FALSE(band_->windowExists());
}

// The finished report is opened by its file URL: Qt's own encoding of a
// local file is the reference, for the names a person may give it.
TEST(ReportFileUrlTest, TheOpenedAddressIsQtsLocalFileUrl)
{
    QString everyByte = QStringLiteral("/tmp/");
    // Covers the 126 ASCII characters from 1 to 127 apart from the slash. Zero is left out as a
    // terminator, and a slash would split the name into directories.
    for (int c = 1; c < 128; ++c)
        if (c != '/')
            everyByte += QChar(c);
    // Beyond the reserved characters, the list holds names outside ASCII, a relative path, the
    // bare root, and a path with two leading slashes, whose first part Qt takes as the host of the
    // URL.
    const QString paths[] = {
        QStringLiteral("/tmp/r#1.html"),
        QStringLiteral("/home/a b/c%d?e.html"),
        QString::fromUtf8("/data/\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.html"),
        QStringLiteral("/p/[q]{r}^`|\\\"<>'!$&()*+,;=:@~-._"),
        everyByte,
        QStringLiteral("relative/a b.html"),
        QStringLiteral("//host/share/x.html"),
        QStringLiteral("/"),
    };
    for (const QString& path : paths) {
        const QByteArray utf8 = path.toUtf8();
        // The view borrows the bytes of utf8, so that array is a named local and not a temporary.
        const std::string ours = localFileUrl(
            std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        EXPECT_EQ(ours, QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdString()) << utf8.constData();
    }
    // An empty path gives an empty address and not a bare scheme.
    EXPECT_EQ(localFileUrl(""), "");
}

} // namespace
} // namespace vm
