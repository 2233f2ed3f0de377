// What the tree control's files share of the row geometry: the row
// height, the bar strip, the selected band, colour conversion and the
// expand box's hit rectangle. Internal to the control.
#pragma once

#include "applications/ui/scrollable_view.h"
#include "applications/ui/tree/tree_item.h"

#include <algorithm>
#include <cstdint>

namespace vm::tree_rows {

inline constexpr std::int32_t kRow = kTreeItemRowHeight;
inline constexpr std::int32_t kBarStrip = kScrollBarStripWidth;
inline constexpr std::int32_t kSelectedBandHeight = 14;

inline std::uint32_t rgb(std::uint32_t deviceColour) { return deviceColourToRgb(deviceColour); }

inline bool isCellPart(std::int32_t part) { return part >= kPartFirstNameCell; }

// Visible rows of an item of height `height` (its header row included
// when shown): every row is one row high, so the cached height tells the
// count without walking the children.
inline std::int32_t rowsOf(std::int32_t height) { return std::max(0, height) / kRow; }

inline PaintRect expandBoxHitRect(std::int32_t x, std::int32_t top) { return {x, top + 3, x + 9, top + 12}; }

} // namespace vm::tree_rows
