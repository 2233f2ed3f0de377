#include "applications/ui/tree/tree_control.h"

#include "applications/ui/tree/tree_control_rows.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/query_selection.h"
#include "applications/core/selection/selection_combine.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/main_queue.h"

#include <algorithm>
#include <mutex>

namespace vm {

using namespace tree_rows;

namespace {

HRESULT lineSelection(ITreeItem* item, std::int32_t first, std::int32_t end, IUnknown** out)
{
    *out = nullptr;
    ITreeItemLineSelection* lines = borrowInterface<ITreeItemLineSelection>(item);
    if (!lines)
        return E_NOINTERFACE;
    VM_RETURN_IF_FAILED(lines->getLineSelection(first, end, out));
    return *out ? S_OK : E_FAIL;
}

} // namespace

std::int32_t treeClickKind(std::uint32_t keyFlags)
{
    return kTreeClickPlain + ((keyFlags & kTreeKeyControl) ? 1 : 0) + ((keyFlags & kTreeKeyShift) ? 2 : 0);
}

std::uint32_t treeClickSelectionMode(std::int32_t clickKind)
{
    switch (clickKind) {
    case 3:
    case 7:
        return kSelectSymmetricDifference;
    case 5:
    case 0:
        return kSelectUnion;
    case 1:
    case 6:
        return kSelectDifference;
    default:
        return kSelectReplace;
    }
}

// ---------------------------------------------------------------------------
// Hit test.

struct TreeControl::HitWalk {
    PaintPoint point;
    std::int32_t divider = 0;
    std::int32_t valueWidth = 0;
    IPaintContext* measure = nullptr;
    TreeHitInfo* out = nullptr;
    std::int32_t row = 0;
    std::int32_t top = 0;

    // Whether the item hit. An item the point lies in ends the test
    // whether it hit or not; only items above the point are stepped over.
    bool item(ITreeItem* item, std::int32_t x, bool header, bool* ended)
    {
        const std::int32_t height = item->getHeight() - (header ? 0 : kRow);
        if (top + height <= point.y) {
            row += rowsOf(height);
            top += height;
            return false;
        }
        *ended = true;
        if (FAILED(item->refresh()))
            return false;
        if (header) {
            if (point.y < top + kRow && point.x > x && testRow(item, x, top, -1))
                return true;
            top += kRow;
            row += 1;
            if (top > point.y)
                return false;
            x += kTreeLevelIndent;
        }
        const std::uint32_t flags = item->getFlags();
        if (!(flags & kTreeItemExpanded))
            return false;
        const bool childrenFirst = (flags & kTreeItemChildrenFirst) != 0;
        if (childrenFirst) {
            bool childEnded = false;
            if (children(item, x, &childEnded))
                return true;
            if (childEnded)
                return false;
        }
        const std::int32_t count = item->getLineCount();
        if (count <= 0)
            return !childrenFirst && children(item, x, ended);
        return lines(item, x, count);
    }

    bool children(ITreeItem* item, std::int32_t x, bool* ended)
    {
        const std::int32_t count = item->getChildCount();
        for (std::int32_t i = 0; i < count; ++i) {
            Holder<ITreeItem> child;
            if (FAILED(item->getChild(static_cast<std::uint32_t>(i), child.put())) || !child)
                return false;
            bool childEnded = false;
            if (this->item(child.get(), x, true, &childEnded))
                return true;
            if (childEnded) {
                *ended = true;
                return false;
            }
        }
        return false;
    }

    // The own lines; an item whose lines come first ends with them (its
    // children are not tested).
    bool lines(ITreeItem* item, std::int32_t x, std::int32_t count)
    {
        const std::int32_t line = point.y > top ? (point.y - top) / kRow : 0;
        if (line >= count) {
            top += count * kRow;
            row += count;
            return false;
        }
        const PaintRect around{point.x <= 10 ? point.x : point.x - 10, point.y <= 10 ? point.y : point.y - 10,
                               point.x + 10, point.y + 10};
        (void)item->prepareLines(top, &around);
        top += line * kRow;
        row += line;
        return testRow(item, x, top, line);
    }

    bool testRow(ITreeItem* item, std::int32_t x, std::int32_t rowTop, std::int32_t line)
    {
        std::int32_t part = kPartNone;
        PaintRect rect;
        PaintPoint origin;
        bool hit = false;
        if (point.x < divider) {
            const PaintRect box = expandBoxHitRect(x, rowTop);
            if (line == -1 && item->isExpandable() && box.contains(point.x, point.y)) {
                part = kPartExpander;
                rect = box;
                hit = true;
            } else {
                origin = {x + kTreeTextOffset, rowTop};
                hit = item->hitTestName({point.x - origin.x, point.y - origin.y}, divider - x - kTreeTextOffset, line,
                                        measure, &part, &rect);
                rect = rect.offset(origin.x, origin.y);
            }
        } else {
            origin = {divider + kTreeValueOffset, rowTop};
            hit = item->hitTestValue({point.x - origin.x, point.y - origin.y}, valueWidth, line, measure, &part, &rect);
            rect = rect.offset(origin.x, origin.y);
        }
        if (!hit)
            return false;
        out->item.retain(item);
        out->row = row;
        out->part = part;
        out->line = line;
        out->itemX = x;
        out->rowY = rowTop;
        if (!rect.empty())
            out->partRect = rect;
        return true;
    }
};

bool TreeControl::hitTest(std::int32_t x, std::int32_t y, TreeHitInfo* out)
{
    out->row = -1;
    out->part = kPartNone;
    out->line = -1;
    out->item.reset();
    out->window = this;
    if (!root_)
        return false;
    if (x >= divider_ - kTreeDividerZoneBefore && x < divider_ + kTreeDividerZoneAfter) {
        out->part = kPartDivider;
        return true;
    }
    const ScrollRect client = treeHost_.clientRect();
    HitWalk walk;
    walk.point = {x, y};
    walk.divider = divider_;
    walk.valueWidth = drawableRight() - (divider_ + kTreeValueOffset);
    walk.measure = treeHost_.measuringContext();
    walk.out = out;
    walk.top = client.top + kTreeFirstRowY - this->y();
    std::int32_t x0 = client.left + kTreeRootIndent;
    // The root's own row is never hit, but where it is shown the rows
    // below it lie where they are painted.
    if (showRoot_) {
        walk.top += kRow;
        walk.row += 1;
        x0 += kTreeLevelIndent;
    }
    if (y < walk.top)
        return false;
    bool ended = false;
    return walk.item(root_.get(), x0, false, &ended);
}

// ---------------------------------------------------------------------------
// Click selection: the rows from one hit to another in display order.

struct TreeControl::RangeWalk {
    ITreeItem* firstItem = nullptr;
    std::int32_t firstLine = -1;
    ITreeItem* secondItem = nullptr;
    std::int32_t secondLine = -1;
    // 0 before the range, 1 inside it, 2 past it.
    int phase = 0;
    Holder<IObjectSelection> united;
    HRESULT result = S_OK;

    bool isFirst(ITreeItem* item, std::int32_t line) const { return item == firstItem && line == firstLine; }
    bool isSecond(ITreeItem* item, std::int32_t line) const { return item == secondItem && line == secondLine; }

    // False once the walk is over.
    bool item(ITreeItem* item, bool header)
    {
        if (FAILED(item->refresh()))
            return false;
        if (header && !row(item))
            return false;
        const std::uint32_t flags = item->getFlags();
        if (!(flags & kTreeItemExpanded))
            return true;
        if (flags & kTreeItemChildrenFirst)
            return children(item) && lines(item);
        return lines(item) && children(item);
    }

    bool row(ITreeItem* item)
    {
        const bool end = isFirst(item, -1) || isSecond(item, -1);
        if (phase == 0 && !end)
            return true;
        const bool both = isFirst(item, -1) && isSecond(item, -1);
        phase = (phase == 1 || both) && end ? 2 : 1;
        unite(item, -1, -1);
        return phase != 2 && SUCCEEDED(result);
    }

    // The lines the range covers in one step.
    bool lines(ITreeItem* item)
    {
        const std::int32_t count = item->getLineCount();
        if (count <= 0)
            return true;
        std::int32_t ends[2];
        int found = 0;
        if (item == firstItem && firstLine >= 0 && firstLine < count)
            ends[found++] = firstLine;
        if (item == secondItem && secondLine >= 0 && secondLine < count)
            ends[found++] = secondLine;
        if (found == 2 && ends[0] > ends[1])
            std::swap(ends[0], ends[1]);
        std::int32_t start = 0;
        std::int32_t stop = count;
        if (phase == 0) {
            if (found == 0)
                return true;
            start = ends[0];
            phase = 1;
            if (found == 2) {
                stop = ends[1] + 1;
                phase = 2;
            }
        } else if (found > 0) {
            stop = ends[0] + 1;
            phase = 2;
        }
        unite(item, start, stop);
        return phase != 2 && SUCCEEDED(result);
    }

    bool children(ITreeItem* item)
    {
        const std::int32_t count = item->getChildCount();
        for (std::int32_t i = 0; i < count; ++i) {
            Holder<ITreeItem> child;
            if (FAILED(item->getChild(static_cast<std::uint32_t>(i), child.put())) || !child)
                continue;
            if (!this->item(child.get(), true))
                return false;
        }
        return true;
    }

    void unite(ITreeItem* item, std::int32_t first, std::int32_t end)
    {
        Holder<IUnknown> set;
        // Rows that stand for nothing add nothing.
        if (FAILED(lineSelection(item, first, end, set.put())))
            return;
        Holder<IObjectSelection> next;
        const HRESULT hr = unionSelection(united.get(), set.get(), next.put());
        if (FAILED(hr)) {
            result = hr;
            return;
        }
        united = std::move(next);
    }
};

HRESULT TreeControl::rangeSelection(const TreeHitInfo& from, const TreeHitInfo& to, IObjectSelection** out)
{
    *out = nullptr;
    if (!root_ || !from.item || !to.item)
        return E_UNEXPECTED;
    RangeWalk walk;
    walk.firstItem = from.item.get();
    walk.firstLine = from.line;
    walk.secondItem = to.item.get();
    walk.secondLine = to.line;
    walk.item(root_.get(), showRoot_);
    VM_RETURN_IF_FAILED(walk.result);
    if (walk.phase != 2) {
        // An end is no longer shown (its item went away or folded up): the
        // clicked row alone.
        Holder<IUnknown> set;
        if (FAILED(lineSelection(to.item.get(), to.line, to.line + 1, set.put())))
            return S_FALSE;
        IUnknown* member = set.get();
        return createObjectSelection(out, 1, &member);
    }
    if (!walk.united)
        return S_FALSE;
    *out = walk.united.detach();
    return S_OK;
}

HRESULT TreeControl::selectHitItem(const TreeHitInfo& hit, std::int32_t clickKind)
{
    if (!hit.item)
        return E_UNEXPECTED;
    hit.item->onLineClicked(hit.line, clickKind);
    Holder<IObjectSelection> incoming;
    if ((clickKind & kTreeClickShift) && anchor_.item) {
        VM_RETURN_IF_FAILED(rangeSelection(anchor_, hit, incoming.put()));
    } else {
        Holder<IUnknown> set;
        VM_RETURN_IF_FAILED(lineSelection(hit.item.get(), hit.line, hit.line + 1, set.put()));
        IUnknown* member = set.get();
        VM_RETURN_IF_FAILED(createObjectSelection(incoming.put(), 1, &member));
    }
    if (!incoming)
        return S_FALSE;
    const Holder<IObjectSelection> current = currentHeldSelection();
    Holder<IObjectSelection> combined;
    VM_RETURN_IF_FAILED(
        combineSelection(incoming.get(), current.get(), treeClickSelectionMode(clickKind), combined.put()));
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetSelectionCommandChecked(command.put(), combined.get()));
    return submitTask(command.get());
}

HRESULT TreeControl::canStartScrollDrag()
{
    ITreeItem* item = current_.item.get();
    if (!item)
        return E_FAIL;
    ITreeItemDragDrop* drag = borrowInterface<ITreeItemDragDrop>(item);
    if (drag && drag->canDragLine(current_.line))
        return S_OK;
    return borrowInterface<ITreeItemLineSelection>(item) ? S_OK : E_FAIL;
}

HRESULT TreeControl::dragHitLine()
{
    if (!current_.item)
        return E_UNEXPECTED;
    Holder<IUnknown> set;
    VM_RETURN_IF_FAILED(lineSelection(current_.item.get(), current_.line, current_.line + 1, set.put()));
    // A line that is part of the selection drags all of it.
    Holder<IObjectSelection> common;
    Holder<IUnknown> current;
    if (SUCCEEDED(intersectWithCurrent(set.get(), common.put())) && common && common->Count() == 1 &&
        SUCCEEDED(getHeldSelectionObject(false, current.put())) && current)
        return drags_.beginSelectionDrag(current.get());
    return drags_.beginSelectionDrag(set.get());
}

// ---------------------------------------------------------------------------
// The control.

TreeControl::TreeControl(ITreeControlHost& host, ITimerHost& timers, IInputState& input, ISelectionDragSource& drags)
    : ScrollableView(host, timers), treeHost_(host), treeTimers_(timers), input_(input), drags_(drags)
{
    setWheelFactor(kTreeWheelFactor);
}

TreeControl::~TreeControl() { stopTreeHoverTimer(); }

void TreeControl::setRoot(ITreeItem* root)
{
    {
        std::lock_guard<CriticalSection> guard(lock_);
        root_.retain(root);
        current_ = TreeHitInfo();
        anchor_ = TreeHitInfo();
        hotItem_.reset();
        hotLine_ = -1;
        row_ = -1;
        pressedPart_ = kPartNone;
        hotPart_ = kPartNone;
        state_ = TreeInteraction::Idle;
    }
    layout();
}

void TreeControl::setShowRoot(bool show)
{
    showRoot_ = show;
    layout();
}

std::int32_t TreeControl::contentHeight()
{
    if (!root_)
        return kTreeFirstRowY;
    // A shown header row is content too.
    return root_->getHeight() - (showRoot_ ? 0 : kRow) + kTreeFirstRowY;
}

void TreeControl::layout()
{
    const ScrollRect client = treeHost_.clientRect();
    const std::int32_t maximum = std::max(0, contentHeight() - (client.bottom - client.top));
    setMaximumY(maximum);
    setY(clampScrollPosition(y(), maximum));
}

std::int32_t TreeControl::drawableRight() const
{
    return treeHost_.clientRect().right - (maximumY() > 0 ? kBarStrip : 0) - kTreeRightMargin;
}

bool TreeControl::inBarStrip(std::int32_t x) const
{
    return maximumY() > 0 && x >= treeHost_.clientRect().right - kBarStrip;
}

std::int32_t TreeControl::clampedDivider(std::int32_t x) const
{
    const std::int32_t highest = drawableRight() - kTreeDividerMinimumColumn;
    return std::max(kTreeDividerMinimumColumn, std::min(x, highest));
}

const TreeSelectedLines* TreeControl::selectedEntry(ITreeItem* item) const
{
    for (const TreeSelectedLines& entry : selectedLines_)
        if (entry.item.get() == item)
            return &entry;
    return nullptr;
}

TreeInteraction TreeControl::interaction() const
{
    if (holdsCapture() && state() == ScrollBarState::VerticalThumb)
        return TreeInteraction::VerticalThumb;
    if (holdsCapture() && state() == ScrollBarState::HorizontalThumb)
        return TreeInteraction::HorizontalThumb;
    return state_;
}

void TreeControl::repaint() { treeHost_.invalidate(treeHost_.clientRect(), true); }

void TreeControl::takeCapture()
{
    if (treeCaptured_)
        return;
    treeCaptured_ = true;
    treeHost_.setCapture(true);
}

void TreeControl::dropCapture()
{
    if (!treeCaptured_)
        return;
    treeCaptured_ = false;
    treeHost_.setCapture(false);
}

void TreeControl::updateCursor()
{
    const bool on = splitCursor();
    if (on == splitCursorShown_)
        return;
    splitCursorShown_ = on;
    treeHost_.setSplitCursor(on);
}

void TreeControl::startTreeHoverTimer()
{
    stopTreeHoverTimer();
    treeHoverTimer_ = treeTimers_.startTimer(kTreeHoverPeriodMs, true, [this] { onTreeHoverTimer(); });
}

void TreeControl::stopTreeHoverTimer()
{
    if (treeHoverTimer_ == 0)
        return;
    treeTimers_.stopTimer(treeHoverTimer_);
    treeHoverTimer_ = 0;
}

void TreeControl::onTreeHoverTimer()
{
    if (treeCaptured_)
        return;
    const PaintPoint cursor = treeHost_.clientFromScreen(input_.cursorPosition());
    if (treeHost_.clientRect().contains(cursor.x, cursor.y))
        return;
    clearHover();
}

void TreeControl::clearHover()
{
    stopTreeHoverTimer();
    if (hotItem_) {
        const Holder<ITreeItem> item = std::move(hotItem_);
        (void)item->setHotLine(hotLine_, false, nullptr, nullptr, &current_);
    }
    hotLine_ = -1;
    current_.item.reset();
    row_ = -1;
    pressedPart_ = kPartNone;
    hotPart_ = kPartNone;
    updateCursor();
    repaint();
}

void TreeControl::mouseLeave()
{
    if ((hotItem_ || hotPart_ != kPartNone) && treeHoverTimer_ == 0)
        startTreeHoverTimer();
}

void TreeControl::wheel(std::int32_t delta)
{
    layout();
    ScrollableView::wheel(delta);
}

bool TreeControl::mouseMove(std::int32_t x, std::int32_t y, std::uint32_t keyFlags)
{
    const bool left = (keyFlags & kTreeKeyLeftButton) != 0;
    if (left && treeCaptured_)
        return capturedMove(x, y, keyFlags);
    if (!left && state_ == TreeInteraction::Idle)
        hoverMove(x, y, keyFlags);
    return ScrollableView::mouseMove(x, y, left);
}

void TreeControl::hoverMove(std::int32_t x, std::int32_t y, std::uint32_t keyFlags)
{
    TreeHitInfo hit;
    const bool found = hitTest(x, y, &hit);
    const std::int32_t newRow = found ? hit.row : -1;
    const std::int32_t newPart = found ? hit.part : kPartNone;
    if (newRow == row_ && newPart == hotPart_)
        return;
    if (hotItem_) {
        const Holder<ITreeItem> old = std::move(hotItem_);
        if (isCellPart(hotPart_))
            (void)old->onMouseAction(kTreeMouseHover, keyFlags, {x, y}, &hit);
        else if (hotPart_ >= 0)
            (void)old->setHotLine(hotLine_, false, nullptr, nullptr, &hit);
    }
    if (hit.item) {
        const PaintPoint point = treeHost_.mainWindowFromClient({x, y});
        const PaintPoint corner = treeHost_.mainWindowFromClient({hit.partRect.left, hit.partRect.top});
        const PaintRect rect = hit.partRect.offset(corner.x - hit.partRect.left, corner.y - hit.partRect.top);
        (void)hit.item->setHotLine(hit.line, true, &point, &rect, &hit);
        hotItem_ = hit.item;
        hotLine_ = hit.line;
    }
    current_ = hit;
    row_ = newRow;
    hotPart_ = newPart;
    startTreeHoverTimer();
    updateCursor();
    repaint();
}

bool TreeControl::capturedMove(std::int32_t x, std::int32_t y, std::uint32_t keyFlags)
{
    switch (state_) {
    case TreeInteraction::DragPending: {
        const std::int64_t dx = static_cast<std::int64_t>(x) - press_.x;
        const std::int64_t dy = static_cast<std::int64_t>(y) - press_.y;
        if (dx * dx + dy * dy <= kTreeDragThresholdSquared)
            return true;
        state_ = TreeInteraction::Idle;
        ITreeItemDragDrop* drag = borrowInterface<ITreeItemDragDrop>(current_.item.get());
        if (!drag || !drag->beginLineDrag(current_.line))
            (void)dragHitLine();
        return true;
    }
    case TreeInteraction::ItemPress: {
        TreeHitInfo hit;
        const bool found = hitTest(x, y, &hit);
        const std::int32_t part = found && hit.row == row_ ? hit.part : kPartNone;
        if (part != hotPart_ && current_.item) {
            hotPart_ = part;
            (void)current_.item->onMouseAction(kTreeMouseHover, keyFlags, {x, y}, &current_);
            repaint();
        }
        return true;
    }
    case TreeInteraction::DividerDrag:
        divider_ = clampedDivider(x - press_.x);
        repaint();
        return true;
    default:
        return ScrollableView::mouseMove(x, y, true);
    }
}

bool TreeControl::leftButtonDown(std::int32_t x, std::int32_t y, std::uint32_t keyFlags)
{
    state_ = TreeInteraction::Idle;
    rightPress_ = false;
    row_ = -1;
    pressedPart_ = kPartNone;
    TreeHitInfo hit;
    // The bar's strip is the base's: a press there never reaches an item.
    if (inBarStrip(x) || !hitTest(x, y, &hit)) {
        current_ = hit;
        takeCapture();
        return ScrollableView::leftButtonDown(x, y);
    }
    current_ = hit;
    row_ = hit.row;
    pressedPart_ = hit.part;
    press_ = {x, y};
    return pressHit(x, y, keyFlags);
}

bool TreeControl::pressHit(std::int32_t x, std::int32_t y, std::uint32_t keyFlags)
{
    if (pressedPart_ == kPartDivider) {
        state_ = TreeInteraction::DividerDrag;
        press_.x = x - divider_;
        takeCapture();
        updateCursor();
        repaint();
        return false;
    }
    ITreeItem* item = current_.item.get();
    if (pressedPart_ == kPartExpander && item) {
        item->setExpanded((item->getFlags() & kTreeItemExpanded) == 0);
        layout();
        repaint();
        return false;
    }
    if (isCellPart(pressedPart_) && item && item->onMouseAction(kTreeMouseLeftDown, keyFlags, {x, y}, &current_)) {
        state_ = TreeInteraction::ItemPress;
        takeCapture();
        repaint();
        return false;
    }
    if (FAILED(canStartScrollDrag())) {
        state_ = TreeInteraction::ScrollDrag;
        takeCapture();
        return ScrollableView::leftButtonDown(x, y);
    }
    state_ = TreeInteraction::DragPending;
    takeCapture();
    return false;
}

bool TreeControl::releaseItemPress(std::int32_t x, std::int32_t y, std::uint32_t keyFlags, std::int32_t action)
{
    TreeHitInfo hit;
    if (!hitTest(x, y, &hit) || !current_.item || hit.item.get() != current_.item.get() || hit.row != row_ ||
        hit.part != pressedPart_ || hit.line != current_.line)
        return false;
    pressedPart_ = kPartNone;
    state_ = TreeInteraction::Idle;
    hotPart_ = hit.part;
    const Holder<ITreeItem> item = current_.item;
    (void)item->onMouseAction(action, keyFlags, {x, y}, &current_);
    current_.item.reset();
    dropCapture();
    repaint();
    return true;
}

bool TreeControl::leftButtonUp(std::int32_t x, std::int32_t y, std::uint32_t keyFlags)
{
    const TreeInteraction was = state_;
    if (was == TreeInteraction::ItemPress && !rightPress_ && releaseItemPress(x, y, keyFlags, kTreeMouseLeftClick)) {
        (void)ScrollableView::leftButtonUp(x, y);
        return true;
    }
    if (was == TreeInteraction::DividerDrag || was == TreeInteraction::ScrollDrag ||
        was == TreeInteraction::DragPending) {
        TreeHitInfo hit;
        if (hitTest(x, y, &hit) && hit.part == kPartItemText) {
            const bool keepAnchor = (keyFlags & kTreeKeyShift) && anchor_.item;
            const std::int32_t kind = treeClickKind(keyFlags);
            (void)(activation_ ? activation_(hit, kind) : selectHitItem(hit, kind));
            if (!keepAnchor)
                anchor_ = hit;
        }
    }
    row_ = -1;
    pressedPart_ = kPartNone;
    state_ = TreeInteraction::Idle;
    current_.item.reset();
    dropCapture();
    updateCursor();
    repaint();
    return ScrollableView::leftButtonUp(x, y);
}

bool TreeControl::rightButtonDown(std::int32_t x, std::int32_t y, std::uint32_t keyFlags)
{
    TreeHitInfo hit;
    if (!hitTest(x, y, &hit) || !isCellPart(hit.part) || !hit.item ||
        !hit.item->onMouseAction(kTreeMouseRightDown, keyFlags, {x, y}, &hit))
        return true;
    current_ = hit;
    row_ = hit.row;
    pressedPart_ = hit.part;
    state_ = TreeInteraction::ItemPress;
    rightPress_ = true;
    takeCapture();
    repaint();
    return false;
}

bool TreeControl::rightButtonUp(std::int32_t x, std::int32_t y, std::uint32_t keyFlags)
{
    if (state_ != TreeInteraction::ItemPress || !rightPress_)
        return true;
    rightPress_ = false;
    if (releaseItemPress(x, y, keyFlags, kTreeMouseRightClick))
        return false;
    row_ = -1;
    pressedPart_ = kPartNone;
    state_ = TreeInteraction::Idle;
    current_.item.reset();
    dropCapture();
    repaint();
    return true;
}

bool TreeControl::leftButtonDoubleClick(std::int32_t x, std::int32_t y, std::uint32_t)
{
    TreeHitInfo hit;
    if (!hitTest(x, y, &hit) || !hit.item)
        return true;
    if (hit.part == kPartItemText) {
        ITreeItemActivation* activation = borrowInterface<ITreeItemActivation>(hit.item.get());
        if (activation && activation->activateLine(hit.line) == S_OK) {
            repaint();
            return false;
        }
    }
    if (hit.line != -1 || (hit.part != kPartExpander && hit.part != kPartItemText))
        return true;
    hit.item->setExpanded((hit.item->getFlags() & kTreeItemExpanded) == 0);
    layout();
    repaint();
    return false;
}

bool TreeControl::dragDropQuery(std::uint32_t request, std::int32_t x, std::int32_t y, IUnknown* data)
{
    if (request == 2 || request == 3)
        return true;
    if (request > 1)
        return false;
    TreeHitInfo hit;
    if (!hitTest(x, y, &hit) || !hit.item)
        return false;
    ITreeItemDragDrop* drop = borrowInterface<ITreeItemDragDrop>(hit.item.get());
    if (!drop)
        return false;
    if (request == 0)
        return drop->canDropOnLine(data, hit.line);
    lastDropAccepted_ = drop->dropOnLine(data, hit.line);
    ++drops_;
    return lastDropAccepted_;
}

HRESULT TreeControl::visit(ITreeItemFilter* filter, ITreeItemAction* action)
{
    if (!root_)
        return E_UNEXPECTED;
    const HRESULT hr = visitTreeItems(root_.get(), action, filter);
    if (SUCCEEDED(hr)) {
        layout();
        repaint();
    }
    return hr;
}

} // namespace vm
