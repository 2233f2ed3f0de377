/*
 * Translates between the image list and the program's id sets, selections, drag codes and keys.
 * Objects coming in are queried for an image set, whose unsigned keys become signed image indices,
 * with -1 standing for no image. Menu commands run on the model and return the effect the window
 * has to apply. The remaining functions compute plain values and rectangles, and nothing is kept
 * between calls.
 */
#include "applications/ui/imagelist/image_list_interaction.h"

#include "applications/app/context/member_interfaces.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/ui/client_window.h"
#include "platform/ui/input_state.h"

#include <algorithm>

namespace vm {

namespace {

// String resources of the context menu.
constexpr std::uint32_t kFindSimilarText = 8321;
constexpr std::uint32_t kResetSimilarText = 8322;

// `fallback` must not be null, as it is returned when no text is loaded. The text is copied into
// the result, so nothing depends on `holder` afterwards.
std::u16string loadText(std::uint32_t id, const char16_t* fallback)
{
    StringHolder holder;
    const char16_t* text = loadLocalizedString(id, holder, fallback);
    return text ? text : fallback;
}

// The first image of an image set, or -1 when the set is empty.
std::int32_t firstImage(ICameraSet& images)
{
    IdSetIterator it;
    // A key above 0x7FFFFFFF would turn negative as an index, so it counts as no image. The count
    // is tested before the iterator is started.
    if (images.count() == 0 || !images.begin(it).node || it.node->key > 0x7FFFFFFFu)
        return -1;
    return static_cast<std::int32_t>(it.node->key);
}

} // namespace

std::vector<ImageListMenuItem> imageListContextMenu(bool onTile)
{
    return {ImageListMenuItem{kImageListMenuFindSimilar, loadText(kFindSimilarText, u"Find similar"), onTile},
            ImageListMenuItem{kImageListMenuResetSimilar, loadText(kResetSimilarText, u"Reset similar"), true}};
}

ImageListMenuEffect runImageListMenuCommand(ImageListModel& model, std::uint32_t command, std::int32_t image)
{
    // Find similar shares the model's double-click path; when the model declines, for example with
    // no image under the cursor, the window has nothing to do.
    if (command == kImageListMenuFindSimilar)
        return model.doubleClick(image) ? ImageListMenuEffect::ScrollToTop : ImageListMenuEffect::None;
    if (command == kImageListMenuResetSimilar) {
        model.resetSimilar();
        return ImageListMenuEffect::Invalidate;
    }
    return ImageListMenuEffect::None;
}

HRESULT imageListShownImage(IUnknown* object, std::int32_t* image)
{
    if (!object)
        return E_INVALIDARG;
    if (!image)
        return E_POINTER;
    *image = -1;
    Holder<IIdSetViewContext> context;
    VM_RETURN_IF_FAILED(Holder<IUnknown>(object).queryTo(context));
    Holder<ISelectionSet> set;
    VM_RETURN_IF_FAILED(context->getIdSet(set.put()));
    Holder<ICameraSet> images;
    // A context may succeed and still hand out no set; that is a failure, unlike an empty set,
    // which ends in S_FALSE.
    if (!set)
        return E_FAIL;
    VM_RETURN_IF_FAILED(set.queryTo(images));
    *image = firstImage(*images.get());
    return *image < 0 ? S_FALSE : S_OK;
}

bool imageListDroppedImage(IUnknown* dragObject, std::int32_t* image)
{
    IDragObject* drag = borrowInterface<IDragObject>(dragObject);
    Holder<IObjectSelection> selection;
    // The tests run left to right: the selection is looked at only after the drag object has
    // delivered it, and its count only once it is known not to be null.
    if (!image || !drag || FAILED(drag->getDraggedSelection(selection.put())) || !selection || selection->Count() != 1)
        return false;
    Holder<IUnknown> member;
    Holder<ICameraSet> images;
    if (FAILED(selection->Item(0, member.put())) || !member || FAILED(member.queryTo(images)) || !images)
        return false;
    *image = firstImage(*images.get());
    // For an empty set the answer is false and `image` holds -1; the earlier exits leave `image`
    // as it was.
    return *image >= 0;
}

std::int32_t imageListDragAnswer(std::uint32_t code, bool accepted)
{
    if (!accepted)
        return 0;
    return code == kDragMayAccept || code == kDragDrop || code == kDragEntered || code == kDragLeft ? 1 : 0;
}

ImageListToolSlot imageListHeldToolSlot(const IInputState* keys)
{
    const std::uint32_t digit = heldDigitKey(keys);
    // Digit 1 sets the flag and passes 0; digit 3 passes false and 2; a digit of 0 passes false
    // and 0.
    return imageListToolSlot(digit == 1, digit > 1 ? digit - 1 : 0);
}

std::vector<std::int32_t> imageListImagesOf(IUnknown* set)
{
    std::vector<std::int32_t> images;
    Holder<ICameraSet> ids;
    if (!set || FAILED(queryHeldObject(set, ICameraSet::IID_, reinterpret_cast<void**>(ids.put()))) || !ids)
        return images;
    IdSetIterator it;
    for (ids->begin(it); it.node; it.table->next(it)) {
        // Keys that do not fit a signed index are skipped one by one; the rest of the set is still
        // returned.
        if (it.node->key <= 0x7FFFFFFFu)
            images.push_back(static_cast<std::int32_t>(it.node->key));
    }
    std::sort(images.begin(), images.end());
    return images;
}

std::vector<std::int32_t> imageListChangedFrames(const std::vector<std::int32_t>& before,
                                                 const std::vector<std::int32_t>& after)
{
    std::vector<std::int32_t> changed(before);
    changed.insert(changed.end(), after.begin(), after.end());
    // unique() removes only neighbouring duplicates, so the sort must come first. Example: {3, -1}
    // and {3, 7} become -1, 3, 3, 7, then -1, 3, 7, and finally 3, 7.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    std::erase_if(changed, [](std::int32_t image) { return image < 0; });
    return changed;
}

ListRect imageListFrameArea(const ListRect& tile)
{
    return ListRect{tile.left - 4, tile.top - 4, tile.right + 4, tile.bottom + 4};
}

std::vector<ImageListFlagIcon> imageListFlagIcons(const ListRect& tile, std::uint32_t flags, std::int32_t side)
{
    std::vector<ImageListFlagIcon> icons;
    if (side <= 0)
        return icons;
    // Bit 0 sits lowest; bit 1 above it, overlapping its frame by a pixel.
    std::int32_t top = tile.bottom - side - 2;
    // `top` is captured by reference, so changing it between calls moves the next icon. With side
    // 16 and a tile at left 10, bottom 100, `top` is 82: the icon is {12, 82, 28, 98} and its
    // frame {11, 81, 29, 99}.
    const auto add = [&](std::int32_t stripCell) {
        ImageListFlagIcon icon;
        icon.stripX = stripCell * side;
        icon.icon = ListRect{tile.left + 2, top, tile.left + 2 + side, top + side};
        icon.frame = ListRect{tile.left + 1, top - 1, tile.left + side + 3, top + side + 1};
        icons.push_back(icon);
    };
    if (flags & 0x1) {
        add(28);
        // Continuing the example, `top` goes from 82 to 67. When only bit 1 is set this step is
        // skipped and its icon takes the lowest place.
        top -= side - 1;
    }
    if (flags & 0x2)
        add(24);
    return icons;
}

} // namespace vm
