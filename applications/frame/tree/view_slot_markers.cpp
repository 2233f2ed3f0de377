/*
 * Paints small bars at the right end of a row for the slots whose key matches the row's, and
 * shrinks the rectangle so that what follows stays clear of them. The row with plain flags is
 * turned into keys and goes through the same loop, so placement and gaps are settled in one place.
 */
#include "applications/frame/tree/view_slot_markers.h"

namespace vm {

namespace {

// Single pixels alternating between the slot colour (even i + j) and the
// checker colour, counted from the bar's corner.
void fillCheckered(IPaintContext* paint, const PaintRect& bar, std::uint32_t rgb)
{
    // The dark bar goes first, because the pixels of the slot colour are painted over it.
    paint->fillRect(bar, deviceColourToRgb(kViewSlotCheckerColour));
    // Row j starts at column j & 1: 0, 1, 0 and so on. In a bar 2 wide and 10 high that is one
    // pixel per row, ten in all.
    for (std::int32_t j = 0; j < bar.height(); ++j)
        for (std::int32_t i = j & 1; i < bar.width(); i += 2)
            paint->fillRect({bar.left + i, bar.top + j, bar.left + i + 1, bar.top + j + 1}, rgb);
}

} // namespace

void drawViewSlotMarkers(PaintRect& rect, IPaintContext* paint, std::int32_t hoverPart, std::uint32_t inputKey,
                         std::uint32_t measurementId, const std::uint32_t* slotKeys,
                         const std::uint32_t* slotMeasurementIds)
{
    if (!paint || !slotKeys)
        return;
    bool first = true;
    // The counter is signed so that it can pass below 0 and end the loop.
    for (std::int32_t n = static_cast<std::int32_t>(kViewSlotCount) - 1; n >= 0; --n) {
        // An empty slot is skipped before the keys are compared, or an inputKey of kNoViewSlotId
        // would match it.
        if (slotKeys[n] == kNoViewSlotId || slotKeys[n] != inputKey)
            continue;
        const std::int32_t x = rect.right - kViewSlotBarWidth;
        const std::int32_t y = ((rect.top + rect.bottom) >> 1) - kViewSlotBarHeight / 2;
        const PaintRect bar{x, y, x + kViewSlotBarWidth, y + kViewSlotBarHeight};
        const std::uint32_t rgb = deviceColourToRgb(kViewSlotColours[n]);
        if (measurementId == kNoViewSlotId || !slotMeasurementIds || slotMeasurementIds[n] == measurementId)
            paint->fillRect(bar, rgb);
        else
            fillCheckered(paint, bar, rgb);
        // The gap counts from the old edge and so includes the bar: 5 leaves 3 free pixels beside
        // a bar 2 wide. The bar's place was taken from the edge above, so the move comes last.
        rect.right -= (first && hoverPart >= 0) ? kViewSlotHoveredGap : kViewSlotGap;
        first = false;
    }
}

void drawShownViewSlotMarkers(PaintRect& rect, IPaintContext* paint, std::int32_t hoverPart,
                              const bool shown[kViewSlotCount])
{
    if (!paint || !shown)
        return;
    // Slot n stands for key n: the bars are those of the matching keys.
    std::uint32_t keys[kViewSlotCount];
    // A shown slot gets key 0, which the call below also passes as inputKey; the others get
    // kNoViewSlotId and are skipped. Without a measurement the bars are solid.
    for (std::uint32_t n = 0; n < kViewSlotCount; ++n)
        keys[n] = shown[n] ? 0 : kNoViewSlotId;
    drawViewSlotMarkers(rect, paint, hoverPart, 0, kNoViewSlotId, keys, nullptr);
}

} // namespace vm
