// A small monochrome font of this program's own for the texts on marker
// sheets: 5 x 7 glyphs drawn into 8 x 16 cells (each glyph row twice), for
// the digits, the lower-case letters and the few other characters the
// sheets print. Other characters leave an empty cell.
#pragma once

#include <cstdint>

namespace vm {

inline constexpr int kSheetGlyphWidth = 8;
inline constexpr int kSheetGlyphHeight = 16;

// Rows of the glyph, top first, bit 4 the leftmost column; null for a
// character without one.
const std::uint8_t* sheetGlyph(char16_t c);

// Draws `text` black (0) into a width x height grey box filled white: the
// lines split at '\n', each line centred (align 1) or right-aligned
// (align 2) between columns 2 and width - 2, the first line's top at row 3.
void drawSheetText(const char16_t* text, int align, int width, int height, std::uint8_t* box);

} // namespace vm
