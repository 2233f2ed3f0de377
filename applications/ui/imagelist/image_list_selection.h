// The mouse rules of the image list that decide what a click, a drag and a
// double click do to the selection, the cursor views and the order. Free of
// any window and of the selection service: the view applies the answers.
#pragma once

#include <cstdint>
#include <vector>

namespace vm {

// How the clicked range combines with the current selection.
enum class ImageListCombine : std::uint8_t {
    Replace = 0, // no key, or Shift alone
    Toggle = 1, // Ctrl: symmetric difference
    Union = 2, // Shift + Ctrl
};

struct ImageListClick {
    std::int32_t image = -1; // the clicked image
    bool shift = false;
    bool control = false;
};

struct ImageListClickResult {
    std::vector<std::int32_t> images; // the range, in display order
    ImageListCombine combine = ImageListCombine::Replace;
    std::int32_t anchor = -1; // the anchor after the click
};

// The selection change of a left-button release on a tile. `anchor` is the
// current anchor (-1 for none) and `firstSelected` the first image of the
// current selection (-1 when it is empty). False when the click's position
// is not below the number of displayed positions: nothing changes.
bool imageListClickSelection(const std::vector<std::int32_t>& order, std::int32_t anchor, std::int32_t firstSelected,
                             const ImageListClick& click, ImageListClickResult* out);

// `selection` combined with `range` as a click does (ids kept unique, in
// the order of `selection` then `range`).
std::vector<std::int32_t> combineImageSelection(const std::vector<std::int32_t>& selection,
                                                const std::vector<std::int32_t>& range, ImageListCombine combine);

// The cursor view a clicked image goes to: digit key 1 held puts it into
// slot 0 toggling; otherwise `modifierDigit` (1 to 3 while the digit key 2
// to 4 is held, else 0) with toggling only while such a key is held.
struct ImageListToolSlot {
    std::uint32_t slot = 0;
    bool toggle = false;
};
ImageListToolSlot imageListToolSlot(bool digitOneHeld, std::uint32_t modifierDigit);

// A drag starts from a pressed tile once something is highlighted and the
// cursor has moved more than 10 pixels from the press point.
bool imageListStartsDrag(bool pressedOnTile, bool hasHighlight, std::int32_t dx, std::int32_t dy);
// Whether the drag carries the whole selection: every highlighted image is
// selected. Otherwise it carries the highlighted images alone.
bool imageListDragsSelection(const std::vector<std::int32_t>& selection, const std::vector<std::int32_t>& highlight);

} // namespace vm
