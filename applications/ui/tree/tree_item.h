// Panel items: the objects behind every row of a tree or settings panel.
// An item owns its children (one reference each), knows its parent (not
// counted), caches its height in pixels, paints its own name and value
// columns and answers hit tests and mouse actions; the tree control only
// lays the rows out and routes painting and input to the items.
//
// An item occupies one header row (line -1) and, when expanded, its own
// lines (0, 1, ...) and its children's rows; the own lines come first
// unless `kTreeItemChildrenFirst` is set. Every row is 15 pixels high.
//
// `TreeItemBase` gives the default slots; concrete items derive from it
// and get their reference count from `TreeItemObject`. Items live on the
// user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "applications/ui/tree/paint_context.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace vm {

class TreeControl;
struct ITreeItem;

inline constexpr std::int32_t kTreeItemRowHeight = 15;

// The flag word.
inline constexpr std::uint32_t kTreeItemExpanded = 0x1;
inline constexpr std::uint32_t kTreeItemContentValid = 0x2;
inline constexpr std::uint32_t kTreeItemLinesPrepared = 0x4;
inline constexpr std::uint32_t kTreeItemHeightValid = 0x8;
inline constexpr std::uint32_t kTreeItemAlwaysExpandable = 0x10;
inline constexpr std::uint32_t kTreeItemChildrenFirst = 0x20;
inline constexpr std::uint32_t kTreeItemHot = 0x200;
inline constexpr std::uint32_t kTreeItemNeedsLayout = 0x1000;
// Bits from here up belong to the concrete items; collectChangeBits
// carries them upward.
inline constexpr std::uint32_t kTreeItemFirstOwnBit = 0x2000;
inline constexpr std::uint32_t kTreeItemBaseBits = 0x1FFF;

// Part codes of hit tests and of the hot and pressed parts of a row.
inline constexpr std::int32_t kPartNone = -1;
inline constexpr std::int32_t kPartDivider = 1;
inline constexpr std::int32_t kPartExpander = 2;
inline constexpr std::int32_t kPartItemText = 10;
inline constexpr std::int32_t kPartFirstNameCell = 100;
inline constexpr std::int32_t kPartFirstValueCell = 200;
inline constexpr std::int32_t nameCellPart(std::int32_t cell) { return kPartFirstNameCell + cell; }
inline constexpr std::int32_t valueCellPart(std::int32_t cell) { return kPartFirstValueCell + cell; }

// Mouse actions handed to onMouseAction.
inline constexpr std::int32_t kTreeMouseHover = 1;
inline constexpr std::int32_t kTreeMouseLeftDown = 2;
inline constexpr std::int32_t kTreeMouseLeftClick = 3;
inline constexpr std::int32_t kTreeMouseRightDown = 4;
inline constexpr std::int32_t kTreeMouseRightClick = 5;

// Click kinds handed to onLineClicked and to the click selection.
inline constexpr std::int32_t kTreeClickPlain = 2;
inline constexpr std::int32_t kTreeClickCtrl = 3;
inline constexpr std::int32_t kTreeClickShift = 4;
inline constexpr std::int32_t kTreeClickShiftCtrl = 5;

// The result of a hit test: what lies under the pointer or the press.
struct TreeHitInfo {
    // Visible rows above the hit row; -1 when the divider was hit.
    std::int32_t row = -1;
    std::int32_t part = kPartNone;
    // -1 the header row, else the own line.
    std::int32_t line = -1;
    // The left edge of the item's indentation and the top of the row.
    std::int32_t itemX = 0;
    std::int32_t rowY = 0;
    // The tree's window (opaque to items).
    void* window = nullptr;
    // In client coordinates; left as it was when the item reports an empty
    // rectangle.
    PaintRect partRect;
    Holder<ITreeItem> item;
};

// The tree's marker object: told which item is about to be painted and
// when it is done; items test their lines against it in isLineMarked.
struct ITreeLineMarker : IUnknown {
    static constexpr IID IID_ = makeGuid("FD752B72-3C34-4CD7-98BF-081A7ECF9119");
    virtual void beginItem(ITreeItem* item) = 0;
    virtual void endItem(ITreeItem* item) = 0;
};

// What drawName and drawValue are given.
struct TreePaintContext {
    IPaintContext* paint = nullptr;
    // The indentation origin of the current level.
    std::int32_t x = 0;
    std::int32_t clipTop = 0;
    // The right edge of the drawable area.
    std::int32_t right = 0;
    std::int32_t clipBottom = 0;
    // The x of the column divider; the name column ends there.
    std::int32_t divider = 0;
    // Of the row being drawn; kPartNone when none.
    std::int32_t pressedPart = kPartNone;
    std::int32_t hotPart = kPartNone;
    bool marked = false;
    bool selected = false;
    TreeControl* control = nullptr;
    // The top of the next row.
    std::int32_t y = 0;
    // Where the dotted connector of the level continues; a connector y of
    // kNoConnector means there is none above.
    std::int32_t connectorX = 0;
    std::int32_t connectorY = 0;
    // Visible rows drawn so far.
    std::int32_t rowIndex = 0;

    static constexpr std::int32_t kNoConnector = 10000;
};

struct ITreeItem : IUnknown {
    static constexpr IID IID_ = makeGuid("230E2282-9711-4846-9575-F3D70348EEE4");

    virtual std::uint32_t getFlags() = 0;
    virtual void setFlags(std::uint32_t flags) = 0;
    virtual void setHot(bool on) = 0;
    // S_FALSE when the content already was up to date.
    virtual HRESULT refresh() = 0;
    // Lets an item with many lines load the data of the lines inside
    // `visible`; `top` is the y of its first own line.
    virtual HRESULT prepareLines(std::int32_t top, const PaintRect* visible) = 0;
    virtual std::uint32_t collectChangeBits() = 0;
    virtual HRESULT invalidate() = 0;
    virtual void markLayout() = 0;
    // The item's height with what is visible below it, in pixels.
    virtual std::int32_t getHeight() = 0;
    virtual void setExpanded(bool on) = 0;
    virtual void onLineClicked(std::int32_t line, std::int32_t clickKind) = 0;
    // The pointer entered (on) or left a line; point and rectangle are in
    // the main window's client coordinates (may be null).
    virtual HRESULT setHotLine(std::int32_t line, bool on, const PaintPoint* point, const PaintRect* rect,
                               TreeHitInfo* hit) = 0;
    virtual bool isLineMarked(std::int32_t line, ITreeLineMarker* marker) = 0;
    virtual bool isLineSelected(std::int32_t line) = 0;
    // `reserved` is always 1.
    virtual void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                          std::int32_t line) = 0;
    virtual void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                           std::int32_t line) = 0;
    // `local` is relative to the column's origin (see the tree control);
    // the part's rectangle comes back in the same origin, empty when the
    // item has none. `paint` measures texts.
    virtual bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint,
                             std::int32_t* part, PaintRect* partRect) = 0;
    virtual bool hitTestValue(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint,
                              std::int32_t* part, PaintRect* partRect) = 0;
    // Whether the item takes the action (kTreeMouse...).
    virtual bool onMouseAction(std::int32_t action, std::uint32_t keyFlags, PaintPoint point, TreeHitInfo* hit) = 0;
    virtual bool isExpandable() = 0;
    // Rows below the header row when expanded.
    virtual std::int32_t getVisibleRowCount() = 0;
    virtual HRESULT addChild(ITreeItem* child) = 0;
    virtual HRESULT removeChildAt(std::uint32_t index) = 0;
    virtual HRESULT truncateChildren(std::uint32_t newCount) = 0;
    virtual std::int32_t getLineCount() = 0;
    virtual std::int32_t getChildCount() = 0;
    virtual HRESULT getChild(std::uint32_t index, ITreeItem** out) = 0;
    virtual void setParent(ITreeItem* parent) = 0;
    // No reference added.
    virtual ITreeItem* getParent() = 0;
    virtual void invalidateHeight() = 0;
};

// The selection set (a typed id set) of the objects that the lines from
// `first` up to `end` stand for; the header row is line -1.
struct ITreeItemLineSelection : IUnknown {
    static constexpr IID IID_ = makeGuid("9C68212E-08F4-42E8-8CAA-B215228B7AA0");
    virtual HRESULT getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out) = 0;
};

struct ITreeItemDragDrop : IUnknown {
    static constexpr IID IID_ = makeGuid("16441061-238C-49EC-A82D-02F87C592FDC");
    virtual bool canDragLine(std::int32_t line) = 0;
    // True when the item started a drag of its own.
    virtual bool beginLineDrag(std::int32_t line) = 0;
    virtual bool canDropOnLine(IUnknown* data, std::int32_t line) = 0;
    virtual bool dropOnLine(IUnknown* data, std::int32_t line) = 0;
};

// Answered by items whose lines open something when double-clicked.
struct ITreeItemActivation : IUnknown {
    static constexpr IID IID_ = makeGuid("8E1F6A0B-52C9-4D1E-B8F3-0A7C4E29D611");
    // S_OK when the item opened `line` (-1 its header row): the control
    // then leaves the expansion alone.
    virtual HRESULT activateLine(std::int32_t line) = 0;
};

struct ITreeItemId : IUnknown {
    static constexpr IID IID_ = makeGuid("D2333DBD-E9ED-4A03-A9D7-224F78588FA9");
    virtual std::int32_t getItemId() = 0;
};

// No operations of its own: answered by the item findItemWithRevealMark
// looks for.
struct ITreeItemRevealMark : IUnknown {
    static constexpr IID IID_ = makeGuid("4615A728-857F-457B-AFE0-E9883E6D6A3F");
};

// The filter and the action of visitTreeItems.
struct ITreeItemFilter : IUnknown {
    static constexpr IID IID_ = makeGuid("022B9D49-D5DE-4AC3-AF8C-5D7EF37A2CEC");
    virtual HRESULT matchItem(bool* matched, bool* stop, ITreeItem* item) = 0;
};

struct ITreeItemAction : IUnknown {
    static constexpr IID IID_ = makeGuid("BB28013B-8B65-4EAB-8941-B8F043A6435A");
    virtual HRESULT applyToItem(bool* stop, ITreeItem* item) = 0;
};

// The interfaces a base answers through TreeItemObject, in order.
template <class... Interfaces>
struct TreeItemInterfaces {
};

// A hit test's answer for an item's text area: when `local` lies in `area`
// the part is kPartItemText and the part's rectangle the area (both
// optional outputs); false, and the outputs untouched, otherwise.
bool hitItemText(const PaintRect& area, PaintPoint local, std::int32_t* part, PaintRect* partRect);
// Draws an item's own line (line -1) as its plain name, left-aligned from
// (x, y) to the name column's edge; other lines draw nothing.
// A null text draws as an empty one.
void drawItemName(TreePaintContext* context, std::int32_t x, std::int32_t y, std::int32_t line,
                  std::u16string_view text);
void drawItemName(TreePaintContext* context, std::int32_t x, std::int32_t y, std::int32_t line, const char16_t* text);

// The default slots. The state is the cached height, the flag word, the
// parent (not counted) and the children (one reference each); all zero in
// a new item.
class TreeItemBase : public ITreeItem {
public:
    using AnsweredInterfaces = TreeItemInterfaces<ITreeItem>;

    std::uint32_t getFlags() override { return flags_; }
    void setFlags(std::uint32_t flags) override { flags_ = flags; }
    // Off keeps the item hot under a hot parent.
    void setHot(bool on) override;
    // Marks the content valid; S_FALSE.
    HRESULT refresh() override;
    // S_FALSE: the base has no lines to prepare.
    HRESULT prepareLines(std::int32_t top, const PaintRect* visible) override;
    std::uint32_t collectChangeBits() override;
    HRESULT invalidate() override;
    void markLayout() override;
    // Cached when valid. A failing refresh gives one row, a failing
    // getChild 0, both uncached.
    std::int32_t getHeight() override;
    void setExpanded(bool on) override;
    void onLineClicked(std::int32_t line, std::int32_t clickKind) override;
    // With ITreeItemLineSelection: on hands the lines' set to the
    // application's highlight holder, off clears the highlight. Without
    // it: that query's failure, nothing changed.
    HRESULT setHotLine(std::int32_t line, bool on, const PaintPoint* point, const PaintRect* rect,
                       TreeHitInfo* hit) override;
    bool isLineMarked(std::int32_t line, ITreeLineMarker* marker) override;
    bool isLineSelected(std::int32_t line) override;
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override;
    bool hitTestValue(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                      PaintRect* partRect) override;
    bool onMouseAction(std::int32_t action, std::uint32_t keyFlags, PaintPoint point, TreeHitInfo* hit) override;
    bool isExpandable() override;
    std::int32_t getVisibleRowCount() override;
    // E_INVALIDARG for null, for the item itself, for an item its parent
    // chain leads to, and for an item below which this one already lies:
    // each would close a cycle. E_OUTOFMEMORY when the array cannot grow.
    HRESULT addChild(ITreeItem* child) override;
    // Keeps the order of the later children.
    HRESULT removeChildAt(std::uint32_t index) override;
    // Leaves the cached heights alone.
    HRESULT truncateChildren(std::uint32_t newCount) override;
    std::int32_t getLineCount() override { return 0; }
    std::int32_t getChildCount() override { return static_cast<std::int32_t>(children_.size()); }
    HRESULT getChild(std::uint32_t index, ITreeItem** out) override;
    void setParent(ITreeItem* parent) override { parent_ = parent; }
    ITreeItem* getParent() override { return parent_; }
    void invalidateHeight() override;

protected:
    TreeItemBase() = default;
    virtual ~TreeItemBase();
    TreeItemBase(const TreeItemBase&) = delete;
    TreeItemBase& operator=(const TreeItemBase&) = delete;

    std::int32_t cachedHeight() const { return height_; }
    // Passes a hot (disabled) request on to every child.
    void setHotOnChildren(bool on);

private:
    std::int32_t height_ = 0;
    std::uint32_t flags_ = 0;
    ITreeItem* parent_ = nullptr;
    GrowableArray<ITreeItem*> children_;
};

// The reference count and QueryInterface of a concrete item over `Base`
// (TreeItemBase or a base derived from it): the base's answered interfaces
// (the first also for IUnknown), then `Extra...` in order.
template <class Derived, class Base, class... Extra>
class TreeItemObject : public Base, public Extra... {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryAnswered(typename Base::AnsweredInterfaces{}, iid, out);
    }
    std::uint32_t AddRef() override
    {
        return static_cast<std::uint32_t>(refs_.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    std::uint32_t Release() override
    {
        const std::int32_t previous = refs_.fetch_sub(1, std::memory_order_acq_rel);
        if (previous == 1)
            delete static_cast<Derived*>(this);
        return static_cast<std::uint32_t>(previous - 1);
    }

protected:
    TreeItemObject() = default;

private:
    template <class... Answered>
    HRESULT queryAnswered(TreeItemInterfaces<Answered...>, const IID& iid, void** out)
    {
        return queryInterfaces<Answered..., Extra...>(static_cast<Derived*>(this), iid, out);
    }

    std::atomic<std::int32_t> refs_{0};
};

// An item that shows a name on its header row and nothing else. E_POINTER
// for a null out, E_OUTOFMEMORY when the item or the text copy cannot be
// had.
HRESULT createNamedTreeItem(ITreeItem** out, const char16_t* text);

// Walks the tree depth first, an item before its children: refresh (a
// failure ends the walk with it), the filter, the action on a match; either
// stop flag ends the walk. E_INVALIDARG when any argument is null,
// E_OUTOFMEMORY when the walk's stack cannot grow. Answers the last result.
HRESULT visitTreeItems(ITreeItem* root, ITreeItemAction* action, ITreeItemFilter* filter);

// Matches and stops at the first item that answers ITreeItemRevealMark.
HRESULT createRevealMarkFilter(ITreeItemFilter** out);
// Matches and stops at the first item that answers ITreeItemId with `id`.
HRESULT createItemIdFilter(ITreeItemFilter** out, std::int32_t id);
// Expands the item and every ancestor up to the root.
HRESULT createRevealItemAction(ITreeItemAction** out);

} // namespace vm
