#include "applications/ui/qt/style_gallery.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vm {
namespace {

std::string describe(QRgb pixel)
{
    return "(" + std::to_string(qRed(pixel)) + ", " + std::to_string(qGreen(pixel)) + ", " +
           std::to_string(qBlue(pixel)) + ")";
}

bool near(QRgb pixel, int r, int g, int b)
{
    return std::abs(qRed(pixel) - r) <= 2 && std::abs(qGreen(pixel) - g) <= 2 && std::abs(qBlue(pixel) - b) <= 2;
}

// The gallery as a person sees it: a 640 x 480 window, grabbed.
class StyleGalleryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        gallery_.reset(createStyleGallery());
        gallery_->resize(640, 480);
        gallery_->show();
        gallery_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(gallery_.get()));
        image_ = gallery_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    template <class W>
    W* named(const char* name)
    {
        W* widget = gallery_->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QRect area(QWidget* widget) const { return QRect(widget->mapTo(gallery_.get(), QPoint(0, 0)), widget->size()); }
    QRgb at(QPoint p) const { return image_.pixel(p); }

    std::unique_ptr<QWidget> gallery_;
    QImage image_;
};

TEST_F(StyleGalleryTest, MenuBarIsTheDarkBar)
{
    QMenuBar* bar = named<QMenuBar>("styleMenuBar");
    ASSERT_NE(bar, nullptr);
    const QRect r = area(bar);
    ASSERT_FALSE(r.isEmpty());
    // Right of the items there is only the bar.
    for (const QPoint p : {QPoint(r.right() - 3, r.center().y()), QPoint(r.center().x() + 100, r.top() + 2),
                           QPoint(r.right() - 40, r.bottom() - 1)})
        EXPECT_TRUE(near(at(p), 32, 32, 32)) << describe(at(p)) << " at " << p.x() << "," << p.y();
}

TEST_F(StyleGalleryTest, ToolTipLabelLooksLikeATooltip)
{
    QLabel* tip = named<QLabel>("styleToolTip");
    ASSERT_NE(tip, nullptr);
    const QRect r = area(tip);
    ASSERT_GT(r.width(), 10);
    ASSERT_GT(r.height(), 6);
    for (const QPoint p : {QPoint(r.left(), r.center().y()), QPoint(r.right(), r.center().y()),
                           QPoint(r.center().x(), r.top()), QPoint(r.center().x(), r.bottom())})
        EXPECT_TRUE(near(at(p), 118, 118, 118)) << "border " << describe(at(p)) << " at " << p.x() << "," << p.y();
    // The padding inside the border is the fill.
    for (const QPoint p : {QPoint(r.left() + 1, r.top() + 1), QPoint(r.right() - 1, r.bottom() - 1)})
        EXPECT_TRUE(near(at(p), 255, 255, 255)) << "fill " << describe(at(p));
    int darkest = 255;
    QRgb darkestPixel = 0;
    for (int y = r.top() + 1; y < r.bottom(); ++y)
        for (int x = r.left() + 1; x < r.right(); ++x)
            if (qGray(at({x, y})) < darkest) {
                darkest = qGray(at({x, y}));
                darkestPixel = at({x, y});
            }
    EXPECT_TRUE(near(darkestPixel, 32, 32, 32)) << "darkest text " << describe(darkestPixel);
}

TEST_F(StyleGalleryTest, FocusedEditHasTheHighlightedBorder)
{
    QLineEdit* edit = named<QLineEdit>("styleEditFocused");
    ASSERT_NE(edit, nullptr);
    const QRect r = area(edit);
    for (const QPoint p : {QPoint(r.left(), r.center().y()), QPoint(r.right(), r.center().y()),
                           QPoint(r.center().x(), r.top()), QPoint(r.center().x(), r.bottom())})
        EXPECT_TRUE(near(at(p), 1, 96, 191)) << "border " << describe(at(p)) << " at " << p.x() << "," << p.y();
}

TEST_F(StyleGalleryTest, SelectedRowIsTheHighlight)
{
    QListWidget* list = named<QListWidget>("styleSelection");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->item(0)->isSelected());
    const QRect row(list->viewport()->mapTo(gallery_.get(), list->visualItemRect(list->item(0)).topLeft()),
                    list->visualItemRect(list->item(0)).size());
    ASSERT_FALSE(row.isEmpty());
    // The right end of the row, clear of its text.
    for (const QPoint p : {QPoint(row.right() - 4, row.center().y()), QPoint(row.center().x() + 150, row.top() + 1)})
        EXPECT_TRUE(near(at(p), 85, 161, 255)) << describe(at(p)) << " at " << p.x() << "," << p.y();
    // The second row is not selected.
    const QRect second = list->visualItemRect(list->item(1));
    const QPoint p = list->viewport()->mapTo(gallery_.get(), QPoint(second.right() - 4, second.center().y()));
    EXPECT_FALSE(near(at(p), 85, 161, 255)) << describe(at(p));
}

} // namespace
} // namespace vm
