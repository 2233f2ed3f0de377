/*
 * Sends synthetic mouse events to an image button and counts how often its action runs, samples
 * the pixels of the close button's strip, and cancels a dialog through its close button. Every
 * test gets the Qt application first, because widgets and pixmaps cannot exist without one.
 */
#include "applications/ui/qt/image_button.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QTest>

#include <gtest/gtest.h>

namespace vm {
namespace {

class CountingAction final : public ComObject<CountingAction, IImageButtonAction> {
public:
    int runs = 0;
    HRESULT invoke() override
    {
        ++runs;
        return S_OK;
    }
};

TEST(ImageButtonTest, RunsItsActionOnlyOnAReleaseAfterAPress)
{
    (void)qtTestApplication();
    Holder<CountingAction> action(new CountingAction);
    ImageButton button;
    EXPECT_EQ(button.setupImageButton(25, nullptr), E_INVALIDARG);
    ASSERT_EQ(button.setupImageButton(25, action.get()), S_OK);
    EXPECT_EQ(button.size(), QSize(25, 25));
    // An empty pixmap fails with E_FAIL, so the setup is repeated below to leave the button
    // configured for the mouse steps.
    EXPECT_EQ(button.setupImageButton(25, action.get(), QPixmap()), E_FAIL);
    ASSERT_EQ(button.setupImageButton(25, action.get()), S_OK);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));

    // A release with no press before it must leave the count at 0.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(action->runs, 0);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(button.stateIndex(), 2);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(action->runs, 1);
    EXPECT_FALSE(button.pressed());
}

TEST(ImageButtonTest, TheCloseStripHoldsThreeStatesWithAlpha)
{
    (void)qtTestApplication();
    const QImage strip = closeButtonStrip().toImage();
    // The 75 columns are three frames of 25, so x = 5, 30 and 55 below are the same column, 5, of
    // each frame.
    ASSERT_EQ(strip.size(), QSize(75, 25));
    EXPECT_TRUE(strip.hasAlphaChannel());
    EXPECT_EQ(qAlpha(strip.pixel(1, 1)), 0);
    // The hot and pressed discs differ from each other and from the plain
    // cross at the same place.
    EXPECT_NE(strip.pixel(5, 12), strip.pixel(30, 12));
    EXPECT_NE(strip.pixel(30, 12), strip.pixel(55, 12));
}

TEST(ImageButtonTest, TheCloseButtonSitsTopRightAndEndsTheDialogWithCancel)
{
    (void)qtTestApplication();
    Holder<IImageButtonAction> orphan;
    EXPECT_EQ(createCancelAction(nullptr, orphan.put()), E_INVALIDARG);

    CloseButtonDHTMLDialog dialog(nullptr);
    dialog.resize(400, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ImageButton* button = dialog.findChild<ImageButton*>(QStringLiteral("closeButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("controlId").toInt(), kCloseButtonControlId);
    // The left edge is the width less the button and its right margin: 400 - 25 - 30 = 345, and
    // 445 after the resize to 500.
    EXPECT_EQ(button->geometry(), QRect(400 - 25 - 30, 10, 25, 25));
    dialog.resize(500, 300);
    EXPECT_EQ(button->x(), 500 - 25 - 30);

    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), kPageAnswerCancel);
}

} // namespace
} // namespace vm
