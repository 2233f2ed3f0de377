// The tree control: one tree of panel items shown in two columns, a name
// column and a value column, split by a divider the user can drag. The
// control lays the items out in rows of 15 pixels, paints the connector
// lines, expand boxes and selection bands itself and lets each item paint
// and hit-test its own columns; it turns the mouse into item actions,
// hover highlights, click selections, drags of the objects behind a row
// and drops from the main window's drag.
//
// `TreeControl` is the window's logic over `ScrollableView`, which gives it
// the vertical position, the overlay bar and drag-scrolling. The window
// that shows it implements `ITreeControlHost`, hands in its mouse input in
// client coordinates and calls `paint` with its paint context; the hover
// timer runs on the ITimerHost handed in and "is the pointer still over
// the tree" is read from IInputState, so a test or a script decides.
//
// Layout, pixels: rows 15 high, the first at y = 30 − scroll position;
// the top level indented 10, each deeper level 18 more below a shown
// header row; a row's text at its indentation + 15; the expand box hit in
// (0, 3)–(9, 12) of the row at the indentation; the divider's zone from
// divider − 4 up to divider + 6; the value column from divider + 6; a
// 4-pixel right margin, and a 12-pixel bar strip when the content is
// taller than the window. The root's own header row is painted only with
// show-root and is never hit-tested.
//
// Used on the user-interface thread; `paint` holds `lock()`, which
// background work that changes the items (a tree rebuilt off the thread)
// takes as well.
#pragma once

#include "applications/ui/scrollable_view.h"
#include "applications/ui/tree/tree_item.h"
#include "platform/threading.h"
#include "platform/ui/input_state.h"
#include "platform/ui/selection_drag.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vm {

struct IObjectSelection;

inline constexpr std::int32_t kTreeFirstRowY = 30;
inline constexpr std::int32_t kTreeRootIndent = 10;
inline constexpr std::int32_t kTreeLevelIndent = 18;
inline constexpr std::int32_t kTreeTextOffset = 15;
inline constexpr std::int32_t kTreeDividerZoneBefore = 4;
inline constexpr std::int32_t kTreeDividerZoneAfter = 6;
inline constexpr std::int32_t kTreeDividerWidth = 2;
inline constexpr std::int32_t kTreeValueOffset = 6;
inline constexpr std::int32_t kTreeRightMargin = 4;
inline constexpr std::int32_t kTreeDefaultDivider = 160;
// A dragged divider keeps this much of either column.
inline constexpr std::int32_t kTreeDividerMinimumColumn = 25;
// The hover timer: a row the pointer left turns back within a period.
inline constexpr std::uint32_t kTreeHoverPeriodMs = 200;
// A press on a draggable row starts a drag once the pointer moved more
// than 10 pixels (squared distance strictly above 100).
inline constexpr std::int64_t kTreeDragThresholdSquared = 100;
// The tree scrolls one pixel per wheel unit.
inline constexpr float kTreeWheelFactor = 1.0f;

// The mouse-key bits of the key flags handed in and on to items.
inline constexpr std::uint32_t kTreeKeyLeftButton = 0x1;
inline constexpr std::uint32_t kTreeKeyRightButton = 0x2;
inline constexpr std::uint32_t kTreeKeyShift = 0x4;
inline constexpr std::uint32_t kTreeKeyControl = 0x8;

// The control's colours, device words 0x00BBGGRR.
inline constexpr std::uint32_t kTreeNameBackground = 0x202020;
inline constexpr std::uint32_t kTreeDividerColour = 0x000000;
inline constexpr std::uint32_t kTreeDividerHotColour = 0x5D5D5D;
inline constexpr std::uint32_t kTreeValueBackground = 0x2B2B2B;
inline constexpr std::uint32_t kTreeMarginBackground = 0x202020;
inline constexpr std::uint32_t kTreeTextColour = 0xA4A4A4;
inline constexpr std::uint32_t kTreeHotTextColour = 0xF0F0FF;
inline constexpr std::uint32_t kTreeSelectedTextColour = 0xF0F0FF;
inline constexpr std::uint32_t kTreeSelectedHotTextColour = 0x85B1FF;
inline constexpr std::uint32_t kTreeSelectedBand = 0x2B2B2B;
inline constexpr std::uint32_t kTreeSelectedBar = 0x55A1FF;
inline constexpr std::uint32_t kTreeMarkedBand = 0x55A1FF;
inline constexpr std::uint32_t kTreeConnectorColour = 0x6D6D6D;
inline constexpr std::uint32_t kTreeBoxColour = 0x606060;
inline constexpr std::uint32_t kTreeBoxPressedColour = 0xF5E5D8;
inline constexpr std::uint32_t kTreeBoxHotColour = 0xC0C0CF;
inline constexpr std::uint32_t kTreeBoxSignColour = 0x919191;
inline constexpr std::uint32_t kTreeBoxSignHotColour = 0xC0C0CF;

// What the control is doing with the mouse. The thumb drags are the
// base's; the others the control's own.
enum class TreeInteraction : std::int32_t {
    Idle = 0,
    VerticalThumb = 1,
    HorizontalThumb = 2,
    DividerDrag = 3,
    ItemPress = 4,
    ScrollDrag = 5,
    DragPending = 6,
};

// The click kind of a left click with these key flags: 2 plain, 3 Ctrl,
// 4 Shift, 5 Shift and Ctrl.
std::int32_t treeClickKind(std::uint32_t keyFlags);
// How a click of `kind` combines with the current selection: 2 and 4
// replace, 3 and 7 the symmetric difference, 5 and 0 the union, 1 and 6
// the difference (the kSelect modes of selection_combine).
std::uint32_t treeClickSelectionMode(std::int32_t clickKind);

// What the control asks of the window that shows it, beyond the scrolling
// (`invalidate` of the whole client area repaints it).
class ITreeControlHost : public IScrollableViewHost {
public:
    // The window follows the mouse outside itself while a press is held
    // (on), or no longer (off).
    virtual void setCapture(bool on) = 0;
    // The split cursor while the divider is hot or dragged, else the
    // default cursor; told only when it changes.
    virtual void setSplitCursor(bool on) = 0;
    // A screen position (IInputState's cursor) in client coordinates.
    virtual PaintPoint clientFromScreen(CursorPosition screen) const = 0;
    // A client position in the main window's client coordinates.
    virtual PaintPoint mainWindowFromClient(PaintPoint client) const = 0;
    // A context with the tree's font, for the items' hit tests (measuring
    // only; never drawn through). Never null.
    virtual IPaintContext* measuringContext() = 0;
};

// One entry of the selected-lines list the owner keeps: the item and its
// selected rows (-1 the header row), ascending.
struct TreeSelectedLines {
    Holder<ITreeItem> item;
    std::vector<std::int32_t> lines;
};

class TreeControl : public ScrollableView {
public:
    TreeControl(ITreeControlHost& host, ITimerHost& timers, IInputState& input, ISelectionDragSource& drags);
    virtual ~TreeControl();

    // --- The model, set by the owner (repaint after changing the items). ---
    // Holds one reference; null shows an empty tree. Lays out again.
    void setRoot(ITreeItem* root);
    ITreeItem* root() const { return root_.get(); }
    void setShowRoot(bool show);
    bool showRoot() const { return showRoot_; }
    // As given; only a drag holds the divider inside the window.
    void setDivider(std::int32_t x) { divider_ = x; }
    std::int32_t divider() const { return divider_; }
    void setSelectedLines(std::vector<TreeSelectedLines> lines) { selectedLines_ = std::move(lines); }
    void setMarker(ITreeLineMarker* marker) { marker_.retain(marker); }
    CriticalSection& lock() { return lock_; }

    // --- Layout. ---
    // The root's height (less its header row unless show-root) plus the
    // 30 above the first row; 30 without a root.
    std::int32_t contentHeight();
    // The scroll maximum from the content height and the client height,
    // the position held to it.
    void layout();
    // The right edge of the columns: the client's less the bar strip (when
    // there is a bar) and the margin.
    std::int32_t drawableRight() const;
    // The top of visible row `row` now.
    std::int32_t rowTop(std::int32_t row) const { return kTreeFirstRowY - y() + kTreeItemRowHeight * row; }

    // What lies under the client point; false (with `out` cleared but for
    // its window) when nothing does.
    bool hitTest(std::int32_t x, std::int32_t y, TreeHitInfo* out);

    // Paints the whole client area: backgrounds, the rows that fall inside
    // it, then the bar. Holds lock().
    void paint(IPaintContext& paint);

    // --- Input, client coordinates, key flags as kTreeKey bits (the
    // buttons held and the modifiers). Each answers whether the window's
    // owner is to hear of the message. The second press of a double click
    // comes as leftButtonDoubleClick instead of leftButtonDown. ---
    bool mouseMove(std::int32_t x, std::int32_t y, std::uint32_t keyFlags);
    bool leftButtonDown(std::int32_t x, std::int32_t y, std::uint32_t keyFlags);
    bool leftButtonUp(std::int32_t x, std::int32_t y, std::uint32_t keyFlags);
    bool rightButtonDown(std::int32_t x, std::int32_t y, std::uint32_t keyFlags);
    bool rightButtonUp(std::int32_t x, std::int32_t y, std::uint32_t keyFlags);
    bool leftButtonDoubleClick(std::int32_t x, std::int32_t y, std::uint32_t keyFlags);
    // The pointer left the window: the hover ends at the timer's next tick
    // unless it comes back.
    void mouseLeave();
    // The position less `delta` pixels, held to the maximum of the content
    // now.
    void wheel(std::int32_t delta);

    // The main window's drag-and-drop query at a client point: 0 whether
    // `data` may be dropped, 1 drop it (both asked of the hit item's
    // ITreeItemDragDrop); 2 and 3 answer true, anything else false.
    bool dragDropQuery(std::uint32_t request, std::int32_t x, std::int32_t y, IUnknown* data);
    // How many drops reached an item, and what the last one answered.
    std::uint32_t dropCount() const { return drops_; }
    bool lastDropAccepted() const { return lastDropAccepted_; }

    // Item activation, a click on an item's text: a handler set here runs
    // instead of the default (selectHitItem), which it may run through
    // activateDefault. An empty handler restores the default.
    using ItemActivation = std::function<HRESULT(const TreeHitInfo& hit, std::int32_t clickKind)>;
    void setItemActivation(ItemActivation activation) { activation_ = std::move(activation); }
    HRESULT activateDefault(const TreeHitInfo& hit, std::int32_t clickKind) { return selectHitItem(hit, clickKind); }

    // visitTreeItems over the root; repaints on success. E_UNEXPECTED
    // without a root.
    HRESULT visit(ITreeItemFilter* filter, ITreeItemAction* action);

    // --- State, for the window and for tests. ---
    TreeInteraction interaction() const;
    std::int32_t row() const { return row_; }
    std::int32_t pressedPart() const { return pressedPart_; }
    std::int32_t hotPart() const { return hotPart_; }
    const TreeHitInfo& currentHit() const { return current_; }
    const TreeHitInfo& anchorHit() const { return anchor_; }
    bool splitCursor() const { return pressedPart_ == kPartDivider || hotPart_ == kPartDivider; }
    bool treeHoverTimerRunning() const { return treeHoverTimer_ != 0; }

protected:
    // S_OK when the current hit's row may be dragged (its item can drag
    // the line, or answers ITreeItemLineSelection); a failure when a press
    // there scrolls the content instead.
    virtual HRESULT canStartScrollDrag();
    // Drags the objects of the current hit's line: the whole current
    // selection when the line's set meets it in exactly one member, else
    // the line's set. E_UNEXPECTED without a current item; the line
    // query's failure as it came.
    virtual HRESULT dragHitLine();
    // Tells the item of the click, then combines the row's set (or, with
    // Shift and an anchor, the sets of every row from the anchor to the
    // hit) with the current selection by the click's mode and submits the
    // result as a selection command.
    virtual HRESULT selectHitItem(const TreeHitInfo& hit, std::int32_t clickKind);

    // The united sets of the rows from `from` to `to` (either order) in
    // display order; null (S_FALSE) when they stand for nothing.
    HRESULT rangeSelection(const TreeHitInfo& from, const TreeHitInfo& to, IObjectSelection** out);

private:
    struct HitWalk;
    struct PaintWalk;
    struct RangeWalk;

    void repaint();
    void hoverMove(std::int32_t x, std::int32_t y, std::uint32_t keyFlags);
    bool capturedMove(std::int32_t x, std::int32_t y, std::uint32_t keyFlags);
    bool pressHit(std::int32_t x, std::int32_t y, std::uint32_t keyFlags);
    bool releaseItemPress(std::int32_t x, std::int32_t y, std::uint32_t keyFlags, std::int32_t action);
    void clearHover();
    void startTreeHoverTimer();
    void stopTreeHoverTimer();
    void onTreeHoverTimer();
    void takeCapture();
    void dropCapture();
    void updateCursor();
    bool inBarStrip(std::int32_t x) const;
    std::int32_t clampedDivider(std::int32_t x) const;
    const TreeSelectedLines* selectedEntry(ITreeItem* item) const;

    ITreeControlHost& treeHost_;
    ITimerHost& treeTimers_;
    IInputState& input_;
    ISelectionDragSource& drags_;
    Holder<ITreeItem> root_;
    Holder<ITreeLineMarker> marker_;
    std::vector<TreeSelectedLines> selectedLines_;
    bool showRoot_ = false;
    TreeInteraction state_ = TreeInteraction::Idle;
    // Whether the item press of ItemPress came from the right button.
    bool rightPress_ = false;
    // The press point; during a divider drag x holds the press's offset
    // from the divider.
    PaintPoint press_;
    std::int32_t row_ = -1;
    std::int32_t pressedPart_ = kPartNone;
    std::int32_t hotPart_ = kPartNone;
    // What lies under the pointer or the press.
    TreeHitInfo current_;
    // The last click without Shift: where Shift ranges start.
    TreeHitInfo anchor_;
    // The item last told that a line of it is hot, and that line: told
    // again when the hover ends, whatever the presses did in between.
    Holder<ITreeItem> hotItem_;
    std::int32_t hotLine_ = -1;
    ITimerHost::TimerId treeHoverTimer_ = 0;
    std::int32_t divider_ = kTreeDefaultDivider;
    bool treeCaptured_ = false;
    std::uint32_t drops_ = 0;
    bool lastDropAccepted_ = false;
    bool splitCursorShown_ = false;
    CriticalSection lock_{4000};
    ItemActivation activation_;
};

} // namespace vm
