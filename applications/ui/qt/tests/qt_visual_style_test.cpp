/*
 * Checks the application-wide look: the palette built from the colour table, the style sheet, and
 * the colours that really reach the screen. Applying the style changes the one shared
 * QApplication, so the fixture puts sheet and palette back after each test. The colour depth
 * passed in decides whether the style is applied at all.
 */
#include "applications/ui/qt/qt_visual_style.h"

#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/visual_style.h"

#include <QApplication>
#include <QListWidget>
#include <QMenuBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include <gtest/gtest.h>

namespace vm {
namespace {

class VisualStyleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { (void)qtTestApplication(); }
    void TearDown() override
    {
        // The application object is shared by the tests, so a sheet or palette left behind would
        // carry over into the next one.
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
    }
};

TEST_F(VisualStyleTest, PaletteTakesTheTableInEveryActiveState)
{
    const QPalette palette = visualStylePalette();
    // Qt keeps colours per group; checking both shows that a window losing activation keeps its
    // highlight. The disabled group has a gray of its own, checked at the end.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        EXPECT_EQ(palette.color(group, QPalette::Highlight), QColor(85, 161, 255)) << group;
        EXPECT_EQ(palette.color(group, QPalette::ToolTipBase), QColor(255, 255, 255)) << group;
        EXPECT_EQ(palette.color(group, QPalette::ToolTipText), QColor(32, 32, 32)) << group;
    }
    for (const StylePaletteEntry& entry : stylePaletteEntries()) {
        const StyleRgb rgb = styleColour(entry.path);
        // Catches a palette entry whose path finds no colour in the style table.
        EXPECT_NE(rgb, kMissingStyleColour) << entry.path;
    }
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), QColor(141, 141, 141));
}

TEST_F(VisualStyleTest, ApplyingTwiceGivesTheSameSheetAndPalette)
{
    QApplication& app = qtTestApplication();
    ASSERT_EQ(applyVisualStyle(app, 32), S_OK);
    const QString sheet = app.styleSheet();
    const QPalette palette = QApplication::palette();
    // Kept to compare addresses: the second call must leave the same style object in place.
    const QStyle* style = app.style();
    EXPECT_EQ(sheet, visualStyleSheetText());
    EXPECT_FALSE(sheet.isEmpty());
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Highlight), QColor(85, 161, 255));

    // As after a resume.
    ASSERT_EQ(applyVisualStyle(app), S_OK);
    EXPECT_EQ(app.styleSheet(), sheet);
    EXPECT_TRUE(QApplication::palette() == palette);
    EXPECT_EQ(app.style(), style); // the style is not made again
}

TEST_F(VisualStyleTest, AnEightBitScreenKeepsTheToolkitsLook)
{
    QApplication& app = qtTestApplication();
    app.setStyleSheet(QString());
    QPalette plain;
    // A highlight that is not the style's own, so an untouched palette can be told from a replaced
    // one.
    plain.setColor(QPalette::Highlight, QColor(10, 20, 30));
    QApplication::setPalette(plain);
    // At 8 bits the call answers S_FALSE and leaves both sheet and palette as they were; 16 bits,
    // tried below, is enough for the full style.
    EXPECT_EQ(applyVisualStyle(app, 8), S_FALSE);
    EXPECT_TRUE(app.styleSheet().isEmpty());
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(10, 20, 30));
    EXPECT_EQ(applyVisualStyle(app, 16), S_OK);
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(85, 161, 255));
}

TEST_F(VisualStyleTest, PlainWidgetsOfTheApplicationTakeTheStyle)
{
    QApplication& app = qtTestApplication();
    ASSERT_EQ(applyVisualStyle(app, 32), S_OK);
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* bar = new QMenuBar(window.get());
    bar->addMenu(QStringLiteral("File"));
    layout->setMenuBar(bar);
    auto* list = new QListWidget(window.get());
    list->addItems({QStringLiteral("one"), QStringLiteral("two")});
    list->setCurrentRow(0);
    layout->addWidget(list);
    window->resize(400, 300);
    window->show();
    window->activateWindow();
    list->setFocus(); // the row stays the highlight with the focus on it
    // The window must be on screen and laid out before its picture and the widgets' positions are
    // read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Near the right end of the bar, clear of the File entry at its left, so the pixel shows plain
    // background.
    const QPoint barPoint = bar->mapTo(window.get(), QPoint(bar->width() - 4, bar->height() / 2));
    EXPECT_EQ(QColor(image.pixel(barPoint)), QColor(32, 32, 32));
    // The item's rectangle is in viewport coordinates, so the point is mapped from the viewport
    // and not from the list, whose frame would shift it. Four pixels in from the right edge keeps
    // it off the short text.
    const QRect row = list->visualItemRect(list->item(0));
    const QPoint rowPoint = list->viewport()->mapTo(window.get(), QPoint(row.right() - 4, row.center().y()));
    EXPECT_EQ(QColor(image.pixel(rowPoint)), QColor(85, 161, 255));
}

} // namespace
} // namespace vm
