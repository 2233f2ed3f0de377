// Printable marker sheets: 8-bit grey pages of 2480 x 3580 pixels with up
// to four 625-pixel target cells (two by two, 833 pixels apart, 198 from
// the top-left corner), each labelled with its type and code, and ruler
// marks 625 pixels apart around the first cell with two hint texts that let
// the user check that the print was not stretched.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

inline constexpr std::int32_t kSheetWidth = 2480;
inline constexpr std::int32_t kSheetHeight = 3580;
inline constexpr std::int32_t kSheetMargin = 198;
inline constexpr std::int32_t kSheetCell = 625;
inline constexpr std::int32_t kSheetGap = 833;

// Page p: the path itself for p = 0, "%ls.%i.png" of the path otherwise.
std::u16string markerSheetPagePath(const std::u16string& path, std::uint32_t page);

// Draws the first `count` codes of the type, four to a page, and writes
// every page as PNG (under a temporary name moved into place). E_NOTIMPL
// for an unknown type, E_FAIL for a count above the type's maximum and
// E_INVALIDARG for none; nothing is written then. A failing page write is
// the result (the first one), but the following pages are still written.
// `written` (may be null) receives the pages written.
HRESULT writeMarkerSheets(const char16_t* path, std::int32_t type, std::uint32_t count,
                          std::vector<std::u16string>* written);

// One finished page (the cells already in place): ruler marks and hint
// texts added. For tests and the page writer.
void finishMarkerSheetPage(std::uint8_t* page);

} // namespace vm
