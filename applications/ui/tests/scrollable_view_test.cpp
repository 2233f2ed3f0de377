/*
 * Checks a scrollable view whose bars are thin thumbs that it lays out, paints and drags itself.
 * Pure functions give the thumb's length and place, the fills to paint and the step of a wheel
 * turn; the view applies them to its positions and tells its host about scrolling and areas to
 * repaint. Pressing a thumb drags it, while pressing the content drags the content. A hover timer
 * cools a hot thumb once the cursor has left, and the tests advance that timer by hand.
 */
#include "applications/ui/scrollable_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vm {
namespace {

class FakeHost final : public IScrollableViewHost {
public:
    ScrollRect clientRect() const override { return client; }
    void invalidate(const ScrollRect& area, bool erase) override { invalidated.push_back({area, erase}); }
    void scrollChanged(std::int32_t x, std::int32_t y) override { changes.emplace_back(x, y); }
    bool cursorOverView() const override { return cursorOver; }

    // At this size the vertical thumb spans x 291 to 297 and the horizontal one y 391 to 397,
    // which is why the tests use 294 and 394 to hit them.
    ScrollRect client{0, 0, 300, 400};
    bool cursorOver = true;
    std::vector<std::pair<ScrollRect, bool>> invalidated;
    std::vector<std::pair<std::int32_t, std::int32_t>> changes;
};

class ScrollableViewTest : public ::testing::Test {
protected:
    ScrollRect vThumb() const
    {
        ScrollRect thumb;
        EXPECT_TRUE(view.verticalThumb(&thumb));
        return thumb;
    }
    ScrollRect hThumb() const
    {
        ScrollRect thumb;
        EXPECT_TRUE(view.horizontalThumb(&thumb));
        return thumb;
    }

    // The view is built on references to the host and the timers, so both are declared first and
    // outlive it.
    FakeHost host;
    ManualTimerHost timers;
    ScrollableView view{host, timers};
};

TEST(ScrollThumbGeometry, LengthAndPlaceAlongTheTrack)
{
    struct Case {
        std::int32_t track, maximum, position, length, offset;
    };
    // The length is the track squared over track plus maximum, at least 32: 400² / 500 is 320,
    // while 400² / 10400 is about 15 and becomes 32. The offset is the position's share of what is
    // left of the track. With the largest maximum, the sum and products do not fit in 32 bits.
    const Case cases[] = {
        {400, 100, 0, 320, 0},
        {400, 100, 100, 320, 80},
        {400, 100, 50, 320, 40},
        {400, 100, 5000, 320, 80}, // a pinned position shows the end
        {400, 10000, 0, 32, 0},
        {400, 10000, 10000, 32, 368},
        {400, 10000, 3333, 32, 122}, // trunc(0.3333 × 368)
        {400, 1'300'000, 1'299'999, 32, 367},
        {400, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), 32, 368},
        {20, 1000, 1000, 32, -12}, // a track shorter than the thumb
        {0, 1000, 0, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "track " << c.track << " maximum " << c.maximum << " at " << c.position);
        EXPECT_EQ(scrollThumbLength(c.track, c.maximum), c.length);
        ScrollRect thumb;
        // The rectangle does not start at zero, so a thumb placed without adding the client's
        // origin would fail. Across the track the thumb runs from 9 to 3 pixels before the far
        // edge.
        ASSERT_TRUE(verticalScrollThumb({10, 5, 210, 5 + c.track}, c.maximum, c.position, &thumb));
        EXPECT_EQ(thumb, (ScrollRect{201, 5 + c.offset, 207, 5 + c.offset + c.length}));
        ASSERT_TRUE(horizontalScrollThumb({5, 10, 5 + c.track, 210}, c.maximum, c.position, &thumb));
        EXPECT_EQ(thumb, (ScrollRect{5 + c.offset, 201, 5 + c.offset + c.length, 207}));
    }
    ScrollRect untouched{1, 2, 3, 4};
    // Without anything to scroll there is no thumb: the functions return false and must leave the
    // output as it was.
    for (const std::int32_t none : {0, -5}) {
        EXPECT_FALSE(verticalScrollThumb({0, 0, 100, 100}, none, 0, &untouched));
        EXPECT_FALSE(horizontalScrollThumb({0, 0, 100, 100}, none, 0, &untouched));
    }
    EXPECT_EQ(untouched, (ScrollRect{1, 2, 3, 4}));
}

TEST(ScrollThumbGeometry, BarsPaintStripsThenThumbsHotOnlyForTheirState)
{
    const ScrollRect client{0, 0, 300, 400};
    // Room for both bars, each with a strip and its thumb. A direction whose maximum is 0 adds
    // neither, and the return value is the number of entries filled.
    ScrollBarFill fills[4];
    EXPECT_EQ(scrollBarFills(client, {0, 0, 0, 0}, ScrollBarState::None, fills), 0);

    ASSERT_EQ(scrollBarFills(client, {0, 0, 0, 100}, ScrollBarState::VerticalThumb, fills), 2);
    EXPECT_EQ(fills[0].area, (ScrollRect{288, 0, 300, 400}));
    EXPECT_EQ(fills[0].colour, kScrollBarStripColour);
    EXPECT_EQ(fills[1].area, (ScrollRect{291, 0, 297, 320}));
    EXPECT_EQ(fills[1].colour, kScrollThumbHotColour);

    ASSERT_EQ(scrollBarFills(client, {0, 0, 50, 100}, ScrollBarState::VerticalThumb, fills), 4);
    // The strip takes the full width even when the vertical bar is present, so the two strips
    // overlap in the corner.
    EXPECT_EQ(fills[2].area, (ScrollRect{0, 388, 300, 400}));
    EXPECT_EQ(fills[2].colour, kScrollBarStripColour);
    EXPECT_EQ(fills[3].area, (ScrollRect{0, 391, 257, 397})); // 300² / 350
    EXPECT_EQ(fills[3].colour, kScrollThumbColour);

    ASSERT_EQ(scrollBarFills(client, {0, 0, 50, 0}, ScrollBarState::HorizontalThumb, fills), 2);
    EXPECT_EQ(fills[1].colour, kScrollThumbHotColour);
}

TEST(ScrollWheelStep, DeltaTimesFactorAsASixteenBitValue)
{
    struct Case {
        std::int32_t delta;
        float factor;
        std::int16_t step;
    };
    // The product is cut toward zero and then reduced to 16 bits: 36000 - 65536 is -29536.
    // Infinity, NaN and products beyond the integer range have to be caught before the conversion,
    // which C++ leaves undefined for them.
    const Case cases[] = {
        {120, 1.0f, 120},
        {-120, 1.0f, -120},
        {120, 2.5f, 300},
        {120, 0.33f, 39}, // toward zero
        {-120, 0.33f, -39},
        {120, 300.0f, -29536}, // 36000 wraps
        {120, std::numeric_limits<float>::infinity(), 0},
        {120, std::numeric_limits<float>::quiet_NaN(), 0},
        {120, 1e20f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scrollWheelStep(c.delta, c.factor), c.step) << c.delta << " x " << c.factor;
}

TEST_F(ScrollableViewTest, WheelScrollsByItsStepWithinZeroAndTheMaximum)
{
    struct Case {
        std::int32_t from, maximum, delta, to;
    };
    const Case cases[] = {
        {500, 1000, 120, 380},       {500, 1000, -120, 620},          {50, 1000, 120, 0},
        {950, 1000, -120, 1000},     {100'000, 200'000, 120, 99'880}, // positions are 32-bit
        {13'000'000, 500, 120, 500}, // a pinned position comes back to the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " by " << c.delta);
        host.changes.clear();
        // The position is set before its maximum and may lie beyond it; the wheel step brings it
        // into range. The setters run after the log was cleared, so the single change expected
        // below also shows that they do not notify.
        view.setY(c.from);
        view.setMaximumY(c.maximum);
        view.setX(7);
        view.wheel(c.delta);
        EXPECT_EQ(view.y(), c.to);
        ASSERT_EQ(host.changes.size(), 1u);
        EXPECT_EQ(host.changes[0], std::make_pair(7, c.to));
    }
    // At a bound the wheel changes nothing and tells nobody.
    host.changes.clear();
    view.setY(0);
    view.wheel(120);
    view.setMaximumX(300);
    view.setX(300);
    // A negative delta scrolls right, and x is already at its end of 300. The opposite turn gives
    // 180, and half the factor then moves 60 to 240.
    view.horizontalWheel(-120);
    EXPECT_TRUE(host.changes.empty());
    view.horizontalWheel(120);
    EXPECT_EQ(view.x(), 180);
    view.setWheelFactor(0.5f);
    view.horizontalWheel(-120);
    EXPECT_EQ(view.x(), 240);
    EXPECT_EQ(host.changes.size(), 2u);
}

TEST_F(ScrollableViewTest, PressOnAThumbIsKeptAndDragsItPressOnTheContentReachesTheOwner)
{
    view.setMaximumY(10000);
    view.setMaximumX(100);
    const ScrollRect thumb = vThumb(); // 32 long at the top
    // False means that the view kept the press for itself. The point is 10 pixels into the thumb,
    // and that distance is subtracted from each later cursor position.
    EXPECT_FALSE(view.leftButtonDown(294, thumb.top + 10));
    EXPECT_EQ(view.state(), ScrollBarState::VerticalThumb);
    EXPECT_TRUE(view.holdsCapture());
    // The grab offset stays under the cursor: the thumb's top at 184 is
    // half of the 368 pixels it can travel.
    EXPECT_TRUE(view.mouseMove(294, 194, true));
    EXPECT_EQ(view.y(), 5000);
    EXPECT_EQ(vThumb().top, 184);
    EXPECT_TRUE(view.mouseMove(294, 5000, true));
    EXPECT_EQ(view.y(), 10000);
    EXPECT_TRUE(view.mouseMove(294, -5000, true));
    EXPECT_EQ(view.y(), 0);
    EXPECT_TRUE(view.leftButtonUp(294, -5000));
    EXPECT_EQ(view.state(), ScrollBarState::None);
    EXPECT_FALSE(view.holdsCapture());
    EXPECT_EQ(host.changes.size(), 3u);

    const ScrollRect across = hThumb();
    EXPECT_FALSE(view.leftButtonDown(across.left + 3, 394));
    EXPECT_EQ(view.state(), ScrollBarState::HorizontalThumb);
    view.mouseMove(across.left + 3 + 29, 394, true); // 300 - 225 = 75 px of travel
    // The travel is 75 pixels for a maximum of 100, so 29 pixels give 38.67, cut to 38.
    EXPECT_EQ(view.x(), 38);
    view.leftButtonUp(0, 0);

    // The content: the owner hears of the press, and the content follows
    // the cursor in both directions, held to the maxima.
    host.changes.clear();
    view.setY(100);
    view.setX(50);
    EXPECT_TRUE(view.leftButtonDown(100, 200));
    EXPECT_EQ(view.state(), ScrollBarState::None);
    // The cursor moves 10 left and 30 up, so the content follows with 10 more in x and 30 more in
    // y: from (50, 100) to (60, 130).
    view.mouseMove(90, 170, true);
    EXPECT_EQ(view.y(), 130);
    EXPECT_EQ(view.x(), 60);
    view.mouseMove(200, 170, true);
    EXPECT_EQ(view.x(), 0);
    view.mouseMove(-100, 170, true);
    EXPECT_EQ(view.x(), 100);
    view.mouseMove(-100, 170, true); // no change, no notice
    EXPECT_EQ(host.changes.size(), 3u);
    EXPECT_EQ(host.changes.back(), std::make_pair(100, 130));
    view.leftButtonUp(-100, 170);
    // Without the capture a move with the button held scrolls nothing.
    view.mouseMove(-500, -500, true);
    EXPECT_EQ(host.changes.size(), 3u);
}

TEST_F(ScrollableViewTest, LongContentFollowsTheThumbAllTheWayDown)
{
    // 100,000 console lines: the position passes 16 bits long before the
    // thumb reaches the end, and must never fall back on the way.
    view.setMaximumY(13 * 100'000 - 400 + 23);
    const ScrollRect thumb = vThumb();
    ASSERT_FALSE(view.leftButtonDown(294, thumb.top + 1));
    std::int32_t last = 0;
    for (std::int32_t y = thumb.top + 1; y <= 400; ++y) {
        view.mouseMove(294, y, true);
        ASSERT_GE(view.y(), last) << "cursor at " << y;
        last = view.y();
    }
    EXPECT_EQ(view.y(), view.maximumY());
    // Pressed 1 pixel into the thumb, a cursor at 185 puts the thumb's top at 184, half of its
    // travel, which gives about 649,811.
    view.mouseMove(294, 185, true);
    EXPECT_GT(view.y(), 600'000);
    EXPECT_LT(view.y(), 700'000);
}

TEST_F(ScrollableViewTest, AThumbThatFillsItsTrackCannotBeDragged)
{
    struct Case {
        std::int32_t height;
        bool moves;
    };
    // The thumb is never shorter than 32, so heights up to 32 leave no travel to divide by. At 33
    // there is a single pixel of travel, and it covers the whole range from 0 to 1000.
    for (const Case c : {Case{32, false}, Case{20, false}, Case{1, false}, Case{33, true}}) {
        SCOPED_TRACE(c.height);
        host.client = {0, 0, 300, c.height};
        host.changes.clear();
        view.setMaximumY(1000);
        view.setY(0);
        const ScrollRect thumb = vThumb();
        EXPECT_FALSE(view.leftButtonDown(294, std::max(thumb.top, 0)));
        // The press is still taken by the thumb, so the content behind it does not start to move.
        EXPECT_EQ(view.state(), ScrollBarState::VerticalThumb);
        view.mouseMove(294, c.height, true);
        view.mouseMove(294, c.height + 40, true);
        EXPECT_EQ(view.y(), c.moves ? 1000 : 0);
        EXPECT_EQ(host.changes.empty(), !c.moves);
        view.leftButtonUp(294, 0);
    }
    std::int32_t position = -1;
    // A track of 32, a track of 0 and a maximum of 0 each return false and leave the position
    // unwritten.
    EXPECT_FALSE(scrollThumbDragPosition(10, 32, 1000, &position));
    EXPECT_FALSE(scrollThumbDragPosition(10, 0, 1000, &position));
    EXPECT_FALSE(scrollThumbDragPosition(10, 400, 0, &position));
    EXPECT_EQ(position, -1);
}

TEST_F(ScrollableViewTest, HoverHeatsTheThumbUnderTheCursorAndTheTimerCoolsIt)
{
    // Both at their ends, so that the thumbs meet in the corner.
    view.setMaximumY(100);
    view.setMaximumX(100);
    view.setY(100);
    view.setX(100);
    // With both at 100 the vertical thumb covers y 80 to 400 and the horizontal one x 75 to 300,
    // so the point (294, 394) lies in both.
    const ScrollRect v = vThumb();
    const ScrollRect h = hThumb();

    EXPECT_TRUE(view.mouseMove(294, 100, false));
    EXPECT_EQ(view.state(), ScrollBarState::VerticalThumb);
    ASSERT_EQ(host.invalidated.size(), 1u);
    EXPECT_EQ(host.invalidated[0], std::make_pair(v, true));
    EXPECT_TRUE(view.hoverTimerRunning());

    // Where the two thumbs meet the horizontal one wins; both repaint.
    host.invalidated.clear();
    ASSERT_TRUE(v.contains(294, 394) && h.contains(294, 394));
    view.mouseMove(294, 394, false);
    EXPECT_EQ(view.state(), ScrollBarState::HorizontalThumb);
    EXPECT_EQ(host.invalidated.size(), 2u);

    // Off the thumbs inside the window: black again, and the timer ends at
    // its next tick.
    host.invalidated.clear();
    view.mouseMove(100, 100, false);
    EXPECT_EQ(view.state(), ScrollBarState::None);
    EXPECT_EQ(host.invalidated.size(), 1u);
    // Moving on without a change of state must not repaint again, otherwise each mouse move would
    // redraw the bars.
    view.mouseMove(120, 100, false);
    EXPECT_EQ(host.invalidated.size(), 1u);
    timers.advance(kScrollHoverPeriodMs);
    EXPECT_FALSE(view.hoverTimerRunning());

    // The cursor leaves the window from a hot thumb: the next tick cools it.
    view.mouseMove(294, 100, false);
    host.cursorOver = false;
    host.invalidated.clear();
    // One millisecond before the period ends the thumb is still hot, because it is the tick that
    // asks the host where the cursor is.
    timers.advance(kScrollHoverPeriodMs - 1);
    EXPECT_EQ(view.state(), ScrollBarState::VerticalThumb);
    timers.advance(1);
    EXPECT_EQ(view.state(), ScrollBarState::None);
    EXPECT_EQ(host.invalidated.size(), 1u);
    EXPECT_FALSE(view.hoverTimerRunning());

    // While a thumb is dragged it stays hot wherever the cursor is.
    view.mouseMove(294, 100, false);
    view.leftButtonDown(294, 100);
    // The host still reports the cursor as outside, so nothing but the drag keeps the thumb hot
    // through these ten periods. After the release one tick is enough to stop the timer.
    timers.advance(10 * kScrollHoverPeriodMs);
    EXPECT_EQ(view.state(), ScrollBarState::VerticalThumb);
    EXPECT_TRUE(view.hoverTimerRunning());
    view.leftButtonUp(294, 100);
    timers.advance(kScrollHoverPeriodMs);
    EXPECT_FALSE(view.hoverTimerRunning());
}

TEST(ScrollableViewLifetime, DestructionStopsTheHoverTimer)
{
    FakeHost host;
    ManualTimerHost timers;
    {
        // The inner block ends the view while the host and the timers live on; a timer left
        // running would call into a destroyed object at its next tick.
        ScrollableView view(host, timers);
        view.setMaximumY(100);
        view.mouseMove(294, 10, false);
        ASSERT_TRUE(view.hoverTimerRunning());
    }
    host.cursorOver = false;
    // Ten periods must pass with nothing fired, which shows that the destructor removed the timer.
    EXPECT_EQ(timers.advance(10 * kScrollHoverPeriodMs), 0u);
}

} // namespace
} // namespace vm
