/*
 * Turns a hint box's anchor into a screen rectangle and back, working on each axis separately.
 * placeHint decodes the flags and offsets through placeAlongAxis, while rememberHintPlacement
 * encodes a box's present place through anchorFromPosition, so a change to one formula needs the
 * same change in its inverse. clampHintToDesktop only shifts a finished rectangle. No state is
 * kept between calls.
 */
#include "applications/ui/hints/hint_placement.h"

namespace vm {
namespace {

std::int32_t truncated(float value) { return static_cast<std::int32_t>(value); }

} // namespace

std::int32_t placeAlongAxis(std::uint32_t flags, std::int32_t offset, std::int32_t parentSize, std::int32_t boxSize)
{
    const auto a = static_cast<float>(offset);
    const auto b = static_cast<float>(parentSize);
    const auto c = static_cast<float>(boxSize);
    // The flags are tested in order, so the near edge wins when several are set.
    if (flags & kAnchorNearEdge)
        return offset;
    if (flags & kAnchorFarEdge)
        return parentSize - offset - boxSize;
    if (flags & kAnchorThousandths)
        return truncated(a * 0.001f * b + 0.5f);
    if (flags & kAnchorAfterPoint)
        return truncated(a * 0.0001f * b + 0.5f) + boxSize;
    // Without a flag the offset is the box's centre in ten-thousandths: 5562 of 800 px with a 90
    // px box gives 444.96 - 45 + 0.5, cut to 400.
    return truncated(a * 0.0001f * b - c * 0.5f + 0.5f);
}

std::uint32_t anchorFromPosition(std::int32_t* offset, std::int32_t parentSize, std::int32_t boxSize,
                                 std::int32_t position)
{
    // A null `offset` is allowed: the flags are still answered and the offset is dropped.
    std::int32_t ignored = 0;
    std::int32_t& out = offset ? *offset : ignored;
    // The ratios below divide by the parent's size, so an empty parent is answered here.
    if (parentSize <= 0) {
        out = position;
        return kAnchorNearEdge;
    }
    const auto a = static_cast<float>(parentSize);
    const auto b = static_cast<float>(boxSize);
    const auto c = static_cast<float>(position);
    if (c / a < 0.33f) {
        out = position;
        return kAnchorNearEdge;
    }
    // Measured at the box's far end: 300 px at 650 in 1000 ends at 0.95, so the stored gap is 50.
    if ((b + c) / a > 0.66f) {
        out = parentSize - boxSize - position;
        return kAnchorFarEdge;
    }
    out = truncated((b * 0.5f + c) * 10000.0f / a);
    return 0;
}

PaintRect placeHint(const PaintRect& mainWindow, const HintAnchor& anchor, std::int32_t boxWidth,
                    std::int32_t boxHeight)
{
    PaintRect rect;
    rect.left = mainWindow.left + placeAlongAxis(anchor.flags & 0xF, anchor.x, mainWindow.width(), boxWidth);
    rect.top = mainWindow.top + placeAlongAxis((anchor.flags >> 4) & 0xF, anchor.y, mainWindow.height(), boxHeight);
    rect.right = rect.left + boxWidth;
    rect.bottom = rect.top + boxHeight;
    // The pull moves both edges and keeps the size; a box taller than the window therefore starts
    // above its top.
    if (mainWindow.bottom < rect.bottom + 4) {
        rect.bottom = mainWindow.bottom - 4;
        rect.top = rect.bottom - boxHeight;
    }
    if (mainWindow.right < rect.right + 4) {
        rect.right = mainWindow.right - 4;
        rect.left = rect.right - boxWidth;
    }
    return rect;
}

HintAnchor rememberHintPlacement(const PaintRect& mainWindow, const PaintRect& box)
{
    HintAnchor anchor;
    const std::uint32_t xFlags = anchorFromPosition(&anchor.x, mainWindow.width(), box.width(),
                                                    box.left - mainWindow.left);
    const std::uint32_t yFlags = anchorFromPosition(&anchor.y, mainWindow.height(), box.height(),
                                                    box.top - mainWindow.top);
    anchor.flags = xFlags | (yFlags << 4);
    return anchor;
}

PaintRect clampHintToDesktop(const PaintRect& rect, const PaintRect& desktop)
{
    PaintRect r = rect;
    if (r.left < 0)
        r = r.offset(-r.left, 0);
    if (r.top < 0)
        r = r.offset(0, -r.top);
    // These shifts run last and win over the ones above: 1650 to 1950 on a 1920 px desktop becomes
    // 1620 to 1920.
    if (r.right >= desktop.right)
        r = r.offset(desktop.right - r.right, 0);
    if (r.bottom >= desktop.bottom)
        r = r.offset(0, desktop.bottom - r.bottom);
    return r;
}

} // namespace vm
