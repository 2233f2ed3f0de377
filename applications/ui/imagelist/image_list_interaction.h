// How the image list answers the rest of the program beyond its grid: the
// context menu of a right click, the objects a pane shows in it or drops
// on it, the flag icons of a tile, the cursor slot the held digit keys
// choose, and the frames a highlight or selection change repaints. Free of
// any window: the view applies the answers.
#pragma once

#include "applications/ui/imagelist/image_list_layout.h"
#include "applications/ui/imagelist/image_list_model.h"
#include "applications/ui/imagelist/image_list_selection.h"
#include "platform/hresult.h"
#include "platform/unknown.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

class IInputState;

// The context menu's commands.
inline constexpr std::uint32_t kImageListMenuFindSimilar = 1;
inline constexpr std::uint32_t kImageListMenuResetSimilar = 2;

struct ImageListMenuItem {
    std::uint32_t command = 0;
    std::u16string text;
    bool enabled = true;
};

// "Find similar" (disabled off the tiles) and "Reset similar".
std::vector<ImageListMenuItem> imageListContextMenu(bool onTile);

// What a chosen menu command asks of the window.
enum class ImageListMenuEffect : std::uint8_t {
    None = 0,
    ScrollToTop = 1, // the order changed: scroll to min(maximum, 10)
    Invalidate = 2,
};
// Runs menu command `command` for `image`, the image under the cursor (-1
// for none); an unknown command (0: the menu was closed) does nothing.
ImageListMenuEffect runImageListMenuCommand(ImageListModel& model, std::uint32_t command, std::int32_t image);

// The first image of the id set an object shown in the view wraps: S_OK
// with `image` set; S_FALSE when the set is empty; E_INVALIDARG for a null
// object; the failure of an object that wraps no image set.
HRESULT imageListShownImage(IUnknown* object, std::int32_t* image);

// Whether a dragged object carries exactly one non-empty image set; its
// first image in `image`.
bool imageListDroppedImage(IUnknown* dragObject, std::int32_t* image);
// The answer to a drag code for an object the list accepts or not: 1 for
// the question, the entry and the exit, and the drop; 0 otherwise.
std::int32_t imageListDragAnswer(std::uint32_t code, bool accepted);

// The cursor slot a clicked image goes to, from the digit keys held now
// (none without an input state).
ImageListToolSlot imageListHeldToolSlot(const IInputState* keys);

// The images of a hot-item or selection set (an id set or a selection that
// holds one), in index order; none for null or a set without images.
std::vector<std::int32_t> imageListImagesOf(IUnknown* set);
// The images whose frames change when `before` becomes `after`: those of
// both, each once.
std::vector<std::int32_t> imageListChangedFrames(const std::vector<std::int32_t>& before,
                                                 const std::vector<std::int32_t>& after);
// The area the frames of a tile cover (the selection frame lies 4 pixels
// outside it).
ListRect imageListFrameArea(const ListRect& tile);

// Flag icons at a tile's bottom-left: the icon strip's x, where the icon
// goes and the one-pixel frame around it.
struct ImageListFlagIcon {
    std::int32_t stripX = 0;
    ListRect icon;
    ListRect frame;
};
// The icons of input flags bit 0 and bit 1 in a strip of `side`-pixel
// square icons; none for a side that is not positive.
std::vector<ImageListFlagIcon> imageListFlagIcons(const ListRect& tile, std::uint32_t flags, std::int32_t side);

} // namespace vm
