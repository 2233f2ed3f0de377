/*
 * Turns mouse input on the image list into selection and drag decisions, without keeping any
 * state. A click first becomes a range of images with a combine mode and a new anchor;
 * combineImageSelection then applies that range to the current selection. The remaining functions
 * choose a cursor slot and decide when a drag starts and what it carries.
 */
#include "applications/ui/imagelist/image_list_selection.h"

#include "applications/ui/imagelist/image_list_layout.h"

#include <algorithm>
#include <unordered_set>

namespace vm {

bool imageListClickSelection(const std::vector<std::int32_t>& order, std::int32_t anchor, std::int32_t firstSelected,
                             const ImageListClick& click, ImageListClickResult* out)
{
    if (!out)
        return false;
    const auto count = static_cast<std::int32_t>(order.size());
    const std::int32_t clicked = imageListPositionOf(order, click.image);
    if (clicked < 0 || clicked >= count)
        return false;
    // Without an anchor, a Shift click extends from the first selected image.
    if (anchor == -1 && firstSelected >= 0)
        anchor = firstSelected;
    std::int32_t low = clicked;
    std::int32_t high = clicked;
    if (click.shift && anchor != -1) {
        const std::int32_t from = imageListPositionOf(order, anchor);
        // The clamps keep the range inside the order even if the anchor is not displayed. For
        // order 5, 3, 8, 1 with anchor 3, a Shift click on 1 covers positions 1 to 3.
        low = std::max(0, std::min(from, clicked));
        high = std::min(count - 1, std::max(from, clicked));
    }
    ImageListClickResult result;
    for (std::int32_t p = low; p <= high; ++p)
        result.images.push_back(order[static_cast<std::size_t>(p)]);
    if (click.shift && click.control)
        result.combine = ImageListCombine::Union;
    else if (click.control)
        result.combine = ImageListCombine::Toggle;
    else
        result.combine = ImageListCombine::Replace;
    // Shift keeps the anchor, so further Shift clicks extend from the same image; other clicks
    // move it.
    result.anchor = (click.shift && anchor != -1) ? anchor : click.image;
    *out = std::move(result);
    return true;
}

std::vector<std::int32_t> combineImageSelection(const std::vector<std::int32_t>& selection,
                                                const std::vector<std::int32_t>& range, ImageListCombine combine)
{
    std::vector<std::int32_t> result;
    std::unordered_set<std::int32_t> seen;
    const std::unordered_set<std::int32_t> inRange(range.begin(), range.end());
    const std::unordered_set<std::int32_t> inSelection(selection.begin(), selection.end());
    const auto add = [&](std::int32_t id) {
        if (seen.insert(id).second)
            result.push_back(id);
    };
    if (combine == ImageListCombine::Replace) {
        for (std::int32_t id : range)
            add(id);
        return result;
    }
    for (std::int32_t id : selection) {
        // Toggle drops ids found on both sides: selection 1, 2, 3 with range 3, 4 gives 1, 2, 4,
        // while Union gives 1, 2, 3, 4.
        if (combine == ImageListCombine::Union || !inRange.count(id))
            add(id);
    }
    for (std::int32_t id : range) {
        if (combine == ImageListCombine::Union || !inSelection.count(id))
            add(id);
    }
    return result;
}

ImageListToolSlot imageListToolSlot(bool digitOneHeld, std::uint32_t modifierDigit)
{
    // Digit 1 wins over any other held digit.
    if (digitOneHeld)
        return ImageListToolSlot{0, true};
    if (modifierDigit >= 1 && modifierDigit <= 3)
        return ImageListToolSlot{modifierDigit, true};
    return ImageListToolSlot{0, false};
}

bool imageListStartsDrag(bool pressedOnTile, bool hasHighlight, std::int32_t dx, std::int32_t dy)
{
    // Squares are summed in 64 bits because a 32-bit product overflows beyond 46340. A move of 6,
    // 8 gives exactly 100 and does not start a drag.
    const std::int64_t distance = std::int64_t{dx} * dx + std::int64_t{dy} * dy;
    return pressedOnTile && hasHighlight && distance > 100;
}

bool imageListDragsSelection(const std::vector<std::int32_t>& selection, const std::vector<std::int32_t>& highlight)
{
    const std::unordered_set<std::int32_t> selected(selection.begin(), selection.end());
    // Sets remove duplicates, so the two counts compare distinct ids. An empty highlight gives
    // true.
    const std::unordered_set<std::int32_t> hot(highlight.begin(), highlight.end());
    std::size_t common = 0;
    for (std::int32_t id : hot)
        common += selected.count(id);
    return common == hot.size();
}

} // namespace vm
