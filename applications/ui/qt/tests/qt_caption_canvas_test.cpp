/*
 * Draws captions with QtCaptionCanvas into plain arrays of 32-bit pixels and checks where the text
 * landed. The arrays start out in one fill colour, and inkOf then gives the count and bounding box
 * of the pixels drawn over it. The checks use limits and not exact pixels, so they do not hang on
 * one font.
 */
#include "applications/ui/qt/qt_caption_canvas.h"

#include "applications/ui/qt/testing/pixel_ink.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using Ink = PixelInk<CaptionRect>;

// The inner call names vm:: so that it reaches the shared template, with the rectangle type
// spelled out.
Ink inkOf(const std::vector<std::uint32_t>& pixels, int width, std::uint32_t fill)
{
    return vm::inkOf<CaptionRect>(pixels, width, fill);
}

TEST(QtCaptionCanvas, TextStaysInsideItsLineAlignedToTheAskedSide)
{
    qtTestApplication();
    constexpr int kWidth = 300;
    constexpr int kHeight = 60;
    const std::uint32_t fill = 0xFF000000u;
    struct Case {
        std::uint32_t flags;
        bool rightHalf;
    };
    for (const Case c : {Case{0, false}, Case{kCaptionAlignRight, true}}) {
        std::vector<std::uint32_t> pixels(kWidth * kHeight, fill);
        QtCaptionCanvas canvas({pixels.data(), kWidth, kHeight});
        canvas.useCaptionFont();
        canvas.setTextColour(0x00FFFFFF);
        const CaptionRect line{10, 30, 290, 45};
        canvas.drawText(u"0003.jpg", line, c.flags);
        const Ink ink = inkOf(pixels, kWidth, fill);
        ASSERT_GT(ink.count, 0);
        EXPECT_GE(ink.box.left, line.left);
        EXPECT_LE(ink.box.right, line.right);
        EXPECT_GE(ink.box.top, line.top);
        EXPECT_LE(ink.box.bottom, line.bottom);
        // The text is short, so aligned right its left edge lies past column 150, and otherwise
        // before it.
        EXPECT_EQ(ink.box.left > kWidth / 2, c.rightHalf) << c.flags;
        EXPECT_GT(canvas.textWidth(u"0003.jpg"), canvas.textWidth(u"0.j"));
    }
}

TEST(QtCaptionCanvas, EllipsisKeepsALongFolderInsideItsLineAndBadBuffersDrawNothing)
{
    qtTestApplication();
    constexpr int kWidth = 120;
    constexpr int kHeight = 20;
    const std::uint32_t fill = 0xFF000000u;
    std::vector<std::uint32_t> pixels(kWidth * kHeight, fill);
    QtCaptionCanvas canvas({pixels.data(), kWidth, kHeight});
    canvas.setTextColour(0x00FFFFFF);
    const std::u16string folder = u"/a/very/long/folder/name/that/cannot/fit/here/";
    ASSERT_GT(canvas.textWidth(folder), 60);
    // The line ends at column 60 of a 120 wide buffer, so text that ran over would leave ink to be
    // found.
    canvas.drawText(folder, {0, 0, 60, 20}, kCaptionWordEllipsis);
    const Ink ink = inkOf(pixels, kWidth, fill);
    ASSERT_GT(ink.count, 0);
    EXPECT_LE(ink.box.right, 60);

    // A null buffer and one of size zero: the calls only have to return without touching memory.
    QtCaptionCanvas none({nullptr, 10, 10});
    none.drawText(u"x", {0, 0, 10, 10}, 0);
    QtCaptionCanvas empty({pixels.data(), 0, 0});
    empty.drawText(u"x", {0, 0, 10, 10}, 0);
}

} // namespace
} // namespace vm
