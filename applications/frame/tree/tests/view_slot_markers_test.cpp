/*
 * Draws the slot markers into a recording paint context and compares the recorded fills, their
 * order and colours, and the right edge that the call leaves in the rectangle. The cases cover an
 * image in two slots, a measurement that differs from the slot's, and an image in no slot. Since
 * drawing moves the rectangle's edge, a test that checks positions starts from a fresh rectangle
 * for each drawing.
 */
#include "applications/frame/tree/view_slot_markers.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using Kind = RecordingPaintContext::CallKind;

TEST(ViewSlotMarkersTest, ImageInTwoSlotsGetsTwoBarsLastSlotFirst)
{
    struct Case {
        std::int32_t hover;
        // Not hovered, the edge goes 100, 95, 90 and the second bar starts at 95 - 2 = 93; hovered
        // it goes 100, 80, 75 and the bar starts at 78.
        std::int32_t secondBarLeft;
        std::int32_t right;
    };
    // The first bar moves the edge 20 pixels on a hovered row, else 5.
    const Case cases[] = {{-1, 93, 90}, {100, 78, 75}};
    // Key 7 is in slots 0 and 2, so slot 2 gives the first fill and slot 0 the second; the empty
    // slot and key 9 add none.
    const std::uint32_t slots[4] = {7, kNoViewSlotId, 7, 9};
    for (const Case& c : cases) {
        RecordingPaintContext paint;
        PaintRect rect{0, 30, 100, 45};
        drawViewSlotMarkers(rect, &paint, c.hover, 7, kNoViewSlotId, slots, nullptr);
        const auto fills = paint.callsOf(Kind::Fill);
        ASSERT_EQ(fills.size(), 2u);
        // (30 + 45) >> 1 = 37, minus 5.
        EXPECT_EQ(fills[0].rect, (PaintRect{98, 32, 100, 42}));
        EXPECT_EQ(fills[0].rgb, deviceColourToRgb(kViewSlotColours[2]));
        EXPECT_EQ(fills[1].rect, (PaintRect{c.secondBarLeft, 32, c.secondBarLeft + 2, 42}));
        EXPECT_EQ(fills[1].rgb, deviceColourToRgb(kViewSlotColours[0]));
        EXPECT_EQ(rect.right, c.right);
    }
}

TEST(ViewSlotMarkersTest, OtherMeasurementGivesCheckerboard)
{
    const std::uint32_t slots[4] = {kNoViewSlotId, 4, kNoViewSlotId, kNoViewSlotId};
    const std::uint32_t measurements[4] = {0, 11, 0, 0};
    RecordingPaintContext same;
    PaintRect rect{0, 0, 50, 15};
    drawViewSlotMarkers(rect, &same, -1, 4, 11, slots, measurements);
    ASSERT_EQ(same.callsOf(Kind::Fill).size(), 1u);

    RecordingPaintContext other;
    // The first drawing left the right edge at 45, so the rectangle is set back before the second.
    rect = {0, 0, 50, 15};
    drawViewSlotMarkers(rect, &other, -1, 4, 12, slots, measurements);
    const auto fills = other.callsOf(Kind::Fill);
    // The dark bar, then the ten pixels where i + j is even.
    ASSERT_EQ(fills.size(), 11u);
    EXPECT_EQ(fills[0].rgb, deviceColourToRgb(kViewSlotCheckerColour));
    for (std::size_t k = 1; k < fills.size(); ++k) {
        EXPECT_EQ(fills[k].rgb, deviceColourToRgb(kViewSlotColours[1]));
        // The bar's corner is (50 - 2, 7 - 5) = (48, 2); taking it off gives i + j, which is even
        // for the pixels in the slot colour.
        EXPECT_EQ((fills[k].rect.left - 48 + fills[k].rect.top - 2) % 2, 0);
    }
    EXPECT_EQ(rect.right, 45);
}

TEST(ViewSlotMarkersTest, ImageShownNowhereDrawsNothing)
{
    const std::uint32_t slots[4] = {1, 2, kNoViewSlotId, 3};
    RecordingPaintContext paint;
    PaintRect rect{0, 0, 50, 15};
    // The key equals the mark of the empty slot 2, which must still not count as a match; the next
    // call uses a key that no slot holds.
    drawViewSlotMarkers(rect, &paint, 100, kNoViewSlotId, kNoViewSlotId, slots, nullptr);
    drawViewSlotMarkers(rect, &paint, 100, 5, kNoViewSlotId, slots, nullptr);
    EXPECT_TRUE(paint.calls().empty());
    EXPECT_EQ(rect.right, 50);
}

} // namespace
} // namespace vm
