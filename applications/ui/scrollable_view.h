// The scrolling of the list-like client views (the console, the trees, the
// panel stacks, the image lists): a vertical and a horizontal position with
// their maxima, thin overlay bars at the right and bottom edges, and
// scrolling by the wheel, by dragging a thumb and by dragging the content.
//
// `ScrollableView` is the state machine; the window that shows it hands in
// its input and answers through IScrollableViewHost, so everything here
// runs without a display. Derived views set the maxima and draw their
// content at the positions. Positions and maxima are 32-bit throughout:
// only the wheel's step is a 16-bit quantity. Used on the user-interface
// thread only.
#pragma once

#include "platform/ui/timer_host.h"

#include <cstdint>

namespace vm {

// A rectangle of the view's client area: left and top included, right and
// bottom excluded.
struct ScrollRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool contains(std::int32_t x, std::int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const ScrollRect&) const = default;
};

// Which thumb is hot (under the cursor) or being dragged.
enum class ScrollBarState : std::uint8_t { None = 0, VerticalThumb = 1, HorizontalThumb = 2 };

// The bars' colours as 0xRRGGBB.
inline constexpr std::uint32_t kScrollBarStripColour = 0x404040;
inline constexpr std::uint32_t kScrollThumbHotColour = 0x606060;
inline constexpr std::uint32_t kScrollThumbColour = 0x000000;
// The strip along each edge, and the thumb inside it.
inline constexpr std::int32_t kScrollBarStripWidth = 12;
inline constexpr std::int32_t kScrollThumbOuterInset = 9;
inline constexpr std::int32_t kScrollThumbInnerInset = 3;
inline constexpr std::int32_t kScrollThumbMinimumLength = 32;
// The hover timer's period: a thumb left behind by the cursor turns black
// again within it.
inline constexpr std::uint32_t kScrollHoverPeriodMs = 150;

// The thumb's length on a track of `track` pixels for content `maximum`
// pixels longer than the track: track² / (maximum + track), at least 32.
// The products are 64-bit, so long content never overflows. A track of 0
// or less, or a maximum of 0 or less, gives the minimum.
std::int32_t scrollThumbLength(std::int32_t track, std::int32_t maximum);

// The thumbs in the client rectangle; false (and `out` untouched) when the
// maximum is 0 or less, so that there is no bar. The thumb's offset along
// the track is trunc(min(maximum, position) / maximum × (track − thumb)) in
// double precision; on a track no longer than the thumb it runs back past
// the track's start, as the bar is drawn.
bool verticalScrollThumb(const ScrollRect& client, std::int32_t maximum, std::int32_t position, ScrollRect* out);
bool horizontalScrollThumb(const ScrollRect& client, std::int32_t maximum, std::int32_t position, ScrollRect* out);

// The position a thumb dragged to `thumbStart` (the cursor less the grab
// offset, relative to the track's start) stands for: trunc(thumbStart /
// (track − thumb) × maximum) held to 0 .. maximum. False when the thumb
// cannot move (the track no longer than the thumb, or no maximum): the
// position stays.
bool scrollThumbDragPosition(std::int32_t thumbStart, std::int32_t track, std::int32_t maximum, std::int32_t* out);

// The wheel's step: trunc(delta × factor) taken as a 16-bit value, as the
// window system's wheel delta is. A product outside 32 bits, or not a
// number, steps by 0.
std::int16_t scrollWheelStep(std::int32_t delta, float factor);

// `value` held to 0 .. maximum (0 when the maximum is below 0).
std::int32_t clampScrollPosition(std::int64_t value, std::int32_t maximum);

// One filled rectangle of the overlay bars.
struct ScrollBarFill {
    ScrollRect area;
    std::uint32_t colour = 0;
};

struct ScrollPositions {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t maximumX = 0;
    std::int32_t maximumY = 0;
};

// What the overlay bars paint, in order: for a vertical maximum above 0 the
// right strip over the full height and its thumb, then for a horizontal
// maximum above 0 the bottom strip over the full width and its thumb; the
// thumb of `state` is hot. Answers the count (at most 4).
int scrollBarFills(const ScrollRect& client, const ScrollPositions& positions, ScrollBarState state,
                   ScrollBarFill out[4]);

// What the view asks of the window that shows it.
class IScrollableViewHost {
public:
    virtual ~IScrollableViewHost() = default;
    // The client area in the window's own coordinates.
    virtual ScrollRect clientRect() const = 0;
    // A part of the client area to paint again; `erase` when what lies
    // under it must be painted too.
    virtual void invalidate(const ScrollRect& area, bool erase) = 0;
    // A position changed (called after it did); derived views repaint.
    virtual void scrollChanged(std::int32_t x, std::int32_t y) = 0;
    // Whether the cursor is over this window now (not over another on top).
    virtual bool cursorOverView() const = 0;
};

class ScrollableView {
public:
    ScrollableView(IScrollableViewHost& host, ITimerHost& timers);
    ~ScrollableView();
    ScrollableView(const ScrollableView&) = delete;
    ScrollableView& operator=(const ScrollableView&) = delete;

    // Positions and maxima are stored as given: a derived view may keep a
    // position past the maximum (the console pins itself to its last line
    // that way); what the view shows is the smaller of the two.
    std::int32_t x() const { return positions_.x; }
    std::int32_t y() const { return positions_.y; }
    std::int32_t maximumX() const { return positions_.maximumX; }
    std::int32_t maximumY() const { return positions_.maximumY; }
    const ScrollPositions& positions() const { return positions_; }
    void setX(std::int32_t x) { positions_.x = x; }
    void setY(std::int32_t y) { positions_.y = y; }
    void setMaximumX(std::int32_t maximum) { positions_.maximumX = maximum; }
    void setMaximumY(std::int32_t maximum) { positions_.maximumY = maximum; }
    float wheelFactor() const { return wheelFactor_; }
    void setWheelFactor(float factor) { wheelFactor_ = factor; }

    ScrollBarState state() const { return state_; }
    bool holdsCapture() const { return captured_; }
    bool hoverTimerRunning() const { return hoverTimer_ != 0; }
    // The thumbs now; false when there is no bar.
    bool verticalThumb(ScrollRect* out) const;
    bool horizontalThumb(ScrollRect* out) const;
    // The overlay bars' fills now (see scrollBarFills).
    int barFills(ScrollBarFill out[4]) const;

    // The wheels: the position less the step (scrolling up or left for a
    // positive delta), held to 0 .. maximum. Wheel turns are the view's
    // own; the owner does not hear of them.
    void wheel(std::int32_t delta);
    void horizontalWheel(std::int32_t delta);
    // The mouse, in client coordinates. Each answers whether the window's
    // owner is to hear of it: every message but a press that starts a
    // thumb drag.
    bool mouseMove(std::int32_t x, std::int32_t y, bool leftButton);
    bool leftButtonDown(std::int32_t x, std::int32_t y);
    bool leftButtonUp(std::int32_t x, std::int32_t y);

private:
    void setPosition(std::int32_t x, std::int32_t y);
    void hover(std::int32_t x, std::int32_t y);
    void drag(std::int32_t x, std::int32_t y);
    void invalidateThumb(ScrollBarState which);
    void onHoverTimer();
    void stopHoverTimer();

    IScrollableViewHost& host_;
    ITimerHost& timers_;
    ScrollPositions positions_;
    ScrollBarState state_ = ScrollBarState::None;
    // During a thumb drag the grab offset along the drag axis (in x or y),
    // during a content drag the last cursor position.
    std::int32_t pressX_ = 0;
    std::int32_t pressY_ = 0;
    float wheelFactor_ = 1.0f;
    bool captured_ = false;
    ITimerHost::TimerId hoverTimer_ = 0;
};

} // namespace vm
