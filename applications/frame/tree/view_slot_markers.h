// The marks of the four image-view slots (the editor-cursor slots) beside
// a row that stands for an image: one 2 × 10 bar per slot that shows the
// image, at the right end of the row's rectangle, in the slot's colour.
// Used by the rows of images and measurements in the project tree.
#pragma once

#include "applications/ui/tree/paint_context.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kViewSlotCount = 4;
inline constexpr std::uint32_t kNoViewSlotId = 0xFFFFFFFFu;
// The slots' colours, device colour words 0x00BBGGRR.
inline constexpr std::uint32_t kViewSlotColours[kViewSlotCount] = {0xFFA155, 0x55FFA1, 0xFF55A1, 0xA155FF};
// The dark pixels of a bar whose measurement differs from the slot's.
inline constexpr std::uint32_t kViewSlotCheckerColour = 0x202020;
inline constexpr std::int32_t kViewSlotBarWidth = 2;
inline constexpr std::int32_t kViewSlotBarHeight = 10;
// How far the rectangle's right edge moves after the first bar (the row
// is hovered or not) and after each later one.
inline constexpr std::int32_t kViewSlotHoveredGap = 20;
inline constexpr std::int32_t kViewSlotGap = 5;

// Draws the bars of the slots, last slot first, whose image is `inputKey`
// and moves `rect.right` left past them. `hoverPart` is the hovered part
// of the row (negative: the pointer is elsewhere). A bar is solid when
// `measurementId` is kNoViewSlotId, when `slotMeasurementIds` is null or
// when the slot shows that measurement; otherwise it is a checkerboard of
// the slot colour and kViewSlotCheckerColour. `slotKeys` holds four keys
// (kNoViewSlotId for an empty slot); `slotMeasurementIds` four ids or null.
void drawViewSlotMarkers(PaintRect& rect, IPaintContext* paint, std::int32_t hoverPart, std::uint32_t inputKey,
                         std::uint32_t measurementId, const std::uint32_t* slotKeys,
                         const std::uint32_t* slotMeasurementIds);

// The same for a row whose object the slots show or not: one solid bar
// per slot whose `shown` entry is set (four entries), last slot first.
void drawShownViewSlotMarkers(PaintRect& rect, IPaintContext* paint, std::int32_t hoverPart,
                              const bool shown[kViewSlotCount]);

} // namespace vm
