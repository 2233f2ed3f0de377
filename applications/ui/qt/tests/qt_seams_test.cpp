// The Qt forms of the input-state and clipboard seams on the offscreen
// platform.
#include "applications/ui/qt/qt_clipboard.h"
#include "applications/ui/qt/qt_input_state.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vm {
namespace {

class QtSeamsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "qt_seams_test";
        static char* argv[] = {name, nullptr};
        // Discovered tests do not always get the tier's environment (its
        // list is split when the tests are registered), nor does a run by
        // hand: the offscreen platform is made sure of here.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { application_.reset(); }

    static std::unique_ptr<QApplication> application_;
};

std::unique_ptr<QApplication> QtSeamsTest::application_;

TEST_F(QtSeamsTest, ClipboardTextGoesThroughTheWindowSystem)
{
    QtClipboard clipboard;
    ASSERT_EQ(clipboard.setText(u"x 12.5 \u00e9\U0001F600"), S_OK);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("x 12.5 \xc3\xa9\xf0\x9f\x98\x80"));
    std::u16string text;
    ASSERT_EQ(clipboard.getText(&text), S_OK);
    EXPECT_EQ(text, u"x 12.5 \u00e9\U0001F600");

    // What another program put there is read the same way.
    QGuiApplication::clipboard()->setText(QStringLiteral("from elsewhere"));
    ASSERT_EQ(clipboard.getText(&text), S_OK);
    EXPECT_EQ(text, u"from elsewhere");

    ASSERT_EQ(clipboard.setText(u""), S_OK);
    EXPECT_EQ(clipboard.getText(&text), S_FALSE);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(clipboard.setText(nullptr), E_POINTER);
    EXPECT_EQ(clipboard.getText(nullptr), E_POINTER);
}

TEST_F(QtSeamsTest, HeldToolKeysFollowPressAndReleaseAndANudgeOrFocusLossForgetsThem)
{
    QtInputState input;
    QWidget widget;
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));

    QTest::keyPress(&widget, Qt::Key_2);
    QTest::keyPress(&widget, Qt::Key_Space);
    QTest::keyPress(&widget, Qt::Key_5); // not a tool key
    EXPECT_FALSE(input.isKeyDown(HeldKey::Digit1));
    EXPECT_TRUE(input.isKeyDown(HeldKey::Digit2));
    EXPECT_TRUE(input.isKeyDown(HeldKey::Space));

    // An auto-repeated release is not the key coming up.
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_2, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(&widget, &repeat);
    EXPECT_TRUE(input.isKeyDown(HeldKey::Digit2));

    QTest::keyRelease(&widget, Qt::Key_2);
    EXPECT_FALSE(input.isKeyDown(HeldKey::Digit2));
    EXPECT_TRUE(input.isKeyDown(HeldKey::Space));

    QTest::keyPress(&widget, Qt::Key_4);
    input.nudge();
    EXPECT_FALSE(input.isKeyDown(HeldKey::Space));
    EXPECT_FALSE(input.isKeyDown(HeldKey::Digit4));
    EXPECT_FALSE(input.isKeyDown(static_cast<HeldKey>(kHeldKeyCount)));
    EXPECT_EQ(input.modifiers(), 0u);

    // The application losing the focus forgets them too: their releases go
    // to another program.
    QTest::keyPress(&widget, Qt::Key_1);
    QTest::keyPress(&widget, Qt::Key_3);
    ASSERT_TRUE(input.isKeyDown(HeldKey::Digit1));
    ASSERT_TRUE(input.isKeyDown(HeldKey::Digit3));
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &deactivate);
    EXPECT_FALSE(input.isKeyDown(HeldKey::Digit1));
    EXPECT_FALSE(input.isKeyDown(HeldKey::Digit3));
}

TEST_F(QtSeamsTest, CursorPositionIsTheWindowSystemsCursor)
{
    QtInputState input;
    QCursor::setPos(123, 45);
    const CursorPosition at = input.cursorPosition();
    EXPECT_EQ(at.x, QCursor::pos().x());
    EXPECT_EQ(at.y, QCursor::pos().y());
    EXPECT_EQ(at.x, 123);
    EXPECT_EQ(at.y, 45);
}

} // namespace
} // namespace vm
