/*
 * Turns mouse events into area states, an open list and notifications to the pane, leaving
 * painting, capture and sizing to the host. A press takes the capture and may open the list, moves
 * then track the hot row, and the release closes the list and reports a picked row. While the list
 * is closed, a timer clears the highlight once the pointer has left. A type's mask bit in the
 * table must equal its index in the offered list, because the list mask is tested by index.
 */
#include "applications/ui/view_type_switch.h"

namespace vm {
namespace {

struct ViewTypeEntry {
    std::uint32_t type;
    std::string_view name;
    std::int32_t maskBit;
};

// Types 6 and 10 share a name, as do 16 and 20; 24 is named like 4.
constexpr std::array<ViewTypeEntry, 13> kViewTypes = {{
    {4, "1D", 0},
    {5, "2D", 1},
    {6, "3D", 2},
    {8, "1Ds", 3},
    {9, "2Ds", 4},
    {10, "3D", 5},
    {12, "con", 6},
    {16, "help", 7},
    {20, "help", 8},
    {24, "1D", 9},
    {28, "map 1D", 10},
    {29, "map", 11},
    {30, "earth", 12},
}};

const ViewTypeEntry* findViewType(std::uint32_t type)
{
    for (const ViewTypeEntry& entry : kViewTypes)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

bool insideControl(std::int32_t x, std::int32_t y)
{
    // The far edges count as inside: x runs from 0 to 42 and y from 0 to 15.
    return x >= 0 && x <= kViewTypeSwitchWidth && y >= 0 && y <= kViewTypeSwitchHeight;
}

} // namespace

std::string_view contextViewTypeName(std::uint32_t type)
{
    const ViewTypeEntry* entry = findViewType(type);
    return entry ? entry->name : std::string_view{};
}

// Callers must test for -1 before using the result as a shift count.
std::int32_t contextViewTypeMaskBit(std::uint32_t type)
{
    const ViewTypeEntry* entry = findViewType(type);
    return entry ? entry->maskBit : -1;
}

SwitchRect viewTypeSwitchPlace(std::int32_t paneWidth, std::uint32_t type)
{
    // In a pane 200 wide, type 5 is placed at x = 150 and type 16 at x = 134. A pane narrower than
    // the offset gives a negative x.
    const bool help = type == 16 || type == 20;
    const std::int32_t offset = help ? kViewTypeSwitchHelpRightOffset : kViewTypeSwitchRightOffset;
    return {paneWidth - offset, kViewTypeSwitchTop, kViewTypeSwitchWidth, kViewTypeSwitchHeight};
}

bool viewTypeOnDarkRow(std::uint32_t type) { return type >= 12; }

ViewTypeSwitch::ViewTypeSwitch(ViewTypeSwitchHost& host, ITimerHost& timers) : host_(host), timers_(timers) {}

// The timer's callback captures this object, so it must not remain registered after destruction.
ViewTypeSwitch::~ViewTypeSwitch() { stopHoverTimer(); }

void ViewTypeSwitch::windowCreated()
{
    stopHoverTimer();
    mainState_ = SwitchAreaState::Normal;
    secondaryState_ = SwitchAreaState::Normal;
    secondaryCommand_ = 0;
    hotRow_ = -1;
}

void ViewTypeSwitch::setShownType(std::uint32_t type)
{
    if (type == shownType_)
        return;
    shownType_ = type;
    host_.repaintSwitch();
}

void ViewTypeSwitch::setCursorMarker(std::uint32_t marker)
{
    if (marker == cursorMarker_)
        return;
    cursorMarker_ = marker;
    host_.repaintSwitch();
}

bool ViewTypeSwitch::inMainArea(std::int32_t x, std::int32_t y) const
{
    // With a secondary button, (30, 5) gives 25 and is in the main area, while (40, 5) gives 35
    // and is on the button. Without one, the main area uses the full width.
    const std::int32_t split = secondaryCommand_ ? kViewTypeSwitchSplit : kViewTypeSwitchWidth;
    return x - y < split;
}

std::vector<std::uint32_t> ViewTypeSwitch::offeredTypes() const
{
    std::vector<std::uint32_t> offered;
    // A mask of 0x203 sets bits 0, 1 and 9 but offers only types 4 and 5, since entry 9 is the
    // empty one.
    for (std::size_t j = 0; j < kViewTypeList.size(); ++j)
        if (kViewTypeList[j] != 0 && (listMask_ >> j & 1u))
            offered.push_back(kViewTypeList[j]);
    return offered;
}

void ViewTypeSwitch::mouseMoved(std::int32_t x, std::int32_t y, bool leftDown)
{
    // While the list is open only the hot row follows the mouse; the area states keep the values
    // set by the press.
    if (dropped_) {
        std::int32_t row = -1;
        if (x >= 0 && x <= kViewTypeSwitchWidth && y >= 0) {
            // The closed control takes up the first 15 pixels, hence the minus 1: y = 10 gives -1
            // and y = 40 gives row 1.
            row = y / kViewTypeSwitchHeight - 1;
            // Below the last offered row nothing is hot.
            if (row >= static_cast<std::int32_t>(offeredTypes().size()))
                row = -1;
        }
        if (row != hotRow_) {
            hotRow_ = row;
            host_.repaintSwitch();
        }
    } else {
        SwitchAreaState main = SwitchAreaState::Normal;
        SwitchAreaState secondary = SwitchAreaState::Normal;
        if (insideControl(x, y)) {
            const SwitchAreaState under = leftDown ? SwitchAreaState::Pressed : SwitchAreaState::Hot;
            (inMainArea(x, y) ? main : secondary) = under;
        }
        // Moves arrive often, so a repaint is asked for only when a state changes.
        if (main != mainState_ || secondary != secondaryState_) {
            mainState_ = main;
            secondaryState_ = secondary;
            host_.repaintSwitch();
        }
    }
    // At most one timer runs, and none is started under capture, when moves and the release still
    // arrive from outside the control.
    if (hoverTimer_ == 0 && !host_.holdsMouseCapture())
        hoverTimer_ = timers_.startTimer(kViewTypeSwitchHoverMs, true, [this] { hoverTimerFired(); });
}

void ViewTypeSwitch::hoverTimerFired()
{
    // Returning early keeps the timer, so the highlight is cleared on a later tick once the
    // pointer is outside and the capture is gone.
    if (host_.pointerInside() || host_.holdsMouseCapture())
        return;
    stopHoverTimer();
    mainState_ = SwitchAreaState::Normal;
    secondaryState_ = SwitchAreaState::Normal;
    host_.repaintSwitch();
}

void ViewTypeSwitch::stopHoverTimer()
{
    if (hoverTimer_)
        timers_.stopTimer(hoverTimer_);
    hoverTimer_ = 0;
}

void ViewTypeSwitch::leftPressed(std::int32_t x, std::int32_t y)
{
    host_.setMouseCapture(true);
    if (inMainArea(x, y)) {
        mainState_ = SwitchAreaState::Pressed;
        dropped_ = true;
        // One row for the control itself plus one per offered type: the default mask offers 12,
        // giving a height of 15 × 13 = 195.
        const auto rows = static_cast<std::int32_t>(offeredTypes().size());
        host_.resizeSwitch(kViewTypeSwitchWidth, kViewTypeSwitchHeight * (1 + rows));
    } else {
        secondaryState_ = SwitchAreaState::Pressed;
    }
    host_.repaintSwitch();
}

void ViewTypeSwitch::leftReleased(std::int32_t x, std::int32_t y)
{
    host_.setMouseCapture(false);
    // A release over a list row below the control ends here, so it sends no plain command; the
    // pick is handled further down.
    if (!insideControl(x, y)) {
        mainState_ = SwitchAreaState::Normal;
    } else if (inMainArea(x, y)) {
        mainState_ = SwitchAreaState::Hot;
        host_.notifyPane(kViewTypeSwitchControlId, 0);
    } else {
        secondaryState_ = SwitchAreaState::Hot;
        host_.notifyPane(secondaryCommand_, 0);
    }
    if (dropped_) {
        host_.resizeSwitch(kViewTypeSwitchWidth, kViewTypeSwitchHeight);
        const std::vector<std::uint32_t> offered = offeredTypes();
        if (hotRow_ >= 0 && hotRow_ < static_cast<std::int32_t>(offered.size())) {
            // The new type is stored before the pane is notified, so a pane that reads `shownType`
            // in response gets the picked one.
            setShownType(offered[static_cast<std::size_t>(hotRow_)]);
            host_.notifyPane(kViewTypeSwitchControlId, kViewTypeSwitchPicked);
        }
    }
    // Cleared after the notifications, so `dropped` still answers true while the pane handles
    // them.
    dropped_ = false;
    host_.repaintSwitch();
}

} // namespace vm
