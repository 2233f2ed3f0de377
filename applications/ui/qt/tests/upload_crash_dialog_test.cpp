// The crash description dialog: its names, texts and limits, the name and
// e-mail address read from and kept in the per-user store, the note Send
// makes, and the offer over the main window handing the answer on.
#include "applications/ui/qt/upload_crash_dialog.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/services/standard_context_services.h"
#include "applications/core/properties/property_set.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vm {
namespace {

namespace fs = std::filesystem;

class UploadCrashDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        ASSERT_EQ(createPropertySet(settings_.put()), S_OK);
    }
    std::string stored(const char16_t* key)
    {
        const char16_t* text = settings_->GetString(key, u"<none>");
        return utf16ToUtf8(text ? text : u"");
    }
    Holder<IPropertySet> settings_;
};

TEST_F(UploadCrashDialogTest, ControlsCarryTheirNamesTextsAndLimits)
{
    ASSERT_EQ(settings_->SetString(kCrashNameKey, u"Ann"), S_OK);
    ASSERT_EQ(settings_->SetString(kCrashEmailKey, u"a@b.c"), S_OK);
    UploadCrashDialog dialog(settings_.get());
    EXPECT_EQ(dialog.objectName(), QStringLiteral("UploadCrashDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Crash Description"));
    struct Named {
        QWidget* widget;
        const char* name;
    };
    for (const Named& n : {Named{dialog.nameEdit(), "crashName"}, Named{dialog.emailEdit(), "crashEmail"},
                           Named{dialog.commentEdit(), "crashComment"}, Named{dialog.limitLabel(), "crashLimit"},
                           Named{dialog.sendButton(), "crashSend"}, Named{dialog.cancelButton(), "crashCancel"}}) {
        ASSERT_NE(n.widget, nullptr) << n.name;
        EXPECT_EQ(n.widget->objectName(), QString::fromLatin1(n.name));
        EXPECT_EQ(dialog.findChild<QWidget*>(QString::fromLatin1(n.name)), n.widget);
    }
    EXPECT_EQ(dialog.limitLabel()->text(), QStringLiteral("(Max. 200 characters)"));
    EXPECT_EQ(dialog.sendButton()->text(), QStringLiteral("Send"));
    EXPECT_EQ(dialog.cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(dialog.nameEdit()->maxLength(), 97);
    EXPECT_EQ(dialog.emailEdit()->maxLength(), 97);
    // The last report's name and address are there again.
    EXPECT_EQ(dialog.nameEdit()->text(), QStringLiteral("Ann"));
    EXPECT_EQ(dialog.emailEdit()->text(), QStringLiteral("a@b.c"));

    // A comment typed or pasted past the limit keeps its first 200
    // characters, without splitting a surrogate pair at the edge.
    dialog.commentEdit()->setPlainText(QString(201, QLatin1Char('x')));
    EXPECT_EQ(dialog.commentEdit()->toPlainText(), QString(200, QLatin1Char('x')));
    dialog.commentEdit()->setPlainText(QString(199, QLatin1Char('y')) + QString::fromUtf8("\xF0\x9F\x98\x80") +
                                       QStringLiteral("z"));
    EXPECT_EQ(dialog.commentEdit()->toPlainText(), QString(199, QLatin1Char('y')));
}

TEST_F(UploadCrashDialogTest, SendJoinsTheFieldsAndKeepsNameAndAddressCancelKeepsNothing)
{
    struct Case {
        const char* name;
        const char* email;
        std::string comment;
        std::string note;
    };
    const Case cases[] = {
        {"Ann", "a@b.c", std::string(200, 'x'), "Ann , a@b.c , " + std::string(200, 'x')},
        {"", "", "", " ,  , "},
        {"", "a@b.c", "it froze", " , a@b.c , it froze"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(settings_->Clear(), S_OK);
        UploadCrashDialog dialog(settings_.get());
        dialog.nameEdit()->setText(QString::fromUtf8(c.name));
        dialog.emailEdit()->setText(QString::fromUtf8(c.email));
        dialog.commentEdit()->setPlainText(QString::fromStdString(c.comment));
        dialog.sendButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.note;
        EXPECT_EQ(dialog.note(), c.note);
        EXPECT_EQ(stored(kCrashNameKey), c.name);
        EXPECT_EQ(stored(kCrashEmailKey), c.email);
    }

    ASSERT_EQ(settings_->Clear(), S_OK);
    UploadCrashDialog dialog(settings_.get());
    dialog.nameEdit()->setText(QStringLiteral("Bob"));
    dialog.cancelButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.note().empty());
    EXPECT_EQ(stored(kCrashNameKey), "<none>");
}

// The offer over a window with a context whose questions are scripted.
class CrashOfferTest : public testing::TempFolderTest {
protected:
    CrashOfferTest() : TempFolderTest("vm-crash-offer") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        (void)qtTestApplication();
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.log = &log_;
        options.services = ContextServices::of(services_);
        ASSERT_EQ(createApplicationContext(holder_.put(), options), S_OK);
        context_ = static_cast<ApplicationContext*>(holder_.get());
        services_.attachContext(context_);
        dump_ = dir_ / "VeldmarkCrash_1_2-3_4_5_6_7_VM.dmp";
        std::ofstream(dump_, std::ios::binary) << "MDMP";
    }
    void TearDown() override
    {
        if (context_)
            (void)context_->shutdownApplicationContext();
        TempFolderTest::TearDown();
    }
    std::u16string dumpPath() const { return utf8ToUtf16(dump_.string()); }

    HeadlessUiServices ui_;
    MemoryContextLog log_;
    StandardContextServices services_{&ui_, &log_};
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    fs::path dump_;
};

TEST_F(CrashOfferTest, WithoutAWindowNothingIsShownAndTheDumpStays)
{
    WindowCrashReportOffer offer([] { return nullptr; }, nullptr, AppServices(context_));
    EXPECT_EQ(offer.showUploadCrashDialog(dumpPath().c_str()), E_FAIL);
    EXPECT_TRUE(fs::exists(dump_));
    EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(CrashOfferTest, CancelOverTheWindowAsksToSaveTheDumpElsewhere)
{
    QWidget window;
    window.show();
    WindowCrashReportOffer offer([&window] { return &window; }, nullptr, AppServices(context_));
    // Inside the dialog's loop: the dialog is modal over the window, and
    // its Cancel is pressed.
    QString shownName;
    QWidget* shownOver = nullptr;
    QTimer::singleShot(0, [&] {
        QWidget* shown = QApplication::activeModalWidget();
        if (!shown)
            return;
        shownName = shown->objectName();
        shownOver = shown->parentWidget();
        if (auto* dialog = qobject_cast<UploadCrashDialog*>(shown))
            dialog->cancelButton()->click();
    });
    ui_.scriptAnswer(7);
    EXPECT_EQ(offer.showUploadCrashDialog(dumpPath().c_str()), S_OK);
    EXPECT_EQ(shownName, QStringLiteral("UploadCrashDialog"));
    EXPECT_EQ(shownOver, &window);
    // No: the dump is deleted.
    ASSERT_EQ(ui_.messages().size(), 1u);
    EXPECT_EQ(utf16ToUtf8(ui_.messages()[0].title), "Veldmark Mini Dump");
    EXPECT_FALSE(fs::exists(dump_));
}

} // namespace
} // namespace vm
