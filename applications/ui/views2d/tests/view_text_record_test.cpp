/*
 * Tests a painter that forwards measuring and drawing to a window painter and keeps a record of
 * the texts that were drawn. ScriptedPainter plays the window: its flags set the answers and its
 * counter shows which draws reached it. The record belongs to the test and is filled through a
 * reference, so it can be inspected between calls.
 */
#include "applications/ui/views2d/view_text_record.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Answers the measure and the draw as told, and counts the draws.
class ScriptedPainter final : public ViewTextPainter {
public:
    // The width depends on the layout, so a measured 30 proves that the wrapped layout was passed
    // through. The sizes are written even when the answer is false.
    bool measureText(const char16_t*, ViewTextLayout layout, const ViewRect&, std::int32_t* w, std::int32_t* h) override
    {
        *w = layout == ViewTextLayout::WrappedCentred ? 30 : 60;
        *h = 12;
        return measures;
    }
    bool drawText(const char16_t*, ViewTextLayout, const ViewRect&, std::uint32_t) override
    {
        // Counts refused draws too, so an attempt can be told from a success.
        ++draws;
        return drawsOk;
    }
    bool measures = true;
    bool drawsOk = true;
    int draws = 0;
};

TEST(RecordingViewTextPainter, KeepsWhatTheWindowDrewInOrderAndPassesTheAnswersOn)
{
    ScriptedPainter window;
    std::vector<DrawnViewText> record;
    RecordingViewTextPainter painter(&window, record);

    std::int32_t w = 0, h = 0;
    EXPECT_TRUE(painter.measureText(u"3D 4.1 m", ViewTextLayout::WrappedCentred, {0, 0, 100, 100}, &w, &h));
    EXPECT_EQ(w, 30);
    EXPECT_TRUE(record.empty()) << "a measure draws nothing";

    EXPECT_TRUE(painter.drawText(u"2D 12.3 unit", ViewTextLayout::SingleLineCentred, {1, 2, 61, 14}, 0));
    EXPECT_TRUE(painter.drawText(u"2D 12.3 unit", ViewTextLayout::SingleLineCentred, {0, 1, 60, 13}, 0xFFFFFF));
    // A draw the window refuses must reach it but stay out of the record. That makes three draws
    // counted against two texts kept.
    window.drawsOk = false;
    EXPECT_FALSE(painter.drawText(u"lost", ViewTextLayout::SingleLineCentred, {0, 0, 9, 9}, 0));
    EXPECT_FALSE(painter.drawText(nullptr, ViewTextLayout::SingleLineCentred, {0, 0, 9, 9}, 0));
    EXPECT_EQ(window.draws, 3) << "a null text never reaches the window";
    // Both drawings of a shadowed text are kept: they are what was drawn.
    EXPECT_EQ(record,
              (std::vector<DrawnViewText>{{u"2D 12.3 unit", {1, 2, 61, 14}}, {u"2D 12.3 unit", {0, 1, 60, 13}}}));

    window.measures = false;
    EXPECT_FALSE(painter.measureText(u"x", ViewTextLayout::SingleLineCentred, {0, 0, 1, 1}, &w, &h));
}

TEST(RecordingViewTextPainter, WithoutAWindowPainterNothingIsMeasuredDrawnOrKept)
{
    std::vector<DrawnViewText> record;
    // Without a window the painter must answer false itself, and a text nobody drew must not be
    // recorded.
    RecordingViewTextPainter painter(nullptr, record);
    std::int32_t w = -1, h = -1;
    EXPECT_FALSE(painter.measureText(u"x", ViewTextLayout::SingleLineCentred, {0, 0, 10, 10}, &w, &h));
    EXPECT_FALSE(painter.drawText(u"x", ViewTextLayout::SingleLineCentred, {0, 0, 10, 10}, 0));
    EXPECT_TRUE(record.empty());
}

} // namespace
} // namespace vm
