// The report template page in the message band over a main window: a click
// on a template's block reports its index to the task and ends the page
// with 1; Escape ends it with 2 and reports nothing.
#include "applications/ui/qt/report_template_dialog.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/ui/panels/report_export_command.h"
#include "applications/ui/qt/message_overlay_window.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/ui/timer_host.h"

#include <QApplication>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

class RecordingTask final : public ComObject<RecordingTask, IReportExportTask> {
public:
    void setSelectedIndex(std::uint32_t index) override { selected.push_back(index); }
    void setOpenAfter(bool) override {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    std::vector<std::uint32_t> selected;
};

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
    EXPECT_EQ(stream->Seek(0, 0, nullptr), S_OK);
    Holder<IExportFormatList> list;
    EXPECT_EQ(createExportFormatList(stream.get(), kReportDescriptorRoot, list.put()), S_OK);
    return list;
}

class ReportTemplateDialogTest : public ::testing::Test {
protected:
    static constexpr int kNotEnded = -7;

    void SetUp() override
    {
        (void)qtTestApplication();
        main_ = std::make_unique<QWidget>();
        main_->setGeometry(100, 100, 900, 600);
        main_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
        band_ = std::make_unique<MessageOverlayWindow>(&timers_, main_.get());
        Holder<IExportFormatList> list = threeTemplates();
        ASSERT_EQ(buildReportTemplatePage(list.get(), page_, address_), S_OK);
    }
    void TearDown() override
    {
        timers_.advance(1000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        band_.reset();
    }
    // Shows the page and, once its loop runs, does `act` on the page.
    HRESULT show(const std::function<void(ReportTemplateDialog&)>& act, std::int32_t* answer)
    {
        QMetaObject::invokeMethod(
            main_.get(),
            [this, act] {
                auto* dialog = band_->widget() ? band_->widget()->findChild<ReportTemplateDialog*>(
                                                     QLatin1String(kReportTemplatePageName))
                                               : nullptr;
                shownInBand_ = dialog != nullptr && dialog->isVisible() && !main_->isEnabled();
                if (!dialog)
                    return;
                bool ended = false;
                QObject::connect(dialog, &QDialog::finished, [&ended](int) { ended = true; });
                act(*dialog);
                // A page the action did not end fails the test instead of
                // waiting for ever.
                if (!ended)
                    dialog->done(kNotEnded);
            },
            Qt::QueuedConnection);
        return showReportTemplatePage(*band_, task_.get(), stringText(page_), stringText(address_), answer);
    }
    // Clicks the anchor of the block showing `label`.
    static void clickBlock(ReportTemplateDialog& dialog, const QString& label)
    {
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

TEST_F(ReportTemplateDialogTest, AClickOutsideTheBlocksNeitherSelectsNorEnds)
{
    ReportTemplateDialog dialog(task_.get());
    ASSERT_EQ(loadInlinePage(&dialog, stringText(page_), stringText(address_)), S_OK);
    int ended = 0;
    QObject::connect(&dialog, &QDialog::finished, [&](int) { ++ended; });
    dialog.followLink(QUrl(QStringLiteral("vm:click/idHint")));
    dialog.followLink(QUrl(QStringLiteral("vm:click/idTemplateX")));
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(task_->selected.empty());
    dialog.followLink(QUrl(QStringLiteral("vm:click/idTemplate2")));
    EXPECT_EQ(task_->selected, std::vector<std::uint32_t>{2});
}

TEST_F(ReportTemplateDialogTest, ABlocksHintShowsWhenThePointerRestsOnIt)
{
    // The browser runs no mouse-over script: the hint is the block's tooltip.
    ReportTemplateDialog dialog(task_.get());
    ASSERT_EQ(loadInlinePage(&dialog, stringText(page_), stringText(address_)), S_OK);
    for (const char* name : {"Short", "Full", "Complete"}) {
        QTextCursor cursor = dialog.browser()->document()->find(QString::fromLatin1(name));
        ASSERT_FALSE(cursor.isNull()) << name;
        EXPECT_EQ(cursor.charFormat().toolTip(), QStringLiteral("About ") + QString::fromLatin1(name));
    }
}

TEST_F(ReportTemplateDialogTest, APageWithoutTextOrTaskIsRefused)
{
    std::int32_t answer = 5;
    EXPECT_EQ(showReportTemplatePage(*band_, nullptr, stringText(page_), nullptr, &answer), E_INVALIDARG);
    EXPECT_EQ(showReportTemplatePage(*band_, task_.get(), nullptr, nullptr, &answer), E_INVALIDARG);
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(band_->windowExists());
}

} // namespace
} // namespace vm
