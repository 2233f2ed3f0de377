// A window that arranges pane windows in a grid of rows and columns with
// 4-pixel bars between them. A pane may span several rows and columns;
// each row and column is weighted (a share of the free space) or fixed
// (pixels), and the user drags the inner grid lines with the mouse. One
// pane is active: it has the keyboard focus and a coloured frame.
//
// The logic here owns the lines, the panes (not their windows), the hot
// lines, the drag and the hover timer. A surface (the Qt widget) gives the
// splitter its client size, mouse capture, cursor and repaints; each pane
// window is reached through a `SplitterCell`, which the splitter never
// owns or destroys.
//
// Arithmetic is single precision: a weighted extent is
// trunc(max(free, 0) x weight / sum of weights), each position is the
// previous position plus the previous extent, +0.5 truncated, and the last
// line takes what is left up to the end. Weights captured after a drag are
// fractions of the whole width (height), not renormalised.
//
// Threads: the user-interface thread only.
#pragma once

#include "platform/hresult.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vm {

inline constexpr std::int32_t kSplitterBarWidth = 4;
inline constexpr std::int32_t kSplitterHitTolerance = 4;
inline constexpr std::uint32_t kSplitterHoverTimerMs = 100;
// The grid's indices are stored in 8 bits.
inline constexpr std::int32_t kSplitterMaxLines = 255;

// Colours are 0xRRGGBB.
struct SplitterColours {
    std::uint32_t activeFrame = 0x55A1FF;
    std::uint32_t hotBar = 0x606060;
    std::uint32_t bar = 0x000000;
    std::uint32_t emptyPane = 0x202020;
};

// What a row or column is made of: weight > 0 is weighted (size then is
// its minimum, which only counts toward the window's minimum size);
// weight <= 0 is fixed at `size` pixels.
struct SplitterLineSpec {
    float weight = 1.0F;
    std::int32_t size = 0;
};

// One grid line with the row or column that starts at it. The arrays hold
// one more line than rows (columns): the end line carries only the total.
struct SplitterLine {
    float weight = 0.0F;
    std::int32_t size = 0;
    std::int32_t position = 0;
    std::int32_t extent = 0;
    bool isWeighted() const { return weight > 0.0F; }
};

struct SplitterRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const SplitterRect&) const = default;
};

// A pane's window, as the splitter sees it.
class SplitterCell {
public:
    virtual ~SplitterCell() = default;
    // Makes the window a child of the splitter (without raising it) and
    // shows it.
    virtual void attachCell() = 0;
    // Moves the window to the cell, in splitter client coordinates.
    virtual void setCellGeometry(const SplitterRect& cell) = 0;
    virtual void hideCell() = 0;
    virtual void focusCell() = 0;
    // The pane at `paneIndex` became (true) or stopped being (false) the
    // active pane.
    virtual void setCellActive(std::int32_t paneIndex, bool active) = 0;
};

enum class SplitterCursor : std::uint8_t { Arrow, SizeRows, SizeColumns, SizeBoth };

// The splitter's own window.
class SplitterSurface {
public:
    virtual ~SplitterSurface() = default;
    virtual void repaintSplitter() = 0;
    virtual void setSplitterCursor(SplitterCursor cursor) = 0;
    virtual void captureSplitterMouse() = 0;
    virtual void releaseSplitterMouse() = 0;
    virtual bool holdsSplitterMouse() const = 0;
    // Whether the window under the mouse pointer is the splitter itself.
    virtual bool splitterUnderPointer() const = 0;
};

struct SplitterPane {
    std::uint8_t row = 0;
    std::uint8_t column = 0;
    std::uint8_t rowSpan = 1;
    std::uint8_t columnSpan = 1;
    SplitterCell* cell = nullptr; // not owned; null shows the empty-pane colour
    std::uint8_t flags = 0;
};

// The lines near a point: -1 where no row (column) line is hot.
struct SplitterHit {
    std::int32_t row = -1;
    std::int32_t column = -1;
    bool found = false;
    bool operator==(const SplitterHit&) const = default;
};

enum class SplitterFillKind : std::uint8_t { Bar, EmptyPane, HotBar, ActiveFrame };

struct SplitterFill {
    SplitterFillKind kind = SplitterFillKind::Bar;
    SplitterRect rect;
    bool operator==(const SplitterFill&) const = default;
};

class MultiSplitter {
public:
    MultiSplitter(SplitterSurface& surface, ITimerHost& timers);
    ~MultiSplitter();
    MultiSplitter(const MultiSplitter&) = delete;
    MultiSplitter& operator=(const MultiSplitter&) = delete;

    // Resets the panes and sets the grid; E_INVALIDARG (nothing changed)
    // when a count is below 0 or above 255 or a spec list's length differs
    // from its count.
    HRESULT setSplitterGrid(std::int32_t rowCount, std::int32_t columnCount, std::span<const SplitterLineSpec> rows,
                            std::span<const SplitterLineSpec> columns);
    // Appends a pane over rows row .. row + rowSpan - 1 and columns likewise
    // and places and shows its window (when `cell` is not null).
    // E_INVALIDARG, nothing added, when a span is below 1 or the cell does
    // not lie within the grid.
    HRESULT addSplitterPane(SplitterCell* cell, std::int32_t row, std::int32_t column, std::int32_t rowSpan,
                            std::int32_t columnSpan);
    // Hides every pane window and forgets the panes; no active pane.
    void resetSplitterPanes();
    // A weight >= 0 replaces row 1's weight and a size >= 0 its size; then
    // layout and placement. E_INVALIDARG, nothing changed, with fewer than
    // two rows.
    HRESULT setSecondRowSize(float weight, std::int32_t size);
    void removeOuterBorder();
    void clearSplitterColours();

    // The new client size of the splitter's window: layout and placement.
    void setClientSize(std::int32_t width, std::int32_t height);
    std::int32_t clientWidth() const { return width_; }
    std::int32_t clientHeight() const { return height_; }

    // Computes positions and extents from the client size.
    void layoutSplitterLines();
    // Moves every pane window to its cell.
    void positionSplitterPanes();
    // Turns the current line positions back into weights (weighted lines,
    // as fractions of the whole width or height) and sizes (fixed lines).
    // With a width or height of 0 nothing is captured.
    void captureSplitterWeights();

    // The sums of the columns' and rows' size fields; (0, 0) without a row
    // or column.
    void getSplitterMinimumSize(std::int32_t& width, std::int32_t& height) const;

    std::int32_t rowCount() const;
    std::int32_t columnCount() const;
    // Row (column) lines including the end line.
    const std::vector<SplitterLine>& rowLines() const { return rows_; }
    const std::vector<SplitterLine>& columnLines() const { return columns_; }
    const std::vector<SplitterPane>& panes() const { return panes_; }
    std::int32_t paneCount() const { return static_cast<std::int32_t>(panes_.size()); }
    SplitterCell* paneCell(std::int32_t index) const;
    SplitterCell* activePaneCell() const;
    // The pane's cell rectangle, inset by a bar on the left and top unless
    // at column (row) 0 without the outer border; empty for a bad index.
    SplitterRect cellRect(std::int32_t index) const;

    bool outerBorder() const { return outerBorder_; }
    const SplitterColours& colours() const { return colours_; }

    std::int32_t activePane() const { return activePane_; }
    void setActivePane(std::int32_t index);
    // The splitter itself was told it became active (or stopped being): the
    // active pane, when there is one, is told the same.
    void notifyActivePane(bool active);

    // The lines within the hit tolerance of (x, y).
    SplitterHit hitTestSplitterLines(std::int32_t x, std::int32_t y) const;
    // Whether row (column) line `index` may be dragged: inner lines only.
    bool isDraggableRowLine(std::int32_t index) const;
    bool isDraggableColumnLine(std::int32_t index) const;
    // The first pane whose cell holds (x, y), else -1.
    std::int32_t paneAtPoint(std::int32_t x, std::int32_t y) const;

    std::int32_t hotRowLine() const { return hotRow_; }
    std::int32_t hotColumnLine() const { return hotColumn_; }
    bool isDragging() const { return dragging_; }
    bool hoverTimerRunning() const { return hoverTimer_ != 0; }

    // Mouse events in client coordinates. A press on a hot inner line
    // starts a drag; elsewhere it activates the pane under it. A move while
    // dragging moves the hot lines (clamped between their neighbours); a
    // release commits the drag and captures the weights.
    void onMouseMove(std::int32_t x, std::int32_t y);
    void onButtonDown(std::int32_t x, std::int32_t y);
    void onButtonUp(std::int32_t x, std::int32_t y);
    // The capture was lost: the drag is cancelled and the lines go back.
    void cancelSplitterDrag();
    // A button was pressed in a child window at (x, y) of the splitter.
    void onChildButtonDown(std::int32_t x, std::int32_t y);
    // The splitter got the keyboard focus: it moves to the active pane.
    void onSplitterFocus();

    // What to fill when painting, in order (bars, empty panes, hot lines,
    // the active frame); the tracker comes apart from it.
    std::vector<SplitterFill> splitterFills() const;
    // The bands to invert over the dragged lines while dragging (the
    // crossing square once more when both are dragged); empty otherwise.
    std::vector<SplitterRect> trackerRects() const;

private:
    void layoutAxis(std::vector<SplitterLine>& lines, std::int32_t total);
    static void captureAxis(std::vector<SplitterLine>& lines, std::int32_t total);
    void relayout();
    void hoverTick();
    void stopHoverTimer();
    void updateCursor();
    void dragTo(std::int32_t x, std::int32_t y);
    void finishDrag();
    std::int32_t innerWidth() const;
    std::int32_t innerHeight() const;

    SplitterSurface& surface_;
    ITimerHost& timers_;
    SplitterColours colours_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t dragOffsetX_ = 0;
    std::int32_t dragOffsetY_ = 0;
    bool outerBorder_ = true;
    std::int32_t hotRow_ = -1;
    std::int32_t hotColumn_ = -1;
    std::int32_t savedRowPosition_ = 0;
    std::int32_t savedColumnPosition_ = 0;
    std::int32_t activePane_ = -1;
    ITimerHost::TimerId hoverTimer_ = 0;
    bool dragging_ = false;
    std::vector<SplitterLine> columns_;
    std::vector<SplitterLine> rows_;
    std::vector<SplitterPane> panes_;
};

// What a pane window of a splitter holds, for the walk over the views: a
// view pane (its number, >= 0), a nested splitter, or neither.
struct SplitterCellContent {
    std::int32_t view = -1;
    const MultiSplitter* splitter = nullptr;
};

// Nested splitters deeper than this are skipped (a splitter that holds
// itself ends there).
inline constexpr std::int32_t kMaxSplitterNesting = 8;

// Hands the view panes of `splitter` to `visit` in pane order, a nested
// splitter's walked in its place; other panes are skipped. A visit's E_ABORT
// ends the whole walk with E_ABORT; otherwise the walk answers the last
// visit's result, S_FALSE when nothing was visited.
HRESULT visitContextViews(const MultiSplitter& splitter,
                          const std::function<SplitterCellContent(SplitterCell* cell)>& content,
                          const std::function<HRESULT(std::int32_t view)>& visit);

} // namespace vm
