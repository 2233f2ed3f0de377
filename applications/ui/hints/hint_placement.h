// Where a hint box goes: an anchor rule per axis relative to the main
// window, so that a box stays in place when the main window moves or is
// resized, and the rule a dragged box takes from its new place.
//
// Threads: any (pure functions).
#pragma once

#include "applications/ui/hints/hint_pages.h"
#include "applications/ui/tree/paint_context.h"

#include <cstdint>

namespace vm {

// The position along one axis for the axis's anchor flags (four bits),
// in single precision with truncation toward zero.
std::int32_t placeAlongAxis(std::uint32_t flags, std::int32_t offset, std::int32_t parentSize, std::int32_t boxSize);

// The anchor flags and `*offset` that keep a box at `position` (relative
// to the parent): the near edge in the first third, the far edge past
// two thirds, else the centre in ten-thousandths.
std::uint32_t anchorFromPosition(std::int32_t* offset, std::int32_t parentSize, std::int32_t boxSize,
                                 std::int32_t position);

// A box's anchors: flags low four bits x, next four y.
struct HintAnchor {
    std::uint32_t flags = 0x11;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The box's screen rectangle in the main window's `mainWindow` (screen),
// pulled 4 px inside its right and bottom edges.
PaintRect placeHint(const PaintRect& mainWindow, const HintAnchor& anchor, std::int32_t boxWidth,
                    std::int32_t boxHeight);

// The anchors that keep `box` (screen) where it is in `mainWindow`.
HintAnchor rememberHintPlacement(const PaintRect& mainWindow, const PaintRect& box);

// Shifts `rect` (keeping its size) so that it starts at 0 or later and
// ends before the desktop's right and bottom edges.
PaintRect clampHintToDesktop(const PaintRect& rect, const PaintRect& desktop);

} // namespace vm
