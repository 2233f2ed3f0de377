/*
 * Draws and measures text with the painter on a plain pixel buffer and checks the pixels that
 * changed. Measuring comes first, and the height of one line is the yardstick for the wrapped
 * text. The drawing is then judged by its place, its centring and its colour, and last come the
 * inputs that must be refused.
 */
#include "applications/ui/qt/view_text_painter.h"

#include "applications/ui/qt/testing/pixel_ink.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using Ink = PixelInk<ViewRect>;

Ink inkOf(const std::vector<std::uint32_t>& pixels, int width, std::uint32_t fill)
{
    return vm::inkOf<ViewRect>(pixels, width, fill);
}

TEST(QtViewTextPainter, DrawsInTheDeviceColourInsideItsRectAndMeasuresWhatItDraws)
{
    qtTestApplication();
    constexpr int kWidth = 200;
    constexpr int kHeight = 80;
    // Black at half alpha, so a drawn pixel can be told from the ground by its alpha as well as
    // its colour.
    const std::uint32_t shade = 0x80000000u;
    std::vector<std::uint32_t> pixels(kWidth * kHeight, shade);
    QtViewTextPainter painter({pixels.data(), kWidth, kHeight});

    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(
        painter.measureText(u"OK", ViewTextLayout::SingleLineCentred, {0, 0, kWidth, kHeight}, &width, &height));
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    std::int32_t wrappedWidth = 0;
    std::int32_t wrappedHeight = 0;
    ASSERT_TRUE(painter.measureText(u"several words that cannot fit on one line of sixty pixels",
                                    ViewTextLayout::WrappedCentred, {0, 0, 60, 400}, &wrappedWidth, &wrappedHeight));
    EXPECT_LE(wrappedWidth, 60);
    // More than twice the single line's height, so the text really wrapped.
    EXPECT_GT(wrappedHeight, 2 * height);

    // Red in the device's order (0x00BBGGRR) lands as red pixels, only
    // inside the rectangle, centred on it.
    const ViewRect rect{50, 20, 150, 60};
    ASSERT_TRUE(painter.drawText(u"OK", ViewTextLayout::SingleLineCentred, rect, 0x000000FFu));
    const Ink ink = inkOf(pixels, kWidth, shade);
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.box.left, rect.left);
    EXPECT_LE(ink.box.right, rect.right);
    EXPECT_GE(ink.box.top, rect.top);
    EXPECT_LE(ink.box.bottom, rect.bottom);
    // The rectangle's middle is (50 + 150) / 2 = 100; the 4 pixels leave room for the glyphs'
    // uneven edges.
    EXPECT_NEAR((ink.box.left + ink.box.right) / 2, 100, 4);
    // Smoothed edges mix with the ground, so one fully red, fully opaque pixel is enough.
    bool sawRed = false;
    for (std::uint32_t p : pixels)
        sawRed = sawRed || ((p & 0x00FFFFFFu) == 0x00FF0000u && (p >> 24) == 0xFF);
    EXPECT_TRUE(sawRed);

    // No buffer or no text: nothing drawn, false.
    QtViewTextPainter none({nullptr, 0, 0});
    EXPECT_FALSE(none.drawText(u"OK", ViewTextLayout::SingleLineCentred, rect, 0));
    EXPECT_FALSE(painter.drawText(nullptr, ViewTextLayout::SingleLineCentred, rect, 0));
    EXPECT_FALSE(painter.measureText(u"OK", ViewTextLayout::SingleLineCentred, {10, 10, 0, 0}, &width, &height));
}

} // namespace
} // namespace vm
