// The small control at a view pane's top right corner: it names the pane's
// view type, drops down the list of the types the pane allows, and marks
// the editor cursor the pane follows with a coloured bar. An optional
// square button in its right part sends a command of its own.
//
// Only the state machine lives here: the Qt widget forwards the mouse to
// it, paints what it answers and carries out the host's requests. The
// pane sets the shown type, the marker and the list mask.
//
// Threads: the user-interface thread only.
#pragma once

#include "platform/ui/timer_host.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vm {

// The view types a pane may show, in the order of the switch list; entry j
// is bit j of the allowed masks. The entry of type 24 is empty: that type
// has a mask bit but is never offered.
inline constexpr std::size_t kViewTypeListSize = 13;
inline constexpr std::array<std::uint32_t, kViewTypeListSize> kViewTypeList = {4,  5,  6, 8,  9,  10, 12,
                                                                               16, 20, 0, 28, 29, 30};
inline constexpr std::uint32_t kViewTypeMaskBit24 = 9;

// The name of a view type ("1D", "2D", "con" …), empty for a type outside
// the table.
std::string_view contextViewTypeName(std::uint32_t type);
// The type's bit in the allowed masks, or -1 for a type outside the table.
std::int32_t contextViewTypeMaskBit(std::uint32_t type);

// The control's size with the list closed, and the height of one row.
inline constexpr std::int32_t kViewTypeSwitchWidth = 42;
inline constexpr std::int32_t kViewTypeSwitchHeight = 15;
// The main area ends where x − y reaches this (the border is a diagonal).
inline constexpr std::int32_t kViewTypeSwitchSplit = 27;
inline constexpr std::uint32_t kViewTypeSwitchControlId = 4096;
// The code of the notification that a list row was picked.
inline constexpr std::uint32_t kViewTypeSwitchPicked = 4096;
inline constexpr std::uint32_t kViewTypeSwitchHoverMs = 100;
// Where the pane places the control: this far left of its right edge
// (further for the help types, whose name is wider), this far down.
inline constexpr std::int32_t kViewTypeSwitchRightOffset = 50;
inline constexpr std::int32_t kViewTypeSwitchHelpRightOffset = 66;
inline constexpr std::int32_t kViewTypeSwitchTop = 8;

struct SwitchRect {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};
// The control's place in a pane `paneWidth` wide that shows `type`.
SwitchRect viewTypeSwitchPlace(std::int32_t paneWidth, std::uint32_t type);
// The top of the offered row `row` in the open list; rows overlap by one
// pixel.
inline constexpr std::int32_t viewTypeSwitchRowTop(std::int32_t row) { return 15 + 14 * row; }
// The type's name is drawn light on the second band of the skin.
bool viewTypeOnDarkRow(std::uint32_t type);

// The window side of the control.
class ViewTypeSwitchHost {
public:
    virtual ~ViewTypeSwitchHost() = default;
    // Resizes the control (its top-left corner stays) and raises it above
    // its siblings.
    virtual void resizeSwitch(std::int32_t width, std::int32_t height) = 0;
    virtual void repaintSwitch() = 0;
    virtual void setMouseCapture(bool captured) = 0;
    virtual bool holdsMouseCapture() const = 0;
    // Whether the mouse pointer is inside the control's window rectangle.
    virtual bool pointerInside() const = 0;
    // A command (`code` 0) or notification to the pane.
    virtual void notifyPane(std::uint32_t id, std::uint32_t code) = 0;
};

// Mouse states of the two areas: the row of the skin used for each.
enum class SwitchAreaState : std::uint32_t { Normal = 0, Hot = 1, Pressed = 2 };

class ViewTypeSwitch {
public:
    static constexpr std::uint32_t kAllTypes = 0xFFFFFF;

    // Both borrowed; they outlive the control.
    ViewTypeSwitch(ViewTypeSwitchHost& host, ITimerHost& timers);
    ~ViewTypeSwitch();
    ViewTypeSwitch(const ViewTypeSwitch&) = delete;
    ViewTypeSwitch& operator=(const ViewTypeSwitch&) = delete;

    // The window exists: no timer, both areas normal, no secondary
    // button, no hot row.
    void windowCreated();

    // The pane's settings; each repaints when its value changes.
    void setShownType(std::uint32_t type);
    void setCursorMarker(std::uint32_t marker);
    void setListMask(std::uint32_t mask) { listMask_ = mask; }
    // 0 removes the secondary button.
    void setSecondaryCommand(std::uint32_t command) { secondaryCommand_ = command; }

    // The mouse, in the control's coordinates.
    void mouseMoved(std::int32_t x, std::int32_t y, bool leftDown);
    void leftPressed(std::int32_t x, std::int32_t y);
    void leftReleased(std::int32_t x, std::int32_t y);

    // Whether (x, y) lies in the main area (else the secondary button).
    bool inMainArea(std::int32_t x, std::int32_t y) const;
    // The types the open list offers, in list order.
    std::vector<std::uint32_t> offeredTypes() const;

    std::uint32_t shownType() const { return shownType_; }
    std::uint32_t cursorMarker() const { return cursorMarker_; }
    std::uint32_t listMask() const { return listMask_; }
    std::uint32_t secondaryCommand() const { return secondaryCommand_; }
    bool dropped() const { return dropped_; }
    std::int32_t hotRow() const { return hotRow_; }
    SwitchAreaState mainState() const { return mainState_; }
    SwitchAreaState secondaryState() const { return secondaryState_; }
    bool hoverTimerRunning() const { return hoverTimer_ != 0; }

private:
    void hoverTimerFired();
    void stopHoverTimer();

    ViewTypeSwitchHost& host_;
    ITimerHost& timers_;
    ITimerHost::TimerId hoverTimer_ = 0;
    SwitchAreaState mainState_ = SwitchAreaState::Normal;
    SwitchAreaState secondaryState_ = SwitchAreaState::Normal;
    std::uint32_t secondaryCommand_ = 0;
    std::int32_t hotRow_ = -1;
    std::uint32_t cursorMarker_ = 0;
    bool dropped_ = false;
    std::uint32_t shownType_ = 0;
    std::uint32_t listMask_ = kAllTypes;
};

} // namespace vm
