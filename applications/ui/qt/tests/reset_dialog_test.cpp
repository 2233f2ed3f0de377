// The start-up reset dialog: its names and texts, the first option chosen
// at the start, and the index Reset hands back (Cancel and closing hand
// back none).
#include "applications/ui/qt/reset_dialog.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(ResetDialog, ShowsTheCaptionTheFourOptionsAndTheFirstChosen)
{
    (void)qtTestApplication();
    CResetDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("ResetDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Veldmark Reset"));
    EXPECT_TRUE(dialog.isModal());
    ASSERT_EQ(dialog.optionList()->count(), 4);
    EXPECT_EQ(dialog.optionList()->objectName(), QStringLiteral("resetOptions"));
    EXPECT_EQ(dialog.optionList()->itemText(0), QStringLiteral("Reset the application settings"));
    EXPECT_EQ(dialog.optionList()->itemText(3), QStringLiteral("Make it like a clean install"));
    EXPECT_EQ(dialog.optionList()->currentIndex(), 0);
    EXPECT_EQ(dialog.okButton()->objectName(), QStringLiteral("resetOk"));
    EXPECT_EQ(dialog.okButton()->text(), QStringLiteral("Reset"));
    EXPECT_EQ(dialog.cancelButton()->objectName(), QStringLiteral("resetCancel"));
    EXPECT_EQ(dialog.cancelButton()->text(), QStringLiteral("Cancel"));
    // Before a button is pressed the chosen index is -1, although the list already stands on
    // option 0. The two must not be mixed up: the list's position is no decision yet.
    EXPECT_EQ(dialog.chosenIndex(), -1);
    EXPECT_EQ(dialog.explanation()->palette().color(QPalette::WindowText), QColor(0x53, 0x53, 0x53));
    EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(Qt::white));
    // Moving the list off its first entry shows that the dump reports the current position and not
    // the one at the start.
    dialog.optionList()->setCurrentIndex(2);
    const QJsonObject dump = dialog.dumpExtra().value(QStringLiteral("ResetDialog")).toObject();
    EXPECT_EQ(dump.value(QStringLiteral("index")).toInt(), 2);
    const QJsonArray options = dump.value(QStringLiteral("options")).toArray();
    ASSERT_EQ(options.size(), 4);
    EXPECT_EQ(options[1].toString(), QStringLiteral("Reset the user interface and layout"));
}

TEST(ResetDialog, ResetHandsBackTheChosenOptionAndCancelNone)
{
    (void)qtTestApplication();
    struct Case {
        int chosen;
        bool reset;
        std::int32_t answer;
    } cases[] = {{0, true, 0}, {1, true, 1}, {3, true, 3}, {2, false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        bool shown = false;
        // chooseResetOption blocks in a modal loop, so the click is scheduled first and runs from
        // inside that loop. Capturing by reference works because the call returns only after the
        // loop, while the locals are still there.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CResetDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            shown = true;
            dialog->optionList()->setCurrentIndex(c.chosen);
            (c.reset ? dialog->okButton() : dialog->cancelButton())->click();
        });
        QtStartupResetDialog presenter;
        EXPECT_EQ(presenter.chooseResetOption(), c.answer);
        // Without this check, a cancel case would also pass if the dialog had never appeared and
        // the presenter had simply answered -1.
        EXPECT_TRUE(shown);
    }
}

} // namespace
} // namespace vm
