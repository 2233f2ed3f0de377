// The main frame's rules that need no window: which pane shows a view
// type, the frame's minimum size while it is dragged, the ribbon's product
// label, and the four slots through which panes put their context
// categories on the ribbon.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vm {

// The view type of the 3-D view and the pane count of the frame.
inline constexpr std::uint32_t kViewType3d = 10;
inline constexpr std::int32_t kFramePaneCount = 13;

// The pane that shows `viewType` in `layout` (0 to 7), or -1 (no pane,
// nothing is switched) for another layout.
std::int32_t pickPaneForViewType(std::uint32_t viewType, std::int32_t layout);

// A window rectangle in screen pixels, right and bottom exclusive.
struct FrameRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
    bool operator==(const FrameRect&) const = default;
};

// The edge or corner being dragged; kFrameSideNone for a move or a size
// change that no edge drag made.
inline constexpr std::int32_t kFrameSideNone = 0;
inline constexpr std::int32_t kFrameSideLeft = 1;
inline constexpr std::int32_t kFrameSideRight = 2;
inline constexpr std::int32_t kFrameSideTop = 3;
inline constexpr std::int32_t kFrameSideTopLeft = 4;
inline constexpr std::int32_t kFrameSideTopRight = 5;
inline constexpr std::int32_t kFrameSideBottom = 6;
inline constexpr std::int32_t kFrameSideBottomLeft = 7;
inline constexpr std::int32_t kFrameSideBottomRight = 8;

// The proposed rectangle grown to the minimum size. A dragged left or top
// edge is moved back so that the opposite edge stays where it is; in
// every other case the right and bottom edges grow.
FrameRect clampFrameSize(std::int32_t side, FrameRect proposed, std::int32_t minWidth, std::int32_t minHeight);

// The frame's minimum width or height: the splitter's minimum plus what
// the frame has around the splitter (frame extent minus splitter extent).
std::int32_t frameMinimumExtent(std::int32_t splitterMinimum, std::int32_t frameExtent, std::int32_t splitterExtent);

// The ribbon's product label when the frame is made, and the element that
// shows it.
inline constexpr char kProductLabel[] = "VM";
inline constexpr std::uint32_t kProductLabelElement = 32994; // ID_DISABLED
// Longest text taken from the label shown now.
inline constexpr std::size_t kProductLabelCurrentLimit = 255;

// The product label after a change: `text` (null: the label shown now, cut
// to its first 255 characters), followed by a blank and `suffix` when one
// is given. A suffix that the text already contains leaves the label as
// it is.
std::string productLabelText(const std::string& current, const char* text, const char* suffix);

// ---------------------------------------------------------------------------
// Ribbon context categories.

// A window that shows context categories on the ribbon.
class ContextCategoryOwner {
public:
    virtual ~ContextCategoryOwner() = default;
    // The window's object name, for dumps.
    virtual std::string ownerName() const = 0;
    // Told before the owner's active category is hidden under a minimised
    // ribbon, so that it can leave its commands.
    virtual void categoryDeactivating(std::uint32_t categoryId) { (void)categoryId; }
};

// The ribbon as the slots use it. Category id 0 is none; positions count
// the shown categories from 0 in ribbon order, -1 for none.
class RibbonCategoryHost {
public:
    virtual ~RibbonCategoryHost() = default;
    virtual bool minimised() const = 0;
    // The active (selected) category, 0 for none.
    virtual std::uint32_t activeCategory() const = 0;
    virtual void showCategory(std::uint32_t id) = 0;
    virtual void hideCategory(std::uint32_t id) = 0;
    virtual std::int32_t categoryPosition(std::uint32_t id) const = 0;
    // The category shown at `position`, 0 when there is none.
    virtual std::uint32_t categoryAt(std::int32_t position) const = 0;
    virtual void activate(std::uint32_t id) = 0;
    // Lays the ribbon out again after its categories changed.
    virtual void recalculate() = 0;
};

// A ribbon with no categories: every change is dropped.
class NullRibbonCategoryHost final : public RibbonCategoryHost {
public:
    bool minimised() const override { return false; }
    std::uint32_t activeCategory() const override { return 0; }
    void showCategory(std::uint32_t) override {}
    void hideCategory(std::uint32_t) override {}
    std::int32_t categoryPosition(std::uint32_t) const override { return -1; }
    std::uint32_t categoryAt(std::int32_t) const override { return 0; }
    void activate(std::uint32_t) override {}
    void recalculate() override {}
};

// The four slots, one per source slot of the owners: which owner shows
// which category. The owners are borrowed; an owner hides its categories
// (hideContextCategories) before it goes, which also forgets it.
class ContextCategorySlots {
public:
    static constexpr int kSlotCount = 4;
    struct Slot {
        ContextCategoryOwner* owner;
        std::uint32_t id;
    };

    // The ribbon is borrowed and outlives the slots; `initRibbonControls`
    // refreshes the ribbon's controls after a category became active (may
    // be empty).
    explicit ContextCategorySlots(RibbonCategoryHost& ribbon, std::function<void()> initRibbonControls = {});

    void setRibbon(RibbonCategoryHost& ribbon) { ribbon_ = &ribbon; }
    void setInitRibbonControls(std::function<void()> initRibbonControls)
    {
        initRibbonControls_ = std::move(initRibbonControls);
    }

    // Puts category `id` (0: none) of `owner` into the slot, replacing the
    // slot's category on the ribbon; `activate` selects it. E_INVALIDARG
    // for a slot outside 0 to 3 (nothing changes).
    HRESULT showContextCategory(int slot, std::uint32_t id, ContextCategoryOwner* owner, bool activate);
    // Hides the categories of `owner` in `slot`, or in every slot for -1,
    // and forgets the owner there. E_INVALIDARG for another slot below 0
    // or past 3.
    HRESULT hideContextCategories(ContextCategoryOwner* owner, int slot);
    // With a slot below 0: whether any slot belongs to `owner`; with a
    // slot index: whether that one does (false past 3). `active` (may be
    // null) tells whether the owned slot's category is the active one.
    bool ownsContextCategory(int slot, ContextCategoryOwner* owner, bool* active) const;

    // The slot `i`; an empty slot for an index outside 0 to 3.
    const Slot& slot(int i) const;

private:
    void runInitRibbonControls();
    void replaceMinimised(Slot& slot, std::uint32_t id);
    void replaceShown(Slot& slot, std::uint32_t id, bool activate);

    RibbonCategoryHost* ribbon_;
    std::function<void()> initRibbonControls_;
    std::array<Slot, kSlotCount> slots_{};
};

} // namespace vm
