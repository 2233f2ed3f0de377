/*
 * Lays out the information panel for a made-up photo, paints it over a black view and reads the
 * pixels back, or turns the layout into JSON and checks the values. Each test passes the same
 * PanelLayout from layout() to paint() or panelDumpValue(), so the rectangle chosen in the first
 * step decides what the second one draws or reports. The black ground makes the blending easy to
 * predict: a grey of value g at alpha 200 comes out as g × 200 / 255.
 */
#include "applications/ui/qt/image_info_panel_painter.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vm {
namespace {

PanelInputFacts photo()
{
    PanelInputFacts input;
    input.path = u"/data/0003.jpg";
    input.width = 3072;
    input.height = 2048;
    input.featureCount = 9000;
    return input;
}

// Painted over black, the panel's white shows at alpha 200 and its text at
// 0x202020 blended the same way; outside the rectangle nothing changes.
TEST(ImageInfoPanelPainter, BlendsAWhitePanelWithDarkTextIntoTheCorner)
{
    qtTestApplication();
    const PanelInputFacts input = photo();
    PanelComponentFacts component;
    component.observationCount = 812;
    ImageInfoPanelPainter panel;
    PanelLayout layout;
    ASSERT_EQ(S_OK, panel.layout(3, kPanelTitleName | kPanelImageSize | kPanelFeatures, &input, &component, 400, 300,
                                 layout));
    ASSERT_GE(layout.size.width, 80);
    ASSERT_LE(layout.size.width, 250);
    // The panel keeps 10 pixels from the view's right and bottom edges: 400 - 10 and 300 - 10.
    EXPECT_EQ(390, layout.rect.right);
    EXPECT_EQ(290, layout.rect.bottom);
    EXPECT_EQ(layout.size.width, layout.rect.right - layout.rect.left);
    EXPECT_GT(layout.blocks.left.height, 0);
    EXPECT_GT(layout.blocks.right.width, 0);

    QImage view(400, 300, QImage::Format_RGB32);
    view.fill(Qt::black);
    QPainter painter(&view);
    ASSERT_TRUE(panel.paint(painter, layout));
    painter.end();

    const PanelRect& r = layout.rect;
    auto grey = [&view](int x, int y) { return qRed(view.pixel(x, y)); };
    // Both points lie just outside: right and bottom are exclusive, so the pixel at (right,
    // bottom) must still be black.
    EXPECT_EQ(0, grey(r.left - 1, r.top - 1));
    EXPECT_EQ(0, grey(r.right, r.bottom));
    // White over black gives 255 × 200 / 255 = 200, with one step allowed for rounding.
    EXPECT_NEAR(200, grey(r.left + 2, r.top + 2), 1);
    EXPECT_NEAR(200, grey(r.left + 1, r.top), 1); // the dotted border's white step
    EXPECT_EQ(0, grey(r.left, r.top)); // and its dark one
    // The line between the columns is drawn in black.
    const int divider = r.left + 4 + layout.blocks.left.width + 2;
    const int columnsTop = r.top + 4 + layout.blocks.title.height;
    EXPECT_EQ(0, grey(divider, columnsTop + 1));
    int darkest = 255;
    for (int y = r.top + 4; y < r.bottom - 4; ++y)
        for (int x = r.left + 4; x < r.right - 4; ++x) {
            const QRgb p = view.pixel(x, y);
            if (x == divider)
                continue;
            // Equal channels show that the text is smoothed in grey; coloured subpixel smoothing
            // would fail here. The divider column is left out because its black would hide the
            // darkest text pixel.
            ASSERT_EQ(qRed(p), qGreen(p));
            ASSERT_EQ(qRed(p), qBlue(p));
            darkest = std::min(darkest, qRed(p));
        }
    // Text ink: 0x20 at alpha 200 over black is 25 (antialiased edges lighter).
    EXPECT_NEAR(25, darkest, 3);
}

TEST(ImageInfoPanelPainter, NothingWithoutAPanelOrRoom)
{
    qtTestApplication();
    const PanelInputFacts input = photo();
    ImageInfoPanelPainter panel;
    QImage view(60, 300, QImage::Format_RGB32);
    view.fill(Qt::black);
    QPainter painter(&view);

    PanelLayout layout;
    // Image -1 yields S_FALSE, and painting that layout still succeeds without touching the view.
    EXPECT_EQ(S_FALSE, panel.layout(-1, kPanelTitleName, &input, nullptr, 60, 300, layout));
    EXPECT_TRUE(panel.paint(painter, layout));
    // Too narrow a view: the rectangle collapses and nothing is drawn.
    ASSERT_EQ(S_OK, panel.layout(2, kPanelTitleName | kPanelImageSize, &input, nullptr, 60, 300, layout));
    EXPECT_EQ(layout.rect.left, layout.rect.right);
    EXPECT_TRUE(panel.paint(painter, layout));
    painter.end();
    // The channels are joined with OR, so the result is 0 only if red, green and blue are all 0.
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x)
            ASSERT_EQ(0, qRed(view.pixel(x, y)) | qGreen(view.pixel(x, y)) | qBlue(view.pixel(x, y)));
}

// A title wider than the panel is drawn right-aligned, so the end of a long
// path stays visible: the ink reaches the right inset, not the left one.
TEST(ImageInfoPanelPainter, LongTitleKeepsItsEnd)
{
    qtTestApplication();
    PanelInputFacts input = photo();
    // The string is a named local so that the characters behind c_str() outlive the layout and
    // paint calls.
    const std::u16string path = u"/a/very/long/folder/name/that/does/not/fit/in/the/panel/at/all/0003.jpg";
    input.path = path.c_str();
    ImageInfoPanelPainter panel;
    PanelLayout layout;
    ASSERT_EQ(S_OK, panel.layout(3, kPanelTitleName | kPanelTitleFullPath, &input, nullptr, 600, 400, layout));
    // The width stops at 250, the same upper bound the first test allows, so the title has to
    // overflow.
    ASSERT_EQ(250, layout.size.width);
    QImage view(600, 400, QImage::Format_RGB32);
    view.fill(Qt::black);
    QPainter painter(&view);
    ASSERT_TRUE(panel.paint(painter, layout));
    painter.end();
    const QImage& bitmap = panel.bitmap();
    // Looks at the panel's own bitmap, whose coordinates start at the panel's corner, and only at
    // the title's rows below the 4-pixel inset. A red value under 128 counts as ink.
    auto inkInColumn = [&bitmap, &layout](int x) {
        for (int y = 4; y < 4 + layout.blocks.title.height; ++y)
            if (qRed(bitmap.pixel(x, y)) < 128)
                return true;
        return false;
    };
    // Four columns, width - 8 to width - 5, are tried because a single one could fall into a gap
    // between letters.
    bool inkNearRight = false;
    for (int x = bitmap.width() - 8; x < bitmap.width() - 4; ++x)
        inkNearRight = inkNearRight || inkInColumn(x);
    EXPECT_TRUE(inkNearRight);
}

TEST(ImageInfoPanelPainter, DumpNamesTheBlocksAndTheRectangle)
{
    qtTestApplication();
    const PanelInputFacts input = photo();
    ImageInfoPanelPainter panel;
    PanelLayout layout;
    EXPECT_EQ(S_FALSE, panel.layout(-1, kPanelTitleName, &input, nullptr, 400, 300, layout));
    // A layout that ended in S_FALSE dumps as JSON null, not as an empty object.
    EXPECT_TRUE(panelDumpValue(layout).isNull());

    ASSERT_EQ(S_OK, panel.layout(5, kPanelTitleName | kPanelImageSize, &input, nullptr, 400, 300, layout));
    const QJsonObject dump = panelDumpValue(layout).toObject();
    EXPECT_EQ(5, dump.value("image").toInt());
    EXPECT_EQ(QStringLiteral("0003.jpg"), dump.value("title").toString());
    // The size line keeps its trailing line break in the dump. Blocks without text, here the right
    // and bottom ones, are null.
    EXPECT_EQ(QStringLiteral("3072x2048\n"), dump.value("left").toString());
    EXPECT_TRUE(dump.value("right").isNull());
    EXPECT_TRUE(dump.value("bottom").isNull());
    const QJsonArray rect = dump.value("rect").toArray();
    ASSERT_EQ(4, rect.size());
    EXPECT_EQ(layout.rect.left, rect[0].toInt());
    // The array runs from left at index 0 to bottom at index 3, and the bottom is 300 - 10.
    EXPECT_EQ(290, rect[3].toInt());
}

} // namespace
} // namespace vm
