/*
 * Lays out panes on a grid of row and column lines and lets the user drag the inner lines. Each
 * axis holds one entry per cell plus a closing line; layout turns weights and sizes into
 * positions, and the pane rectangles, hit tests and fills all derive from those. A drag changes
 * positions only: releasing the button converts them back into weights and sizes, cancelling
 * restores the saved ones. The hot row and column found by the last hit test are also the lines
 * being dragged. visitContextViews() walks the panes, nested splitters included.
 */
#include "applications/ui/multi_splitter.h"

#include <algorithm>

namespace vm {

namespace {

constexpr std::int32_t kBar = kSplitterBarWidth;
constexpr std::int32_t kTolerance = kSplitterHitTolerance;

// The number of cells, which is also the index of the closing line: three rows are stored as four
// entries and give 3.
std::int32_t lineCount(const std::vector<SplitterLine>& lines)
{
    return lines.empty() ? 0 : static_cast<std::int32_t>(lines.size()) - 1;
}

bool isInnerLine(const std::vector<SplitterLine>& lines, std::int32_t index)
{
    return index > 0 && index < lineCount(lines);
}

// The cell lines of a pane: positions without the bar inset.
struct PaneEdges {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// Indexes the lines unchecked. addSplitterPane() refuses spans past the grid, and
// setSplitterGrid() drops the panes before it replaces the lines.
PaneEdges paneEdges(const SplitterPane& pane, const std::vector<SplitterLine>& columns,
                    const std::vector<SplitterLine>& rows)
{
    return {columns[pane.column].position, rows[pane.row].position, columns[pane.column + pane.columnSpan].position,
            rows[pane.row + pane.rowSpan].position};
}

// True from the tolerance before the line to the tolerance after the bar's far side, both ends
// included.
bool withinLine(std::int32_t p, std::int32_t line) { return p + kTolerance >= line && line + kBar >= p - kTolerance; }

// A point on the left or right line of a pane (column line `column`): the
// corner at the top or bottom, else along the line unless a line was found
// already.
void hitVerticalLine(SplitterHit& hit, const SplitterPane& pane, const PaneEdges& e, std::int32_t column,
                     std::int32_t y)
{
    // The corner tests overwrite an earlier hit, so a corner beats a plain line and the bottom
    // corner beats the top one.
    if (y - kTolerance < e.top + kBar)
        hit = {pane.row, column, true};
    if (e.bottom < y + kTolerance)
        hit = {pane.row + pane.rowSpan, column, true};
    // A row of -1 means that only the column line was hit.
    if (y - kTolerance < e.bottom && !hit.found)
        hit = {-1, column, true};
}

} // namespace

// Both references are kept and used again in the destructor, so the surface and the timers must
// outlive the splitter.
MultiSplitter::MultiSplitter(SplitterSurface& surface, ITimerHost& timers) : surface_(surface), timers_(timers) {}

MultiSplitter::~MultiSplitter()
{
    // The timer callback captures this, so it must not outlast the object.
    stopHoverTimer();
    if (dragging_ && surface_.holdsSplitterMouse())
        surface_.releaseSplitterMouse();
    dragging_ = false;
    resetSplitterPanes();
}

HRESULT MultiSplitter::setSplitterGrid(std::int32_t rowCount, std::int32_t columnCount,
                                       std::span<const SplitterLineSpec> rows,
                                       std::span<const SplitterLineSpec> columns)
{
    // All arguments are checked before anything changes, so a refused call leaves the old grid in
    // place.
    if (rowCount < 0 || columnCount < 0 || rowCount > kSplitterMaxLines || columnCount > kSplitterMaxLines)
        return E_INVALIDARG;
    if (rows.size() != static_cast<std::size_t>(rowCount) || columns.size() != static_cast<std::size_t>(columnCount))
        return E_INVALIDARG;
    // Cancelled while the old lines still exist, as the saved positions go back into them. The
    // panes go next, since their indices refer to the old grid.
    if (dragging_)
        cancelSplitterDrag();
    resetSplitterPanes();
    const auto fill = [](std::vector<SplitterLine>& lines, std::span<const SplitterLineSpec> specs) {
        // The extra entry is the closing line; its weight and size stay at their defaults and only
        // its position is used.
        lines.assign(specs.size() + 1, SplitterLine{});
        for (std::size_t i = 0; i < specs.size(); ++i) {
            lines[i].weight = specs[i].weight;
            lines[i].size = specs[i].size;
        }
    };
    fill(rows_, rows);
    fill(columns_, columns);
    layoutSplitterLines();
    return S_OK;
}

HRESULT MultiSplitter::addSplitterPane(SplitterCell* cell, std::int32_t row, std::int32_t column, std::int32_t rowSpan,
                                       std::int32_t columnSpan)
{
    if (row < 0 || column < 0 || rowSpan < 1 || columnSpan < 1)
        return E_INVALIDARG;
    // The span is subtracted from the count because adding it to a large row could overflow. With
    // three rows, row 2 with span 2 is refused, as 2 > 1.
    if (row > rowCount() - rowSpan || column > columnCount() - columnSpan)
        return E_INVALIDARG;
    SplitterPane pane;
    pane.row = static_cast<std::uint8_t>(row);
    pane.column = static_cast<std::uint8_t>(column);
    pane.rowSpan = static_cast<std::uint8_t>(rowSpan);
    pane.columnSpan = static_cast<std::uint8_t>(columnSpan);
    pane.cell = cell;
    // Stored before the geometry is set, because cellRect() looks the pane up in panes_. A null
    // cell is allowed and is painted as an empty pane.
    panes_.push_back(pane);
    if (cell != nullptr) {
        cell->attachCell();
        cell->setCellGeometry(cellRect(paneCount() - 1));
    }
    return S_OK;
}

void MultiSplitter::resetSplitterPanes()
{
    // The indices are cleared before any cell is hidden, so a callback finds no active pane or hot
    // line.
    activePane_ = -1;
    hotRow_ = -1;
    hotColumn_ = -1;
    // Swapped out first: hiding a window may call back into the splitter.
    std::vector<SplitterPane> panes;
    panes.swap(panes_);
    for (const SplitterPane& pane : panes) {
        if (pane.cell != nullptr)
            pane.cell->hideCell();
    }
}

HRESULT MultiSplitter::setSecondRowSize(float weight, std::int32_t size)
{
    if (rowCount() < 2)
        return E_INVALIDARG;
    // A negative argument leaves that value as it is, so (-1, 120) changes the size only. Zero is
    // taken as a value.
    if (weight >= 0.0F)
        rows_[1].weight = weight;
    if (size >= 0)
        rows_[1].size = size;
    relayout();
    return S_OK;
}

void MultiSplitter::removeOuterBorder()
{
    // There is no way back to a bordered splitter. The line area grows by one bar each way, hence
    // the full relayout.
    if (!outerBorder_)
        return;
    outerBorder_ = false;
    relayout();
}

void MultiSplitter::clearSplitterColours()
{
    colours_.activeFrame = 0x000000;
    colours_.bar = 0x000000;
    surface_.repaintSplitter();
}

void MultiSplitter::setClientSize(std::int32_t width, std::int32_t height)
{
    // Negative sizes count as zero. This recomputes the lines and moves the cells but does not ask
    // for a repaint.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    layoutSplitterLines();
    positionSplitterPanes();
}

void MultiSplitter::relayout()
{
    layoutSplitterLines();
    positionSplitterPanes();
    surface_.repaintSplitter();
}

// Each pane's bar lies inside its cell at the left or top, so only the bar at the far edge has to
// be taken off the total.
std::int32_t MultiSplitter::innerWidth() const { return outerBorder_ ? width_ - kBar : width_; }

std::int32_t MultiSplitter::innerHeight() const { return outerBorder_ ? height_ - kBar : height_; }

// Fixed lines take their size first and the weighted ones share the rest. With 400 pixels, a fixed
// 100 and weights 1 and 2, the extents are 100, 100 and 200, and the positions 0, 100 and 200 with
// the closing line at 400.
void MultiSplitter::layoutAxis(std::vector<SplitterLine>& lines, std::int32_t total)
{
    if (lines.empty())
        return;
    const std::int32_t count = lineCount(lines);
    lines[count].position = total;
    float weights = 0.0F;
    std::int32_t free = total;
    for (std::int32_t i = 0; i < count; ++i) {
        if (lines[i].isWeighted())
            weights += lines[i].weight;
        else
            free -= lines[i].size;
    }
    // Fixed sizes larger than the total leave the weighted lines nothing rather than a negative
    // share.
    const float share = static_cast<float>(std::max(free, 0));
    for (std::int32_t i = 0; i < count; ++i) {
        SplitterLine& line = lines[i];
        line.extent = line.isWeighted() ? static_cast<std::int32_t>(share * line.weight / weights) : line.size;
        line.position = i == 0 ? 0
                               : static_cast<std::int32_t>(
                                     static_cast<float>(lines[i - 1].position + lines[i - 1].extent) + 0.5F);
    }
    // The last cell takes up what truncation lost: three equal weights in 100 pixels give 33, 33
    // and 34.
    if (count > 0)
        lines[count - 1].extent = total - lines[count - 1].position;
}

void MultiSplitter::layoutSplitterLines()
{
    layoutAxis(columns_, innerWidth());
    layoutAxis(rows_, innerHeight());
}

void MultiSplitter::positionSplitterPanes()
{
    for (std::int32_t i = 0; i < paneCount(); ++i) {
        if (panes_[i].cell != nullptr)
            panes_[i].cell->setCellGeometry(cellRect(i));
    }
}

// The reverse of layoutAxis(), for a total above zero. A weight becomes a fraction of the whole
// axis, but only ratios count: in 400 pixels with a fixed 100, two cells dragged to 150 each get
// 0.375 and are laid out at 150 again.
void MultiSplitter::captureAxis(std::vector<SplitterLine>& lines, std::int32_t total)
{
    const std::int32_t count = lineCount(lines);
    for (std::int32_t i = 0; i < count; ++i) {
        SplitterLine& line = lines[i];
        const std::int32_t extent = lines[i + 1].position - line.position;
        if (line.isWeighted())
            line.weight = static_cast<float>(extent) / static_cast<float>(total);
        else
            line.size = extent;
    }
}

void MultiSplitter::captureSplitterWeights()
{
    const std::int32_t width = innerWidth();
    const std::int32_t height = innerHeight();
    // A window without area has no proportions to keep.
    if (width <= 0 || height <= 0)
        return;
    captureAxis(columns_, width);
    captureAxis(rows_, height);
}

// Adds up the size of every line, weighted ones included, although layout ignores that field for
// them. A grid without rows or columns needs nothing.
void MultiSplitter::getSplitterMinimumSize(std::int32_t& width, std::int32_t& height) const
{
    width = 0;
    height = 0;
    if (rowCount() == 0 || columnCount() == 0)
        return;
    for (std::int32_t i = 0; i < columnCount(); ++i)
        width += columns_[i].size;
    for (std::int32_t i = 0; i < rowCount(); ++i)
        height += rows_[i].size;
}

std::int32_t MultiSplitter::rowCount() const { return lineCount(rows_); }

std::int32_t MultiSplitter::columnCount() const { return lineCount(columns_); }

// Accepts any index, so callers can pass -1 for no pane and get null.
SplitterCell* MultiSplitter::paneCell(std::int32_t index) const
{
    return index >= 0 && index < paneCount() ? panes_[index].cell : nullptr;
}

SplitterCell* MultiSplitter::activePaneCell() const { return paneCell(activePane_); }

SplitterRect MultiSplitter::cellRect(std::int32_t index) const
{
    if (index < 0 || index >= paneCount())
        return {};
    const SplitterPane& pane = panes_[index];
    const PaneEdges e = paneEdges(pane, columns_, rows_);
    const std::int32_t left = e.left + (pane.column != 0 || outerBorder_ ? kBar : 0);
    const std::int32_t top = e.top + (pane.row != 0 || outerBorder_ ? kBar : 0);
    return {left, top, e.right - left, e.bottom - top};
}

void MultiSplitter::setActivePane(std::int32_t index)
{
    if (index < -1 || index >= paneCount())
        index = -1;
    if (index == activePane_)
        return;
    const std::int32_t previous = activePane_;
    // Set before the cells are called, so that a callback already sees the new pane. The index is
    // looked up again after focusCell(), which may itself have changed the panes.
    activePane_ = index;
    if (SplitterCell* cell = paneCell(index))
        cell->focusCell();
    if (!panes_.empty()) {
        if (SplitterCell* cell = paneCell(previous))
            cell->setCellActive(previous, false);
        if (SplitterCell* cell = paneCell(index))
            cell->setCellActive(index, true);
    }
    surface_.repaintSplitter();
}

// Passes the state to the active cell without changing which pane is active and without a repaint.
void MultiSplitter::notifyActivePane(bool active)
{
    if (SplitterCell* cell = activePaneCell())
        cell->setCellActive(activePane_, active);
}

// Goes pane by pane rather than line by line, so the part of a line covered by a spanning pane
// cannot be grabbed. Later panes may still turn a line hit into a corner. A miss returns the
// default hit.
SplitterHit MultiSplitter::hitTestSplitterLines(std::int32_t x, std::int32_t y) const
{
    SplitterHit hit;
    for (const SplitterPane& pane : panes_) {
        const PaneEdges e = paneEdges(pane, columns_, rows_);
        // Fixed sizes can push a line past the closing one: 80, 60 and 40 in 100 pixels put the
        // third at 140. A pane squeezed like that has no edges to grab.
        if (e.right <= e.left || e.bottom <= e.top)
            continue;
        if (y + kTolerance >= e.top && e.bottom + kBar >= y - kTolerance) {
            if (withinLine(x, e.left))
                hitVerticalLine(hit, pane, e, pane.column, y);
            if (withinLine(x, e.right)) {
                hitVerticalLine(hit, pane, e, pane.column + pane.columnSpan, y);
                continue;
            }
        }
        // Row lines are tried only while nothing has been found, and only between the pane's left
        // and right lines.
        if (hit.found || x + kTolerance <= e.left || x - kTolerance >= e.right)
            continue;
        if (e.top < y + kTolerance && y - kTolerance < e.top + kBar)
            hit = {pane.row, -1, true};
        if (e.bottom < y + kTolerance && y - kTolerance < e.bottom + kBar)
            hit = {pane.row + pane.rowSpan, -1, true};
    }
    return hit;
}

bool MultiSplitter::isDraggableRowLine(std::int32_t index) const { return isInnerLine(rows_, index); }

bool MultiSplitter::isDraggableColumnLine(std::int32_t index) const { return isInnerLine(columns_, index); }

std::int32_t MultiSplitter::paneAtPoint(std::int32_t x, std::int32_t y) const
{
    for (std::int32_t i = 0; i < paneCount(); ++i) {
        const PaneEdges e = paneEdges(panes_[i], columns_, rows_);
        // The left and top are exclusive, the right and bottom inclusive. With column lines at 0,
        // 100 and 200, x = 100 belongs to the first pane and 101 to the second. Where panes
        // overlap, the one added first wins.
        if (e.left < x && x <= e.right && e.top < y && y <= e.bottom)
            return i;
    }
    return -1;
}

void MultiSplitter::updateCursor()
{
    // The hit test also reports outer lines, but these cannot move, so the arrow stays over them.
    const bool row = isDraggableRowLine(hotRow_);
    const bool column = isDraggableColumnLine(hotColumn_);
    SplitterCursor cursor = SplitterCursor::Arrow;
    if (row && column)
        cursor = SplitterCursor::SizeBoth;
    else if (row)
        cursor = SplitterCursor::SizeRows;
    else if (column)
        cursor = SplitterCursor::SizeColumns;
    surface_.setSplitterCursor(cursor);
}

void MultiSplitter::onMouseMove(std::int32_t x, std::int32_t y)
{
    if (dragging_) {
        // The capture can be lost without a button-up; the drag is then undone instead of
        // following the pointer.
        if (!surface_.holdsSplitterMouse())
            cancelSplitterDrag();
        else
            dragTo(x, y);
        return;
    }
    const SplitterHit hit = hitTestSplitterLines(x, y);
    const bool changed = hit.row != hotRow_ || hit.column != hotColumn_;
    hotRow_ = hit.row;
    hotColumn_ = hit.column;
    updateCursor();
    // Once the pointer has left, moves may stop coming, so a timer clears the hot bar. The zero
    // test keeps a second timer from starting.
    if ((isDraggableRowLine(hotRow_) || isDraggableColumnLine(hotColumn_)) && hoverTimer_ == 0)
        hoverTimer_ = timers_.startTimer(kSplitterHoverTimerMs, true, [this] { hoverTick(); });
    if (changed)
        surface_.repaintSplitter();
}

void MultiSplitter::dragTo(std::int32_t x, std::int32_t y)
{
    const bool row = isDraggableRowLine(hotRow_);
    const bool column = isDraggableColumnLine(hotColumn_);
    // The offset keeps the bar at the point where it was grabbed: a line at 200 pressed at 203 has
    // offset -3, so a pointer at 250 puts it at 247.
    const std::int32_t newRow = row ? y + dragOffsetY_ : 0;
    const std::int32_t newColumn = column ? x + dragOffsetX_ : 0;
    const bool rowMoves = row && newRow != rows_[hotRow_].position;
    const bool columnMoves = column && newColumn != columns_[hotColumn_].position;
    if (!rowMoves && !columnMoves)
        return;
    if (row) {
        // A line stops at its neighbours and never pushes them. The inner max keeps the upper
        // bound from falling below the lower one, which std::clamp requires.
        rows_[hotRow_].position = std::clamp(newRow, rows_[hotRow_ - 1].position,
                                             std::max(rows_[hotRow_ - 1].position, rows_[hotRow_ + 1].position));
    }
    if (column) {
        columns_[hotColumn_].position = std::clamp(
            newColumn, columns_[hotColumn_ - 1].position,
            std::max(columns_[hotColumn_ - 1].position, columns_[hotColumn_ + 1].position));
    }
    positionSplitterPanes();
    surface_.repaintSplitter();
}

void MultiSplitter::onButtonDown(std::int32_t x, std::int32_t y)
{
    if (dragging_)
        return;
    // Tested afresh, as a press need not follow a move to the same point.
    const SplitterHit hit = hitTestSplitterLines(x, y);
    hotRow_ = hit.row;
    hotColumn_ = hit.column;
    if (!isDraggableRowLine(hotRow_) && !isDraggableColumnLine(hotColumn_)) {
        // Cleared first so that setActivePane() does not stop at its equality test and a click on
        // the active pane gives it the focus again.
        activePane_ = -1;
        setActivePane(paneAtPoint(x, y));
        return;
    }
    dragging_ = true;
    surface_.captureSplitterMouse();
    updateCursor();
    // Saved for an outer line as well, such as row 0 at a corner, because cancelSplitterDrag()
    // writes the saved position back for any hot line.
    if (hotRow_ >= 0) {
        savedRowPosition_ = rows_[hotRow_].position;
        dragOffsetY_ = savedRowPosition_ - y;
    }
    if (hotColumn_ >= 0) {
        savedColumnPosition_ = columns_[hotColumn_].position;
        dragOffsetX_ = savedColumnPosition_ - x;
    }
    surface_.repaintSplitter();
}

void MultiSplitter::finishDrag()
{
    // Cleared before the release, so a callback from the surface finds no drag to cancel. The hot
    // lines stay set.
    dragging_ = false;
    if (surface_.holdsSplitterMouse())
        surface_.releaseSplitterMouse();
    surface_.setSplitterCursor(SplitterCursor::Arrow);
}

void MultiSplitter::onButtonUp(std::int32_t /*x*/, std::int32_t /*y*/)
{
    if (!dragging_)
        return;
    // Has to precede the layout, which would otherwise recompute the positions from the old
    // weights and undo the drag. The button-up point is ignored; the last move decides.
    captureSplitterWeights();
    layoutSplitterLines();
    finishDrag();
    positionSplitterPanes();
    surface_.repaintSplitter();
}

void MultiSplitter::cancelSplitterDrag()
{
    if (!dragging_)
        return;
    // Only positions changed during the drag, so putting them back is enough and no new layout is
    // needed.
    if (hotRow_ >= 0 && hotRow_ < static_cast<std::int32_t>(rows_.size()))
        rows_[hotRow_].position = savedRowPosition_;
    if (hotColumn_ >= 0 && hotColumn_ < static_cast<std::int32_t>(columns_.size()))
        columns_[hotColumn_].position = savedColumnPosition_;
    finishDrag();
    positionSplitterPanes();
    surface_.repaintSplitter();
}

void MultiSplitter::onChildButtonDown(std::int32_t x, std::int32_t y)
{
    if (activePane_ >= 0) {
        // A press inside the active cell changes nothing. The point is in splitter coordinates, as
        // cellRect() is.
        const SplitterRect cell = cellRect(activePane_);
        if (cell.x < x && x <= cell.x + cell.width && cell.y < y && y <= cell.y + cell.height)
            return;
    }
    setActivePane(paneAtPoint(x, y));
}

void MultiSplitter::onSplitterFocus()
{
    if (SplitterCell* cell = activePaneCell())
        cell->focusCell();
}

void MultiSplitter::hoverTick()
{
    // While the mouse is held the hot lines must stay, because a drag uses them as its targets.
    if (!surface_.holdsSplitterMouse() && !surface_.splitterUnderPointer() && (hotRow_ >= 0 || hotColumn_ >= 0)) {
        hotRow_ = -1;
        hotColumn_ = -1;
        surface_.repaintSplitter();
    }
    // The timer ends itself once nothing is hot; the next move over a draggable line starts it
    // again.
    if (hotRow_ < 0 && hotColumn_ < 0)
        stopHoverTimer();
}

void MultiSplitter::stopHoverTimer()
{
    if (hoverTimer_ != 0)
        timers_.stopTimer(hoverTimer_);
    hoverTimer_ = 0;
}

// Returns the fills from back to front: bars and empty panes, the outer border, the hot bars, then
// the active frame, so that painting in list order puts the frame on top.
std::vector<SplitterFill> MultiSplitter::splitterFills() const
{
    std::vector<SplitterFill> fills;
    for (const SplitterPane& pane : panes_) {
        const PaneEdges e = paneEdges(pane, columns_, rows_);
        const bool leftBar = pane.column != 0 || outerBorder_;
        const bool topBar = pane.row != 0 || outerBorder_;
        if (leftBar)
            fills.push_back({SplitterFillKind::Bar, {e.left, e.top, kBar, e.bottom - e.top}});
        if (topBar)
            fills.push_back({SplitterFillKind::Bar, {e.left, e.top, e.right - e.left, kBar}});
        if (pane.cell == nullptr) {
            const std::int32_t left = e.left + (leftBar ? kBar : 0);
            const std::int32_t top = e.top + (topBar ? kBar : 0);
            fills.push_back({SplitterFillKind::EmptyPane, {left, top, e.right - left, e.bottom - top}});
        }
    }
    // The panes supply the left and top bars themselves, so only the right and bottom border is
    // added here.
    if (outerBorder_) {
        fills.push_back({SplitterFillKind::Bar, {width_ - kBar, 0, kBar, height_}});
        fills.push_back({SplitterFillKind::Bar, {0, height_ - kBar, width_, kBar}});
    }
    // The hot bar runs across the whole client area, even past panes that span the line.
    if (isDraggableColumnLine(hotColumn_))
        fills.push_back({SplitterFillKind::HotBar, {columns_[hotColumn_].position, 0, kBar, height_}});
    if (isDraggableRowLine(hotRow_))
        fills.push_back({SplitterFillKind::HotBar, {0, rows_[hotRow_].position, width_, kBar}});
    if (activePane_ >= 0) {
        const SplitterPane& pane = panes_[activePane_];
        const PaneEdges e = paneEdges(pane, columns_, rows_);
        if (pane.column != 0 || outerBorder_)
            fills.push_back({SplitterFillKind::ActiveFrame, {e.left, e.top, kBar, e.bottom - e.top}});
        if (pane.row != 0 || outerBorder_)
            fills.push_back({SplitterFillKind::ActiveFrame, {e.left, e.top, e.right - e.left, kBar}});
        // One bar longer than the pane is wide, to fill the lower right corner. The right and
        // bottom strips lie beyond the pane's cell, on the neighbour's bar or the border.
        fills.push_back({SplitterFillKind::ActiveFrame, {e.left, e.bottom, e.right + kBar - e.left, kBar}});
        fills.push_back({SplitterFillKind::ActiveFrame, {e.right, e.top, kBar, e.bottom - e.top}});
    }
    return fills;
}

std::vector<SplitterRect> MultiSplitter::trackerRects() const
{
    std::vector<SplitterRect> rects;
    if (!dragging_)
        return rects;
    const bool row = isDraggableRowLine(hotRow_);
    const bool column = isDraggableColumnLine(hotColumn_);
    // Each bar reaches one bar past the closing line of the other axis. A drag at a crossing adds
    // a third rectangle for the square where the two meet.
    if (column)
        rects.push_back({columns_[hotColumn_].position, 0, kBar, (rows_.empty() ? 0 : rows_.back().position) + kBar});
    if (row)
        rects.push_back({0, rows_[hotRow_].position, (columns_.empty() ? 0 : columns_.back().position) + kBar, kBar});
    if (row && column)
        rects.push_back({columns_[hotColumn_].position, rows_[hotRow_].position, kBar, kBar});
    return rects;
}

namespace {

// Goes depth first in pane order. last keeps the result of the latest visit across all levels,
// while the return value only says whether the walk was aborted.
HRESULT walkSplitter(const MultiSplitter& splitter,
                     const std::function<SplitterCellContent(SplitterCell* cell)>& content,
                     const std::function<HRESULT(std::int32_t view)>& visit, std::int32_t depth, HRESULT& last)
{
    for (const SplitterPane& pane : splitter.panes()) {
        if (!pane.cell)
            continue;
        const SplitterCellContent held = content(pane.cell);
        if (held.view >= 0) {
            last = visit(held.view);
            if (last == E_ABORT)
                return E_ABORT;
        } else if (held.splitter && depth < kMaxSplitterNesting) {
            if (walkSplitter(*held.splitter, content, visit, depth + 1, last) == E_ABORT)
                return E_ABORT;
        }
    }
    return S_OK;
}

} // namespace

HRESULT visitContextViews(const MultiSplitter& splitter,
                          const std::function<SplitterCellContent(SplitterCell* cell)>& content,
                          const std::function<HRESULT(std::int32_t view)>& visit)
{
    if (!content || !visit)
        return E_POINTER;
    // Stays S_FALSE when no view is visited. Otherwise the latest visit decides: E_FAIL followed
    // by S_OK returns S_OK, as only E_ABORT stops the walk.
    HRESULT last = S_FALSE;
    if (walkSplitter(splitter, content, visit, 0, last) == E_ABORT)
        return E_ABORT;
    return last;
}

} // namespace vm
