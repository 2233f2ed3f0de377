/*
 * Computes scroll bar geometry in free functions and drives it from ScrollableView, which turns
 * wheel and mouse input into positions. A press sets the capture and, on a thumb, the state; later
 * moves with the button down read both to choose between a thumb drag and a content drag, and the
 * release clears them. Moves without the button only change which thumb is hot, and a repeating
 * timer cools it once the cursor has left. Input that changes a position goes through setPosition,
 * which tells the host.
 */
#include "applications/ui/scrollable_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vm {

namespace {

// The thumb's offset along a track of `track` pixels.
std::int32_t thumbOffset(std::int32_t track, std::int32_t thumb, std::int32_t maximum, std::int32_t position)
{
    // A position past the maximum is drawn at the track's end. The maximum must be above 0, as it
    // is the divisor below; both callers check that.
    const double shown = static_cast<double>(std::min(maximum, position));
    const double span = static_cast<double>(track) - static_cast<double>(thumb);
    // |shown / maximum| may exceed 1 only for a negative position, which
    // keeps the product within the track's own range.
    return static_cast<std::int32_t>(std::trunc(shown / static_cast<double>(maximum) * span));
}

} // namespace

std::int32_t scrollThumbLength(std::int32_t track, std::int32_t maximum)
{
    if (track <= 0 || maximum <= 0)
        return kScrollThumbMinimumLength;
    const std::int64_t n = track;
    // Track 200 with maximum 200 gives 40000 / 400 = 100; with maximum 3800 it gives 10, which is
    // raised to 32.
    const std::int64_t length = n * n / (static_cast<std::int64_t>(maximum) + n);
    return static_cast<std::int32_t>(std::max<std::int64_t>(kScrollThumbMinimumLength, length));
}

bool verticalScrollThumb(const ScrollRect& client, std::int32_t maximum, std::int32_t position, ScrollRect* out)
{
    if (maximum <= 0 || !out)
        return false;
    const std::int32_t track = client.bottom - client.top;
    const std::int32_t thumb = scrollThumbLength(track, maximum);
    // For a client area of 300 by 200 at the origin, maximum 200 and position 100, the thumb is
    // 100 long and starts at 0.5 × 100 = 50, so the rectangle is {291, 50, 297, 150}.
    const std::int32_t top = client.top + thumbOffset(track, thumb, maximum, position);
    *out = {client.right - kScrollThumbOuterInset, top, client.right - kScrollThumbInnerInset, top + thumb};
    return true;
}

bool horizontalScrollThumb(const ScrollRect& client, std::int32_t maximum, std::int32_t position, ScrollRect* out)
{
    if (maximum <= 0 || !out)
        return false;
    // The track is the full width even when there is a vertical bar, so the two thumbs can meet in
    // the bottom right corner.
    const std::int32_t track = client.right - client.left;
    const std::int32_t thumb = scrollThumbLength(track, maximum);
    const std::int32_t left = client.left + thumbOffset(track, thumb, maximum, position);
    *out = {left, client.bottom - kScrollThumbOuterInset, left + thumb, client.bottom - kScrollThumbInnerInset};
    return true;
}

bool scrollThumbDragPosition(std::int32_t thumbStart, std::int32_t track, std::int32_t maximum, std::int32_t* out)
{
    if (maximum <= 0 || !out)
        return false;
    const std::int32_t thumb = scrollThumbLength(track, maximum);
    // A thumb that fills its track has nowhere to go: dividing by the
    // room left would give infinity, or a position of the wrong sign.
    if (track <= thumb)
        return false;
    // The inverse of thumbOffset: on track 200 with maximum 200 the thumb is 100 long, and a start
    // of 50 gives 50 / 100 × 200 = 100.
    const double position = std::trunc(static_cast<double>(thumbStart) /
                                       (static_cast<double>(track) - static_cast<double>(thumb)) *
                                       static_cast<double>(maximum));
    // Held in double before it becomes an integer: a cursor far past the
    // track's end stands for more than 32 bits hold.
    *out = static_cast<std::int32_t>(std::clamp(position, 0.0, static_cast<double>(maximum)));
    return true;
}

std::int16_t scrollWheelStep(std::int32_t delta, float factor)
{
    const double product = std::trunc(static_cast<double>(static_cast<float>(delta) * factor));
    // Written as a negated range test so that a NaN, which fails every comparison, also steps by
    // 0. Casting such a value to an integer would be undefined.
    if (!(product >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
          product <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        return 0;
    // The low 16 bits, as the window system's delta carries them.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int32_t>(product) & 0xFFFF));
}

std::int32_t clampScrollPosition(std::int64_t value, std::int32_t maximum)
{
    // The lower bound is applied last, so a negative maximum gives 0; std::clamp would not allow
    // bounds in that order.
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(value, maximum)));
}

int scrollBarFills(const ScrollRect& client, const ScrollPositions& positions, ScrollBarState state,
                   ScrollBarFill out[4])
{
    int count = 0;
    ScrollRect thumb;
    // Each strip comes before its thumb, so filling in array order leaves the thumb on top.
    if (verticalScrollThumb(client, positions.maximumY, positions.y, &thumb)) {
        out[count++] = {{client.right - kScrollBarStripWidth, client.top, client.right, client.bottom},
                        kScrollBarStripColour};
        out[count++] = {thumb, state == ScrollBarState::VerticalThumb ? kScrollThumbHotColour : kScrollThumbColour};
    }
    if (horizontalScrollThumb(client, positions.maximumX, positions.x, &thumb)) {
        out[count++] = {{client.left, client.bottom - kScrollBarStripWidth, client.right, client.bottom},
                        kScrollBarStripColour};
        out[count++] = {thumb, state == ScrollBarState::HorizontalThumb ? kScrollThumbHotColour : kScrollThumbColour};
    }
    return count;
}

ScrollableView::ScrollableView(IScrollableViewHost& host, ITimerHost& timers) : host_(host), timers_(timers) {}

// The timer's callback holds this object's address, so the timer must be stopped before the object
// goes.
ScrollableView::~ScrollableView() { stopHoverTimer(); }

bool ScrollableView::verticalThumb(ScrollRect* out) const
{
    return verticalScrollThumb(host_.clientRect(), positions_.maximumY, positions_.y, out);
}

bool ScrollableView::horizontalThumb(ScrollRect* out) const
{
    return horizontalScrollThumb(host_.clientRect(), positions_.maximumX, positions_.x, out);
}

int ScrollableView::barFills(ScrollBarFill out[4]) const
{
    return scrollBarFills(host_.clientRect(), positions_, state_, out);
}

void ScrollableView::setPosition(std::int32_t x, std::int32_t y)
{
    // Both values are stored before the host is told, so a host that reads the view back sees the
    // new position. Nothing is clamped here; the callers have done it.
    positions_.x = x;
    positions_.y = y;
    host_.scrollChanged(x, y);
}

void ScrollableView::wheel(std::int32_t delta)
{
    // The stored position is the base even when it lies past the maximum: from 500 with maximum
    // 400, a step of 60 gives 440, which is held to 400. At an end nothing changes and the host is
    // not told.
    const std::int32_t y = clampScrollPosition(
        static_cast<std::int64_t>(positions_.y) - scrollWheelStep(delta, wheelFactor_), positions_.maximumY);
    if (y != positions_.y)
        setPosition(positions_.x, y);
}

void ScrollableView::horizontalWheel(std::int32_t delta)
{
    const std::int32_t x = clampScrollPosition(
        static_cast<std::int64_t>(positions_.x) - scrollWheelStep(delta, wheelFactor_), positions_.maximumX);
    if (x != positions_.x)
        setPosition(x, positions_.y);
}

bool ScrollableView::mouseMove(std::int32_t x, std::int32_t y, bool leftButton)
{
    // A move with the button down but no capture, as when the press did not come to this view,
    // scrolls nothing.
    if (!leftButton)
        hover(x, y);
    else if (captured_)
        drag(x, y);
    return true;
}

void ScrollableView::hover(std::int32_t x, std::int32_t y)
{
    ScrollRect thumb;
    ScrollBarState next = ScrollBarState::None;
    // Where the thumbs meet, the horizontal one is hot.
    if (horizontalThumb(&thumb) && thumb.contains(x, y))
        next = ScrollBarState::HorizontalThumb;
    else if (verticalThumb(&thumb) && thumb.contains(x, y))
        next = ScrollBarState::VerticalThumb;
    if (next == state_)
        return;
    // Both the thumb that cools and the one that heats up need painting; None has no rectangle and
    // is left out.
    for (const ScrollBarState which : {ScrollBarState::VerticalThumb, ScrollBarState::HorizontalThumb})
        if (state_ == which || next == which)
            invalidateThumb(which);
    state_ = next;
    // A timer that already runs is kept, so there is one at most. It polls because the cursor can
    // leave the view without a further move arriving here.
    if (hoverTimer_ == 0)
        hoverTimer_ = timers_.startTimer(kScrollHoverPeriodMs, true, [this] { onHoverTimer(); });
}

void ScrollableView::drag(std::int32_t x, std::int32_t y)
{
    const ScrollRect client = host_.clientRect();
    std::int32_t position = 0;
    switch (state_) {
    case ScrollBarState::VerticalThumb:
        // Taking off the grab offset gives the thumb's start: a thumb at 50 gripped at 60 has
        // offset 10, and moving to 80 gives 70, which on track 200 with maximum 200 is position
        // 140.
        if (scrollThumbDragPosition(y - pressY_ - client.top, client.bottom - client.top, positions_.maximumY,
                                    &position) &&
            position != positions_.y)
            setPosition(positions_.x, position);
        return;
    case ScrollBarState::HorizontalThumb:
        if (scrollThumbDragPosition(x - pressX_ - client.left, client.right - client.left, positions_.maximumX,
                                    &position) &&
            position != positions_.x)
            setPosition(position, positions_.y);
        return;
    // A content drag moves the position against the cursor: from position 100, a move from 60 up
    // to 50 gives 110.
    case ScrollBarState::None:
        break;
    }
    // The content follows the cursor.
    const std::int32_t nextY = clampScrollPosition(
        static_cast<std::int64_t>(positions_.y) + pressY_ - static_cast<std::int64_t>(y), positions_.maximumY);
    const std::int32_t nextX = clampScrollPosition(
        static_cast<std::int64_t>(positions_.x) + pressX_ - static_cast<std::int64_t>(x), positions_.maximumX);
    // Updated even when the position is held at an end, so that turning back scrolls at once
    // instead of first making up the overshoot.
    pressX_ = x;
    pressY_ = y;
    if (nextX != positions_.x || nextY != positions_.y)
        setPosition(nextX, nextY);
}

bool ScrollableView::leftButtonDown(std::int32_t x, std::int32_t y)
{
    // Stored as a content drag needs it; a hit on a thumb then replaces the value along that
    // thumb's axis with the grab offset.
    pressX_ = x;
    pressY_ = y;
    captured_ = true;
    ScrollRect thumb;
    if (verticalThumb(&thumb) && thumb.contains(x, y)) {
        state_ = ScrollBarState::VerticalThumb;
        pressY_ = y - thumb.top;
        return false;
    }
    if (horizontalThumb(&thumb) && thumb.contains(x, y)) {
        state_ = ScrollBarState::HorizontalThumb;
        pressX_ = x - thumb.left;
        return false;
    }
    return true;
}

bool ScrollableView::leftButtonUp(std::int32_t, std::int32_t)
{
    captured_ = false;
    // The thumb is invalidated while state_ still names it. It cools even under the cursor, until
    // the next move without the button finds it again.
    if (state_ != ScrollBarState::None)
        invalidateThumb(state_);
    state_ = ScrollBarState::None;
    return true;
}

void ScrollableView::invalidateThumb(ScrollBarState which)
{
    ScrollRect thumb;
    // Anything but VerticalThumb is taken as horizontal, so callers must not pass None.
    const bool shown = which == ScrollBarState::VerticalThumb ? verticalThumb(&thumb) : horizontalThumb(&thumb);
    if (shown)
        host_.invalidate(thumb, true);
}

void ScrollableView::onHoverTimer()
{
    // A drag keeps its thumb hot however far the cursor goes.
    if (captured_)
        return;
    // While the cursor is over the view, hover keeps the state right; the timer only goes on as
    // long as a thumb is hot.
    if (host_.cursorOverView()) {
        if (state_ == ScrollBarState::None)
            stopHoverTimer();
        return;
    }
    if (state_ != ScrollBarState::None) {
        invalidateThumb(state_);
        state_ = ScrollBarState::None;
    }
    stopHoverTimer();
}

void ScrollableView::stopHoverTimer()
{
    if (hoverTimer_ == 0)
        return;
    timers_.stopTimer(hoverTimer_);
    // 0 marks no timer, which lets hover start a new one.
    hoverTimer_ = 0;
}

} // namespace vm
