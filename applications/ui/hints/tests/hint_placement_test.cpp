#include "applications/ui/hints/hint_placement.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(HintPlacementTest, PlacesAlongAnAxisByItsFlags)
{
    struct Case {
        std::uint32_t flags;
        std::int32_t offset;
        std::int32_t parent;
        std::int32_t box;
        std::int32_t position;
    };
    const Case cases[] = {
        {kAnchorNearEdge, 40, 1000, 200, 40},
        {kAnchorNearEdge | kAnchorFarEdge, 40, 1000, 200, 40}, // the near edge wins
        {kAnchorFarEdge, 13, 1000, 220, 767},
        {kAnchorThousandths, 250, 801, 100, 200}, // 200.25 + 0.5
        {kAnchorAfterPoint, 2500, 801, 100, 300}, // trunc(200.75) + 100
        {0, 5000, 1000, 200, 400}, // centred on the middle
        {0, 0, 1000, 202, -100}, // -100.5 truncates toward zero
        {0, 0, 1000, 203, -101},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeAlongAxis(c.flags, c.offset, c.parent, c.box), c.position) << c.flags << " " << c.offset;
}

TEST(HintPlacementTest, ADraggedBoxKeepsItsDistanceToTheNearestEdgeOrItsRelativeCentre)
{
    struct Case {
        std::int32_t position;
        std::uint32_t flags;
        std::int32_t offset;
    };
    // Parent 1000, box 100.
    const Case cases[] = {
        {329, kAnchorNearEdge, 329}, // left edge in the first third
        {330, 0, 3800}, // centre (380) in ten-thousandths
        {560, 0, 6100}, // right edge at 66 % exactly is not beyond it
        {561, kAnchorFarEdge, 339}, // right edge beyond two thirds
        {950, kAnchorFarEdge, -50},
    };
    for (const Case& c : cases) {
        std::int32_t offset = -1;
        EXPECT_EQ(anchorFromPosition(&offset, 1000, 100, c.position), c.flags) << c.position;
        EXPECT_EQ(offset, c.offset) << c.position;
        // Placing by the remembered rule puts the box back.
        EXPECT_NEAR(placeAlongAxis(c.flags, offset, 1000, 100), c.position, 1) << c.position;
    }
    std::int32_t offset = -1;
    EXPECT_EQ(anchorFromPosition(&offset, 0, 100, 30), kAnchorNearEdge);
    EXPECT_EQ(offset, 30);
}

TEST(HintPlacementTest, ABoxBeyondTheRightOrBottomEdgeIsPulledFourPixelsInside)
{
    const PaintRect main{100, 50, 1100, 850};
    EXPECT_EQ(placeHint(main, {0x11, 10, 20}, 200, 100), (PaintRect{110, 70, 310, 170}));
    EXPECT_EQ(placeHint(main, {0x11, 900, 760}, 200, 100), (PaintRect{896, 746, 1096, 846}));
    // The toast: 13 px from the right edge, its top given.
    EXPECT_EQ(placeHint(main, {0x14, 13, 30}, 220, 50), (PaintRect{867, 80, 1087, 130}));
    const HintAnchor remembered = rememberHintPlacement(main, {867, 80, 1087, 130});
    EXPECT_EQ(remembered.flags, 0x14u);
    EXPECT_EQ(remembered.x, 13);
    EXPECT_EQ(remembered.y, 30);
}

TEST(HintPlacementTest, RepositionedBoxesStayOnTheDesktop)
{
    const PaintRect desktop{0, 0, 1920, 1080};
    EXPECT_EQ(clampHintToDesktop({-30, -5, 170, 95}, desktop), (PaintRect{0, 0, 200, 100}));
    EXPECT_EQ(clampHintToDesktop({1800, 1000, 2000, 1100}, desktop), (PaintRect{1720, 980, 1920, 1080}));
    EXPECT_EQ(clampHintToDesktop({10, 10, 210, 110}, desktop), (PaintRect{10, 10, 210, 110}));
}

} // namespace
} // namespace vm
