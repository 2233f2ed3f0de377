/*
 * Works out frame geometry, pane choice and label text as pure functions, and keeps a small table
 * of which owner has which category on the ribbon. The table's changes go through
 * showContextCategory and hideContextCategories, which call the ribbon first and update the slot
 * afterwards, so the replace helpers still see the old slot contents. Owners are stored as plain
 * pointers, so each must be taken out of its slots before it is destroyed.
 */
#include "applications/ui/main_frame_rules.h"

#include <algorithm>
#include <limits>

namespace vm {

namespace {

// Saturates instead of wrapping: 2147483648 becomes 2147483647, not a negative coordinate.
std::int32_t toExtent(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

bool dragsLeftEdge(std::int32_t side)
{
    return side == kFrameSideLeft || side == kFrameSideTopLeft || side == kFrameSideBottomLeft;
}

bool dragsTopEdge(std::int32_t side)
{
    return side == kFrameSideTop || side == kFrameSideTopLeft || side == kFrameSideTopRight;
}

} // namespace

std::int32_t pickPaneForViewType(std::uint32_t viewType, std::int32_t layout)
{
    // Also guards the table index below, which has exactly eight entries.
    if (layout < 0 || layout > 7)
        return -1;
    // The 3-D view has its own rule: in layout 6 it goes to pane 1, while any other view type gets
    // pane 12 from the table.
    if (viewType == kViewType3d)
        return layout == 0 ? 11 : 1;
    static constexpr std::int32_t kPaneOfLayout[8] = {11, 1, 2, 2, 6, 6, 12, 5};
    return kPaneOfLayout[layout];
}

FrameRect clampFrameSize(std::int32_t side, FrameRect proposed, std::int32_t minWidth, std::int32_t minHeight)
{
    // In 64 bits: a rectangle from the window system may span the whole
    // 32-bit range.
    std::int64_t left = proposed.left;
    std::int64_t top = proposed.top;
    const std::int64_t width = std::int64_t{proposed.right} - proposed.left;
    const std::int64_t height = std::int64_t{proposed.bottom} - proposed.top;
    // With left 100, right 300 and a minimum of 400, dragging the left edge gives left -100 and
    // right 300; dragging the right edge keeps left 100 and gives right 500.
    if (width < minWidth && dragsLeftEdge(side))
        left = std::int64_t{proposed.right} - minWidth;
    if (height < minHeight && dragsTopEdge(side))
        top = std::int64_t{proposed.bottom} - minHeight;
    // Right and bottom are measured from the possibly moved left and top, which is what keeps the
    // opposite edge in place.
    return FrameRect{toExtent(left), toExtent(top), toExtent(left + std::max<std::int64_t>(width, minWidth)),
                     toExtent(top + std::max<std::int64_t>(height, minHeight))};
}

std::int32_t frameMinimumExtent(std::int32_t splitterMinimum, std::int32_t frameExtent, std::int32_t splitterExtent)
{
    // For example, a splitter minimum of 600 in a frame of 1000 whose splitter takes 900 gives
    // 700. The sum is made in 64 bits so that it cannot overflow before the clamp.
    return toExtent(std::int64_t{splitterMinimum} + frameExtent - splitterExtent);
}

std::string productLabelText(const std::string& current, const char* text, const char* suffix)
{
    std::string label = text ? std::string(text) : current.substr(0, kProductLabelCurrentLimit);
    if (!suffix)
        return label;
    // Returns the whole current label, not the cut copy and not `text`.
    if (label.find(suffix) != std::string::npos)
        return current;
    label += ' ';
    label += suffix;
    return label;
}

// ---------------------------------------------------------------------------

ContextCategorySlots::ContextCategorySlots(RibbonCategoryHost& ribbon, std::function<void()> initRibbonControls)
    : ribbon_(&ribbon), initRibbonControls_(std::move(initRibbonControls))
{
}

const ContextCategorySlots::Slot& ContextCategorySlots::slot(int i) const
{
    // Static, so the returned reference stays valid for an index out of range.
    static constexpr Slot kEmpty{nullptr, 0};
    return i >= 0 && i < kSlotCount ? slots_[static_cast<std::size_t>(i)] : kEmpty;
}

void ContextCategorySlots::runInitRibbonControls()
{
    if (initRibbonControls_)
        initRibbonControls_();
}

void ContextCategorySlots::replaceMinimised(Slot& slot, std::uint32_t id)
{
    // A minimised ribbon shows its active category as a popup: the owner
    // leaves its commands before the category goes.
    if (slot.id != 0) {
        if (slot.owner && ribbon_->activeCategory() == slot.id)
            slot.owner->categoryDeactivating(slot.id);
        ribbon_->hideCategory(slot.id);
    }
    if (id != 0)
        ribbon_->showCategory(id);
    ribbon_->recalculate();
}

void ContextCategorySlots::replaceShown(Slot& slot, std::uint32_t id, bool activate)
{
    const std::uint32_t old = slot.id;
    // Read before any ribbon change, since showing or hiding categories may move the selection.
    const bool oldActive = old != 0 && ribbon_->activeCategory() == old;
    // The new category first, so that the ribbon never shows a gap where
    // the old one was.
    if (id != 0)
        ribbon_->showCategory(id);
    if (old != 0) {
        // Taken after the new category is shown and before the old one is hidden, so it is the
        // index at which the following category will stand. If the old one was last, categoryAt
        // gives 0 and nothing is activated here.
        const std::int32_t position = oldActive ? ribbon_->categoryPosition(old) : -1;
        ribbon_->hideCategory(old);
        if (oldActive) {
            const std::uint32_t next = ribbon_->categoryAt(position);
            if (next != 0)
                ribbon_->activate(next);
        }
    }
    // A replacement inherits the selection of an active predecessor even when `activate` is false.
    if (id != 0 && (activate || oldActive)) {
        ribbon_->activate(id);
        runInitRibbonControls();
    } else {
        ribbon_->recalculate();
    }
}

HRESULT ContextCategorySlots::showContextCategory(int slot, std::uint32_t id, ContextCategoryOwner* owner,
                                                  bool activate)
{
    if (slot < 0 || slot >= kSlotCount)
        return E_INVALIDARG;
    Slot& target = slots_[static_cast<std::size_t>(slot)];
    // The category is already in this slot, so only the owner changes and the ribbon is neither
    // hidden nor shown again.
    if (id != 0 && id == target.id) {
        target.owner = owner;
        if (ribbon_->activeCategory() == id)
            runInitRibbonControls();
        return S_OK;
    }
    // A minimised ribbon gets no activation, so `activate` has no effect on that path.
    if (ribbon_->minimised())
        replaceMinimised(target, id);
    else
        replaceShown(target, id, activate);
    target.id = id;
    target.owner = owner;
    return S_OK;
}

HRESULT ContextCategorySlots::hideContextCategories(ContextCategoryOwner* owner, int slot)
{
    if (slot < -1 || slot >= kSlotCount)
        return E_INVALIDARG;
    // -1 spans slots 0 to 3; any other accepted value is a range of one.
    const int first = slot < 0 ? 0 : slot;
    const int last = slot < 0 ? kSlotCount - 1 : slot;
    bool hidden = false;
    for (int i = first; i <= last; ++i) {
        Slot& target = slots_[static_cast<std::size_t>(i)];
        // A null owner matches nothing, so empty slots are not touched and the call still returns
        // S_OK.
        if (!owner || target.owner != owner)
            continue;
        // A slot can have an owner with id 0, after showContextCategory was given no category; it
        // is cleared without a ribbon call.
        if (target.id != 0) {
            ribbon_->hideCategory(target.id);
            hidden = true;
        }
        // Forgotten with its category: the owner may be gone next.
        target = Slot{nullptr, 0};
    }
    if (hidden)
        ribbon_->recalculate();
    return S_OK;
}

bool ContextCategorySlots::ownsContextCategory(int slot, ContextCategoryOwner* owner, bool* active) const
{
    if (active)
        *active = false;
    // Unlike hideContextCategories, every negative slot means a search of all four.
    if (!owner || slot >= kSlotCount)
        return false;
    const int first = slot < 0 ? 0 : slot;
    const int last = slot < 0 ? kSlotCount - 1 : slot;
    for (int i = first; i <= last; ++i) {
        const Slot& target = slots_[static_cast<std::size_t>(i)];
        if (target.owner != owner)
            continue;
        if (active)
            *active = target.id != 0 && ribbon_->activeCategory() == target.id;
        // The lowest matching slot answers, and `active` speaks for that slot alone.
        return true;
    }
    return false;
}

} // namespace vm
