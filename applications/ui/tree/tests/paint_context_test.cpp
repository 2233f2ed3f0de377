/*
 * Checks the colour conversion and the recording paint context on which the tree's drawing tests
 * rest. The recorder is driven by hand with rows, columns, texts and clips, and its list of calls
 * and its rows are then compared with what went in. Its state matters to callers: the current row
 * and column decide where a text is filed.
 */
#include "applications/ui/tree/paint_context.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using CallKind = RecordingPaintContext::CallKind;

TEST(PaintContextTest, DeviceColoursBecomeRgb)
{
    struct Case {
        std::uint32_t device;
        std::uint32_t rgb;
    };
    // Red and blue change places and the top byte is dropped.
    const Case cases[] = {
        {0x55A1FF, 0xFFA155}, // the accent orange RGB(255, 161, 85)
        {0xBF6001, 0x0160BF}, // the hot frame RGB(1, 96, 191)
        {0x202020, 0x202020},
        {0xFF000000u, 0x000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rgb, deviceColourToRgb(c.device));
        // The way back cannot restore the top byte, so it is masked off before comparing.
        EXPECT_EQ(c.device & 0xFFFFFF, rgbToDeviceColour(c.rgb));
    }
}

TEST(PaintContextTest, RecordingGroupsTextsByRowAndColumn)
{
    RecordingPaintContext paint;
    EXPECT_EQ((PaintSize{35, 13}), paint.measureText(u"Alpha"));
    EXPECT_EQ((PaintSize{0, 13}), paint.measureText(u""));

    paint.fillRect({0, 0, 160, 300}, 0x202020);
    PaintRowInfo header;
    header.y = 30;
    header.x = 10;
    header.line = -1;
    header.selected = true;
    header.expander = RowExpander::Collapsed;
    paint.beginRow(header);
    paint.setTextColour(0xF0F0FF);
    paint.drawText({25, 30, 160, 45}, u"Alpha", PaintTextAlign::Left);
    paint.beginColumn(PaintColumn::Value);
    paint.drawText({166, 30, 300, 45}, u"3 lines", PaintTextAlign::Left);
    // A second text in the same column is joined to the first without a space, giving "3 lines!".
    paint.drawText({220, 30, 300, 45}, u"!", PaintTextAlign::Left);
    paint.endRow();
    PaintRowInfo line;
    line.y = 45;
    line.x = 28;
    line.line = 0;
    line.marked = true;
    // A new row begins in the name column again, although the last one ended in the value column.
    paint.beginRow(line);
    paint.drawText({43, 45, 160, 60}, u"Alpha.0", PaintTextAlign::Left);
    paint.drawIcon(100, 46, 4, 200);
    paint.endRow();
    paint.drawDottedLine({14, 0}, {14, 37}, 0x6D6D6D);

    ASSERT_EQ(2u, paint.rows().size());
    EXPECT_EQ(header, paint.rows()[0].info);
    EXPECT_EQ(u"Alpha", paint.rows()[0].name);
    EXPECT_EQ(u"3 lines!", paint.rows()[0].value);
    EXPECT_EQ(line, paint.rows()[1].info);
    EXPECT_EQ(u"Alpha.0", paint.rows()[1].name);
    EXPECT_EQ(u"", paint.rows()[1].value);

    const auto& calls = paint.calls();
    // One fill, four texts, one icon and one dotted line; beginning a row or setting a colour is
    // not a call of its own.
    ASSERT_EQ(7u, calls.size());
    // Drawn before the first row began, hence -1; the dotted line after the last endRow gets the
    // same.
    EXPECT_EQ(-1, calls[0].row);
    EXPECT_EQ(0, calls[1].row);
    EXPECT_EQ(0xF0F0FFu, calls[1].rgb);
    EXPECT_EQ(PaintColumn::Value, calls[2].column);
    EXPECT_EQ(1, calls[5].row);
    EXPECT_EQ((PaintRect{100, 46, 111, 57}), calls[5].rect);
    EXPECT_EQ(4, calls[5].icon);
    EXPECT_EQ(-1, calls[6].row);
    EXPECT_EQ(CallKind::DottedLine, calls[6].kind);
    EXPECT_EQ(1u, paint.callsOf(CallKind::Icon).size());

    paint.clear();
    EXPECT_TRUE(paint.calls().empty());
    EXPECT_TRUE(paint.rows().empty());
    // Clearing forgets calls and rows but keeps the text colour.
    EXPECT_EQ(0xF0F0FFu, paint.textColour());

    EXPECT_STREQ("+", rowExpanderSign(RowExpander::Collapsed));
    EXPECT_STREQ("-", rowExpanderSign(RowExpander::Expanded));
    EXPECT_EQ(nullptr, rowExpanderSign(RowExpander::None));
}

TEST(PaintContextTest, UnbalancedClipPopsAreIgnored)
{
    RecordingPaintContext paint;
    paint.popClip();
    paint.pushClip({0, 0, 10, 10});
    paint.popClip();
    paint.popClip();
    const auto& calls = paint.calls();
    // Only the push and the pop that matches it are recorded; the pops before and after leave no
    // trace.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(CallKind::PushClip, calls[0].kind);
    EXPECT_EQ(CallKind::PopClip, calls[1].kind);
}

} // namespace
} // namespace vm
