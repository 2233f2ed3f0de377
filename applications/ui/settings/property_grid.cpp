/*
 * Keeps a tree of rows and flattens it on demand into the list of visible rows, from which
 * positions, rectangles and hit tests are computed. Changes to rows, expansion or size end in
 * adjustLayout, which asks the surrounding stack for a new layout or, inside an UpdateScope, waits
 * for the outermost scope to end. Row changes and list requests pass through to the binder. Mouse
 * moves send a hint once per name, and a timer forgets that name after the cursor has left.
 */
#include "applications/ui/settings/property_grid.h"

#include "applications/app/context/app_services.h"
#include "applications/ui/settings/panel_header.h"
#include "platform/ui/timer_host.h"

#include <algorithm>

namespace vm {

namespace {

constexpr PaintRect kNoHint{-1, -1, -1, -1};

// Lists a row before its children. With `onlyVisible`, a collapsed row hides its whole subtree,
// even parts that are expanded themselves: a collapsed A holding B, followed by C, gives A and C.
void appendRows(const std::vector<std::unique_ptr<PropertyRow>>& rows, bool onlyVisible, std::vector<PropertyRow*>& out)
{
    for (const std::unique_ptr<PropertyRow>& row : rows) {
        out.push_back(row.get());
        if (!onlyVisible || row->isExpanded())
            appendRows(row->children(), onlyVisible, out);
    }
}

// The text of a row's hint: its table record's description, or for a row
// made without a record its own description; empty when it has none.
std::u16string hintTextOf(const PropertyRow& row)
{
    if (row.row())
        return row.row()->description.isNull() ? std::u16string() : resolveRowText(row.row()->description);
    return row.description();
}

} // namespace

PropertyGrid::PropertyGrid() = default;

PropertyGrid::~PropertyGrid()
{
    // The timer's callback captures this grid, so it must not outlive it.
    stopHintTimer();
    // The rows go first: they point at this grid as their owner.
    rows_.clear();
}

void PropertyGrid::setEvents(IAppEvents* events) { events_ = Holder<IAppEvents>(events); }

void PropertyGrid::setTimerHost(ITimerHost* timers)
{
    // The running timer's id belongs to the old host, so it is stopped there before the host is
    // replaced.
    stopHintTimer();
    timers_ = timers;
}

// --- Rows. ---

PropertyRow* PropertyGrid::addRow(std::unique_ptr<PropertyRow> row, PropertyRow* parent)
{
    if (!row)
        return nullptr;
    PropertyRow* added = nullptr;
    ++rowsVersion_;
    if (parent) {
        added = parent->addChild(std::move(row));
        added->setOwner(this);
    } else {
        row->setOwner(this);
        rows_.push_back(std::move(row));
        // The pointer stays valid as more rows are added, since a growing vector moves the
        // unique_ptrs and not the rows. It ends with clear().
        added = rows_.back().get();
    }
    adjustLayout();
    return added;
}

void PropertyGrid::clear()
{
    // Dropped before the rows are destroyed, as it would otherwise point at a freed row.
    selected_ = nullptr;
    forgetHint();
    rows_.clear();
    ++rowsVersion_;
    adjustLayout();
}

std::vector<PropertyRow*> PropertyGrid::allRows() const
{
    std::vector<PropertyRow*> out;
    appendRows(rows_, false, out);
    return out;
}

std::vector<PropertyRow*> PropertyGrid::visibleRows() const
{
    std::vector<PropertyRow*> out;
    appendRows(rows_, true, out);
    return out;
}

std::int32_t PropertyGrid::depthOf(const PropertyRow& row)
{
    std::int32_t depth = 0;
    for (const PropertyRow* up = row.parent(); up; up = up->parent())
        ++depth;
    return depth;
}

void PropertyGrid::setExpanded(PropertyRow& row, bool expanded)
{
    // Leaving early keeps expansionVersion_ and the binder free of calls that change nothing.
    if (row.childCount() == 0 || row.isExpanded() == expanded)
        return;
    row.setExpanded(expanded);
    ++expansionVersion_;
    // The hinted name may have moved.
    forgetHint();
    if (binder_)
        binder_->onPropertyChanged(row);
    adjustLayout();
}

// --- Layout. ---

void PropertyGrid::setTextHeight(std::int32_t height)
{
    // With a height of at least 0 a row is at least 4 pixels high, so rowAt has no zero divisor.
    height = std::max(height, 0);
    if (height == textHeight_)
        return;
    textHeight_ = height;
    adjustLayout();
}

std::int32_t PropertyGrid::contentHeight() const
{
    return static_cast<std::int32_t>(visibleRows().size()) * rowHeight() + headerHeight();
}

void PropertyGrid::setClientSize(PaintSize size)
{
    // A stack layout that hands back the same size stops here and does not ask for another layout.
    if (size == clientSize_)
        return;
    clientSize_ = size;
    adjustLayout();
}

std::int32_t PropertyGrid::nameColumnWidth() const
{
    return nameColumnWidth_ > 0 ? nameColumnWidth_ : clientSize_.width / 2;
}

PropertyRow* PropertyGrid::rowAt(std::int32_t y) const
{
    const std::int32_t height = rowHeight();
    // Division cuts towards zero, so without this test y = -5 with 17-pixel rows would give index
    // 0 and hit the first row. Within the grid, y = 40 gives index 2.
    if (y < headerHeight() || height <= 0)
        return nullptr;
    const std::vector<PropertyRow*> rows = visibleRows();
    const std::size_t index = static_cast<std::size_t>((y - headerHeight()) / height);
    return index < rows.size() ? rows[index] : nullptr;
}

std::int32_t PropertyGrid::rowTop(const PropertyRow& row) const
{
    const std::vector<PropertyRow*> rows = visibleRows();
    const auto found = std::find(rows.begin(), rows.end(), &row);
    if (found == rows.end())
        return -1;
    return headerHeight() + static_cast<std::int32_t>(found - rows.begin()) * rowHeight();
}

PaintRect PropertyGrid::rowRect(const PropertyRow& row) const
{
    const std::int32_t top = rowTop(row);
    if (top < 0)
        return {};
    return {0, top, clientSize_.width, top + rowHeight()};
}

PaintRect PropertyGrid::nameRect(const PropertyRow& row) const
{
    PaintRect rect = rowRect(row);
    // The name part is capped at the client width. With a width of 100 and a name column of 150,
    // the name spans 0 to 100 and valueRect is left with no width.
    if (!rect.empty())
        rect.right = std::min(rect.right, nameColumnWidth());
    return rect;
}

PaintRect PropertyGrid::valueRect(const PropertyRow& row) const
{
    PaintRect rect = rowRect(row);
    if (!rect.empty())
        rect.left = std::min(rect.right, nameColumnWidth());
    return rect;
}

GridHit PropertyGrid::hitTest(std::int32_t x, std::int32_t y) const
{
    if (x < 0 || x >= clientSize_.width)
        return {};
    PropertyRow* row = rowAt(y);
    if (!row)
        return {};
    return {row, x < nameColumnWidth() ? GridPart::Name : GridPart::Value};
}

void PropertyGrid::adjustLayout()
{
    if (updateDepth_ > 0) {
        layoutPending_ = true;
        return;
    }
    layoutPending_ = false;
    // Laying the stack out sizes this grid again, inside the stack's own
    // layout: the check ends the round.
    if (stack_ && !stack_->isLayoutInProgress())
        stack_->layoutPanelStack();
}

PropertyGrid::UpdateScope::UpdateScope(PropertyGrid& grid) : grid_(grid) { ++grid_.updateDepth_; }

PropertyGrid::UpdateScope::~UpdateScope()
{
    // Nested scopes count up and down, so ten rows added inside them cost one layout, and none
    // runs if nothing asked for it.
    if (--grid_.updateDepth_ == 0 && grid_.layoutPending_)
        grid_.adjustLayout();
}

// --- Hints. ---

void PropertyGrid::onMouseMove(std::int32_t x, std::int32_t y)
{
    if (hintRect_.contains(x, y))
        return;
    hintRect_ = kNoHint;
    const GridHit hit = hitTest(x, y);
    if (!hit.row || hit.part != GridPart::Name)
        return;
    // Remembered even when the row has no hint text, so further moves over the same name return at
    // the first test.
    hintRect_ = nameRect(*hit.row);
    const std::u16string text = hintTextOf(*hit.row);
    if (text.empty())
        return;
    sendRowHint(*hit.row, text);
    // One timer serves successive hints. The probe is asked at each firing; without one the cursor
    // counts as gone, and the first firing ends the hint.
    if (timers_ && hintTimer_ == 0)
        hintTimer_ = timers_->startTimer(kGridHintTimerMs, true,
                                         [this] { onHintTimer(cursorProbe_ && cursorProbe_()); });
}

void PropertyGrid::onHintTimer(bool cursorInside)
{
    if (cursorInside)
        return;
    hintRect_ = kNoHint;
    stopHintTimer();
}

void PropertyGrid::stopHintTimer()
{
    if (hintTimer_ != 0 && timers_)
        timers_->stopTimer(hintTimer_);
    hintTimer_ = 0;
}

void PropertyGrid::forgetHint() { hintRect_ = kNoHint; }

void PropertyGrid::sendRowHint(const PropertyRow& row, const std::u16string& text)
{
    const PaintRect name = nameRect(row);
    // With the grid at (100, 50) and a row top of 34, the point is x = 100 + 4 = 104 and y = 50 +
    // 34 + 1 + 28 = 113.
    const PaintPoint at{mainWindowOffset_.x + kGridHintOffsetX, mainWindowOffset_.y + name.top + 1 + kGridHintOffsetY};
    (void)broadcastHint(events_.get(), text, at, name.offset(mainWindowOffset_.x, mainWindowOffset_.y));
}

// --- PropertyRowOwner. ---

void PropertyGrid::onRowChanged(PropertyRow& row)
{
    if (binder_)
        binder_->onPropertyChanged(row);
}

HRESULT PropertyGrid::onListRequest(PropertyRow& row, std::uint32_t kind, IComboFiller* filler)
{
    return binder_ ? binder_->onListRequest(row, kind, filler) : S_FALSE;
}

IPropertySet* PropertyGrid::store() { return binder_ ? binder_->store() : nullptr; }

void PropertyGrid::showRowHint(PropertyRow& row, const std::u16string& message)
{
    // A row inside a collapsed parent has an empty name rectangle, which would place the hint at
    // the grid's top, so its message is dropped.
    if (rowTop(row) >= 0)
        sendRowHint(row, message);
}

} // namespace vm
