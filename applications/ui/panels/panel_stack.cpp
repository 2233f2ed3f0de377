/*
 * Arranges a stack of panels in one or more columns, scrolls it, and passes mouse events to the
 * buttons on the panels. PanelStack keeps the panels and, under the same indices, the rectangles
 * of the last layout; hit testing, scrolling and painting read those rectangles, so changes to the
 * panels show up there after the next layout. A layout attaches panels that have no window,
 * measures them, lets StackPacker compute rectangles in up to two passes to settle the scroll bar,
 * and then places them through the host. Mouse handling shares a hot panel index and a hot part,
 * which insertions, moves and removals must adjust. Panels can change the stack from inside a
 * callback, so several loops run over a copy.
 */
#include "applications/ui/panels/panel_stack.h"

#include "applications/ui/scrollable_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

namespace vm {

namespace {

// A panel's measured height is taken as at most this: a damaged panel must
// not overflow the column sums.
constexpr std::int32_t kMaximumPanelHeight = 1 << 24;
// The waste a first candidate start is compared with.
constexpr std::int64_t kNoWaste = 9999999;

// Right and bottom are exclusive, so a point on the border of two touching rectangles belongs to
// just one of them.
bool rectHolds(const PaintRect& rect, std::int32_t x, std::int32_t y)
{
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

bool isZeroIdentity(const GUID& identity)
{
    static constexpr GUID kZero{};
    return std::memcmp(&identity, &kZero, sizeof(GUID)) == 0;
}

bool sameIdentity(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// One packing over a run of items into a given number of columns, with the
// groups it balances packed again by the same rules.
class StackPacker {
public:
    // Keeps references to the metrics and rectangles and a view of the items, so all three must
    // outlive the packer. The rectangle vector needs one entry per item beforehand, because
    // packing writes by index and never resizes it.
    StackPacker(const PanelStackMetrics& metrics, std::int32_t width, std::span<const StackPackItem> items,
                std::vector<PaintRect>& rects, std::int32_t* columnsInUse)
        : metrics_(metrics), width_(width), items_(items), rects_(rects), columnsInUse_(columnsInUse)
    {
    }

    // Places items first up to but not including end below startY and returns the lowest bottom
    // reached. With balance set, the items left in the open group at the end are packed again with
    // other column counts.
    std::int32_t pack(std::int32_t startY, std::size_t first, std::size_t end, std::int32_t columns, bool balance);

private:
    bool fullWidth(const StackPackItem& item, std::int32_t span, std::int32_t columns) const;
    // The start column whose top is lowest or whose waste is least.
    static std::int32_t bestStart(const std::vector<std::int32_t>& heights, std::int32_t span, std::int32_t* bestTop);
    std::int32_t balanceGroup(std::int32_t startY, std::int32_t bottom, std::size_t first, std::size_t end,
                              std::int32_t columns);
    void noteColumnsInUse(const std::vector<std::int32_t>& heights) const;

    const PanelStackMetrics& metrics_;
    std::int32_t width_;
    std::span<const StackPackItem> items_;
    // Each pack overwrites the entries of its range, so the last pack over a range decides where
    // its panels stand.
    std::vector<PaintRect>& rects_;
    std::int32_t* columnsInUse_;
};

// With one column every span reaches the column count, so each panel takes the full-width path and
// they simply follow one another downwards.
bool StackPacker::fullWidth(const StackPackItem& item, std::int32_t span, std::int32_t columns) const
{
    if (item.flags & (kStackFullWidth | kStackFullWidthAlways))
        return true;
    if (item.first && (item.flags & kStackFullWidthWhileFirst))
        return true;
    return span >= columns;
}

// Needs at least one column and a span no larger than the column count, which pack ensures by
// handling full-width items first. Ties keep the leftmost start.
std::int32_t StackPacker::bestStart(const std::vector<std::int32_t>& heights, std::int32_t span, std::int32_t* bestTop)
{
    const std::int32_t columns = static_cast<std::int32_t>(heights.size());
    std::int32_t best = 0;
    std::int32_t top0 = heights[0];
    std::int64_t bestWaste = kNoWaste;
    for (std::int32_t s = 0; s + span <= columns; ++s) {
        const std::int32_t top = *std::max_element(heights.begin() + s, heights.begin() + s + span);
        std::int64_t waste = 0;
        // Waste is the empty space that would be closed in above the panel. Heights 50, 0, 80, 80
        // with span 2 give top 50 and waste 50 at start 0, then 80 and 80 at start 1, which loses,
        // then 80 and 0 at start 2, which wins on waste although its top is higher.
        for (std::int32_t c = s; c < s + span; ++c)
            waste += static_cast<std::int64_t>(top) - heights[c];
        // Either a lower top or less waste makes a later start the best.
        if (top < top0 || waste < bestWaste) {
            best = s;
            top0 = top;
            bestWaste = waste;
        }
    }
    *bestTop = top0;
    return best;
}

std::int32_t StackPacker::pack(std::int32_t startY, std::size_t first, std::size_t end, std::int32_t columns,
                               bool balance)
{
    const std::int32_t n = std::max(columns, 1);
    // The fractional width spreads the remainder over the columns. Both edges are floored from the
    // same multiples, so neighbours meet exactly before the gap is taken off: a width of 1000 in 3
    // columns starts them at 0, 333 and 666.
    const double columnWidth = static_cast<double>(width_) / n;
    std::vector<std::int32_t> heights(static_cast<std::size_t>(n), startY);
    std::size_t groupStart = first;
    std::int32_t groupY = startY;
    std::size_t i = first;
    while (i < end) {
        const StackPackItem& item = items_[i];
        const std::int32_t span = stackPanelSpan(item.flags);
        std::int32_t top = 0;
        PaintRect& rect = rects_[i];
        if (!fullWidth(item, span, n)) {
            const std::int32_t best = bestStart(heights, span, &top);
            rect.left = metrics_.sideMargin + static_cast<std::int32_t>(std::floor(best * columnWidth));
            rect.right = metrics_.sideMargin + static_cast<std::int32_t>(std::floor((best + span) * columnWidth)) -
                         metrics_.horizontalGap;
            rect.top = top + metrics_.verticalGap;
            rect.bottom = rect.top + item.height;
            // Every spanned column is raised to the panel's bottom, including those that ended
            // higher, so later panels cannot slide into the space enclosed above it.
            std::fill(heights.begin() + best, heights.begin() + best + span, rect.bottom);
            // Once all columns end level, nothing above can be improved by balancing, so a new
            // group opens below. Two equal panels side by side in two columns close their group
            // this way.
            if (std::all_of(heights.begin(), heights.end(), [&](std::int32_t h) { return h == heights[0]; })) {
                groupStart = i + 1;
                groupY = rect.bottom;
            }
            ++i;
            continue;
        }
        // A full-width panel must clear the tallest column.
        top = *std::max_element(heights.begin(), heights.end());
        if (i > groupStart) {
            // The open group is balanced before a full-width panel closes it;
            // the panel is then placed below the balanced group.
            groupY = balanceGroup(groupY, top, groupStart, i, n);
            std::fill(heights.begin(), heights.end(), groupY);
            // The index is not advanced, so the same panel is visited again. Moving the group
            // start up to it makes the test above fail next time; otherwise the loop would balance
            // the same group forever.
            groupStart = i;
            continue;
        }
        rect = {metrics_.sideMargin, top + metrics_.verticalGap, metrics_.sideMargin + width_ - metrics_.horizontalGap,
                top + metrics_.verticalGap + item.height};
        std::fill(heights.begin(), heights.end(), rect.bottom);
        groupStart = i + 1;
        groupY = rect.bottom;
        ++i;
    }
    std::int32_t result = *std::max_element(heights.begin(), heights.end());
    // The last group has no full-width panel to close it, so it is balanced here, and only in the
    // outer pack; the trial packs pass false.
    if (balance && groupStart < end) {
        result = balanceGroup(groupY, result, groupStart, end, n);
        std::fill(heights.begin(), heights.end(), result);
    }
    noteColumnsInUse(heights);
    return result;
}

// Tries column counts from the most that fit down to one, for a group already packed in the given
// number of columns with the given bottom. A tie goes to the fewer, wider columns, and the first
// taller result ends the search.
std::int32_t StackPacker::balanceGroup(std::int32_t startY, std::int32_t bottom, std::size_t first, std::size_t end,
                                       std::int32_t columns)
{
    const std::int32_t step = std::max(metrics_.horizontalGap + metrics_.columnWidthLimit, 1);
    // Rounds down, so that a trial does not make columns narrower than the step. With a step of
    // 200, a width of 620 fits 3, and a group of two panels lowers that to 2.
    const std::int32_t fit = width_ > 0 ? width_ / step : 0;
    const std::int32_t count = static_cast<std::int32_t>(end - first);
    const std::int32_t k = std::max(std::min(fit, count), 1);
    std::int32_t best = bottom;
    std::int32_t bestColumns = columns;
    for (std::int32_t c = k; c >= 1; --c) {
        // This count was packed by the caller and its result is the starting best, so it is not
        // tried again.
        if (c == columns)
            continue;
        // Passing false stops the trial from balancing its own tail, which would call back here
        // with the same range. A span that becomes full width in fewer columns can still balance
        // the items before it, but that run is strictly shorter, so the recursion ends.
        const std::int32_t result = pack(startY, first, end, c, false);
        // Take panels of 100, 40 and 50 without gaps, packed in 2 columns with bottom 100. If 3
        // columns fit, they also give 100 and win the tie; 2 is skipped; 1 gives 190, so the group
        // is packed again in 3.
        if (result <= best) {
            best = result;
            bestColumns = c;
            continue;
        }
        // Taller: the previous count wins and places the group again.
        best = pack(startY, first, end, bestColumns, false);
        break;
    }
    return best;
}

// Takes the highest column index with a nonzero height, at least 1, and only ever raises the
// caller's value. Trial packs report here too, so the value can come from a column count that was
// not kept.
void StackPacker::noteColumnsInUse(const std::vector<std::int32_t>& heights) const
{
    if (!columnsInUse_)
        return;
    std::int32_t last = 0;
    for (std::size_t c = 0; c < heights.size(); ++c)
        if (heights[c] != 0)
            last = static_cast<std::int32_t>(c);
    *columnsInUse_ = std::max(*columnsInUse_, std::max(last, 1));
}

} // namespace

// Span bits that match none of the three cases count as a single column.
std::int32_t stackPanelSpan(std::uint32_t flags)
{
    switch (flags & kStackSpanMask) {
    case kStackSpanTwo:
        return 2;
    case kStackSpanThree:
        return 3;
    case kStackSpanFour:
        return 4;
    default:
        return 1;
    }
}

// Rounds up, so columns do not exceed the step unless there are too few panels to fill them. With
// a step of 200, a width of 620 gives (620 + 199) / 200 = 4 columns, lowered to 3 for three
// panels. A width of zero or less gives one.
std::int32_t stackColumnCount(const PanelStackMetrics& metrics, std::int32_t width, std::int32_t panelCount)
{
    const std::int64_t step = std::max<std::int64_t>(
        static_cast<std::int64_t>(metrics.sideMargin) + metrics.columnWidthLimit, 1);
    const std::int64_t columns = width > 0 ? (width + step - 1) / step : 1;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(columns, 1, std::max(panelCount, 1)));
}

std::int32_t packStackPanels(const PanelStackMetrics& metrics, std::int32_t startY, std::int32_t width,
                             std::span<const StackPackItem> items, std::int32_t columns, bool balance,
                             std::vector<PaintRect>& rects, std::int32_t* columnsInUse)
{
    // Sized before packing because the packer writes by index; this also drops whatever an earlier
    // pass left behind.
    rects.assign(items.size(), PaintRect{});
    if (items.empty())
        return startY;
    StackPacker packer(metrics, width, items, rects, columnsInUse);
    return packer.pack(startY, 0, items.size(), columns, balance);
}

// Compares addresses, so two tables with equal contents are still different; a null panel or table
// gives false.
bool builtOnSameRowTable(IStackPanel* panel, const SettingsRowTable* table)
{
    return panel && table && panel->getRowTable() == table;
}

// --- The host's defaults ----------------------------------------------------

HRESULT PanelStackHost::attachPanel(IStackPanel& panel, const PaintRect& rect, std::uint32_t controlId)
{
    return panel.create(nullptr, rect, controlId, 0);
}

// The result is dropped on purpose: a failing close does not stop the removal, as the panel has
// already left the stack's array.
void PanelStackHost::closePanel(IStackPanel& panel) { (void)panel.close(); }

void PanelStackHost::placePanel(IStackPanel& panel, const PaintRect& rect) { (void)panel.setRect(rect); }

// The origin links panel coordinates to the stack's: partAtPoint subtracts it and invalidatePart
// adds it. A host whose panels have their own coordinates must override this, or hits and repaints
// land in the wrong place.
PaintPoint PanelStackHost::panelOrigin(IStackPanel& panel) const
{
    (void)panel;
    return {};
}

// --- The stack ----------------------------------------------------------------

PanelStack::PanelStack(PanelStackHost& host, ScrollableView& scrolling, ITimerHost& timers)
    : host_(host), scrolling_(scrolling), timers_(timers)
{
    scrolling_.setWheelFactor(kStackWheelFactor);
}

// The timer callback captures this, so it must not outlive the stack. Panels are not closed here;
// that happens in onWindowDestroyed or clearPanelStack.
PanelStack::~PanelStack() { stopHoverTimer(); }

// Adds without laying out, so the caller has to run layoutPanelStack before the panel gets a real
// place. Adding the same panel twice is not checked.
HRESULT PanelStack::addPanel(IStackPanel* panel, bool atFront)
{
    if (!panel)
        return E_INVALIDARG;
    if (atFront) {
        panels_.insert(panels_.begin(), Holder<IStackPanel>(panel));
        // A placeholder keeps the rectangles index for index with the panels, but only if they
        // matched before the insertion; otherwise they stay as they are until the next layout
        // rebuilds them.
        if (rects_.size() + 1 == panels_.size())
            rects_.insert(rects_.begin(), PaintRect{});
        if (hotPanel_ >= 0)
            ++hotPanel_;
    } else {
        panels_.emplace_back(panel);
        if (rects_.size() + 1 == panels_.size())
            rects_.emplace_back();
    }
    return S_OK;
}

HRESULT PanelStack::createAndAddSettingsPanel(const AppServices& services, const char16_t* name, std::uint32_t nameId,
                                              std::uint32_t flags, const SettingsRowTable* table, IPropertySet* store,
                                              IPanelListener* listener, const GUID& identity, bool atFront,
                                              IStackPanel** out)
{
    Holder<IStackPanel> panel;
    VM_RETURN_IF_FAILED(
        createSettingsPanelItem(panel.put(), services, name, nameId, flags, table, store, listener, identity));
    VM_RETURN_IF_FAILED(addPanel(panel.get(), atFront));
    // Written only on success. The pointer comes straight from the local holder, and no reference
    // is added here for the caller.
    if (out)
        *out = panel.get();
    return S_OK;
}

// Returns null for any index out of range, including the -1 that means no hot panel, so the mouse
// code can pass its index without checking it first.
IStackPanel* PanelStack::getPanelAt(std::int32_t index) const
{
    return index >= 0 && index < panelCount() ? panels_[static_cast<std::size_t>(index)].get() : nullptr;
}

std::int32_t PanelStack::indexOfPanel(const IStackPanel* panel) const
{
    for (std::size_t i = 0; i < panels_.size(); ++i)
        if (panels_[i].get() == panel)
            return static_cast<std::int32_t>(i);
    return -1;
}

// Returns the first match. The callers here treat -1 as no id and filter it out beforehand,
// because a panel whose unsigned id is 0xFFFFFFFF would compare equal to it.
std::int32_t PanelStack::findPanelById(std::int32_t typeId) const
{
    for (std::size_t i = 0; i < panels_.size(); ++i)
        if (static_cast<std::int32_t>(panels_[i]->getNameId()) == typeId)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t PanelStack::findPanelByName(const char16_t* name) const
{
    if (!name || !*name)
        return -1;
    // The comparison is exact, including case, and the first match wins.
    const std::u16string_view wanted(name);
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        const char16_t* text = panels_[i]->getNameText();
        // A panel without a name never matches.
        if (text && *text && wanted == text)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t PanelStack::findPanelByIdentity(const GUID& identity) const
{
    for (std::size_t i = 0; i < panels_.size(); ++i)
        if (sameIdentity(panels_[i]->getTypeId(), identity))
            return static_cast<std::int32_t>(i);
    return -1;
}

// The first key that is filled in decides alone: if an identity is given and not found, the result
// is -1 even when the id or name would match.
std::int32_t PanelStack::findPanel(const StackPanelKey& key) const
{
    if (!isZeroIdentity(key.identity))
        return findPanelByIdentity(key.identity);
    if (key.typeId != -1)
        return findPanelById(key.typeId);
    return findPanelByName(key.name);
}

HRESULT PanelStack::bringPanelToFront(std::int32_t index)
{
    if (index < 0 || index >= panelCount())
        return E_INVALIDARG;
    const auto at = panels_.begin() + index;
    // The panels in front of it each move back one place and keep their order: A, B, C with index
    // 2 becomes C, A, B.
    std::rotate(panels_.begin(), at, at + 1);
    if (rects_.size() == panels_.size())
        std::rotate(rects_.begin(), rects_.begin() + index, rects_.begin() + index + 1);
    // The hot panel's index follows its panel.
    if (hotPanel_ == index)
        hotPanel_ = 0;
    else if (hotPanel_ >= 0 && hotPanel_ < index)
        ++hotPanel_;
    layoutPanelStack();
    host_.invalidateAll(true);
    return S_OK;
}

HRESULT PanelStack::bringPanelToFrontByIdentity(const GUID& identity)
{
    const std::int32_t index = findPanelByIdentity(identity);
    return index < 0 ? E_FAIL : bringPanelToFront(index);
}

HRESULT PanelStack::bringPanelToFrontById(std::int32_t typeId)
{
    const std::int32_t index = typeId == -1 ? -1 : findPanelById(typeId);
    return index < 0 ? E_FAIL : bringPanelToFront(index);
}

HRESULT PanelStack::bringPanelToFrontByName(const char16_t* name)
{
    const std::int32_t index = findPanelByName(name);
    return index < 0 ? E_FAIL : bringPanelToFront(index);
}

// Needs a valid index and does not lay out again. The local holder keeps the panel alive until its
// close has returned, even if the array held the last reference.
void PanelStack::takeOut(std::int32_t index)
{
    Holder<IStackPanel> panel = std::move(panels_[static_cast<std::size_t>(index)]);
    panels_.erase(panels_.begin() + index);
    // The panel is already erased, so one extra rectangle means the two arrays matched before the
    // removal.
    if (rects_.size() == panels_.size() + 1)
        rects_.erase(rects_.begin() + index);
    // Indices after the removed panel move down with it, so that the hot
    // panel keeps receiving its own events.
    if (hotPanel_ == index) {
        hotPanel_ = -1;
        hotPart_ = -1;
    } else if (hotPanel_ > index) {
        --hotPanel_;
    }
    // Out of the array first: a panel reacting to its close finds the stack
    // consistent and cannot be closed twice.
    host_.closePanel(*panel.get());
}

// A negative index means a lookup found nothing and gives E_FAIL; one past the end is a caller's
// error and gives E_INVALIDARG. The remaining panels keep their places until the next layout.
HRESULT PanelStack::removePanelAt(std::int32_t index)
{
    if (index < 0)
        return E_FAIL;
    if (index >= panelCount())
        return E_INVALIDARG;
    takeOut(index);
    return S_OK;
}

HRESULT PanelStack::removePanel(IStackPanel* panel)
{
    const std::int32_t index = panel ? indexOfPanel(panel) : -1;
    return index < 0 ? E_FAIL : removePanelAt(index);
}

HRESULT PanelStack::removePanelByIdentity(const GUID& identity)
{
    const std::int32_t index = findPanelByIdentity(identity);
    return index < 0 ? E_FAIL : removePanelAt(index);
}

HRESULT PanelStack::removePanelById(std::int32_t typeId)
{
    const std::int32_t index = typeId == -1 ? -1 : findPanelById(typeId);
    return index < 0 ? E_FAIL : removePanelAt(index);
}

HRESULT PanelStack::removePanelByName(const char16_t* name)
{
    const std::int32_t index = findPanelByName(name);
    return index < 0 ? E_FAIL : removePanelAt(index);
}

void PanelStack::clearPanelStack()
{
    hotPanel_ = -1;
    hotPart_ = -1;
    // The count is read again on every turn, since a panel may add or remove others while it
    // closes. Taking from the back leaves the other indices unchanged.
    while (!panels_.empty())
        takeOut(panelCount() - 1);
}

// --- Layout ---------------------------------------------------------------------

void PanelStack::layoutPanelStack()
{
    // A panel that asks for a layout while being attached or placed ends up here again. The nested
    // request is dropped, not queued.
    if (layoutInProgress_ || !host_.hasWindow())
        return;
    layoutInProgress_ = true;
    runLayout();
    layoutInProgress_ = false;
}

bool PanelStack::attachPanels(std::span<const Holder<IStackPanel>> panels, const PaintRect& client)
{
    // New panels start just beyond the client's right edge with no height, so they exist for
    // measuring before their real place is known.
    const PaintRect parked{client.right, 0, client.right + 1000, 0};
    for (std::size_t i = 0; i < panels.size(); ++i) {
        IStackPanel& panel = *panels[i].get();
        if (panel.hasWindow())
            continue;
        // The first failure abandons the layout. Panels attached before it keep their windows, and
        // hasWindow makes the next layout skip them.
        if (FAILED(host_.attachPanel(panel, parked, kStackFirstControlId + static_cast<std::uint32_t>(i))))
            return false;
    }
    return true;
}

std::int32_t PanelStack::packPass(std::span<const StackPackItem> items, const PaintRect& client, bool bar,
                                  std::vector<PaintRect>& rects)
{
    // One extra gap is added because every rectangle gives one up at its right edge. With client
    // 800, margin 8 and gap 6 the width is 790, and a full-width panel runs from 8 to 8 + 790 - 6
    // = 792, leaving the same margin on the right.
    const std::int32_t width = client.width() + metrics_.horizontalGap - 2 * metrics_.sideMargin -
                               (bar ? kStackScrollBarWidth : 0);
    const std::int32_t columns = stackColumnCount(metrics_, width, static_cast<std::int32_t>(items.size()));
    // The packer puts a gap above every panel, so one is taken off here to let the first panel
    // start exactly at the top margin, shifted up by the scroll position.
    const std::int32_t startY = metrics_.topMargin - scrolling_.y() - metrics_.verticalGap;
    return packStackPanels(metrics_, startY, width, items, columns, true, rects, &columnsInUse_);
}

void PanelStack::runLayout()
{
    if (panels_.empty()) {
        scrolling_.setY(0);
        scrolling_.setMaximumY(0);
        columnsInUse_ = 0;
        rects_.clear();
        host_.invalidateAll(true);
        return;
    }
    const PaintRect client = host_.clientRect();
    // In a client too narrow for its margins the panels stay where the previous layout put them.
    if (client.width() + metrics_.horizontalGap - 2 * metrics_.sideMargin < 0)
        return;
    // The panels as they are now: a panel reacting to its attach or its new
    // place may change the stack under the loops below.
    const std::vector<Holder<IStackPanel>> panels = panels_;
    if (!attachPanels(panels, client))
        return;
    std::vector<StackPackItem> items(panels.size());
    for (std::size_t i = 0; i < panels.size(); ++i) {
        PaintSize size;
        // A panel that cannot be measured still takes a slot with the default size, so items and
        // panels keep the same indices.
        if (FAILED(panels[i]->getSize(&size)))
            size = {};
        items[i] = {panels[i]->getFlags(), std::clamp(size.height, 0, kMaximumPanelHeight), i == 0};
    }
    std::vector<PaintRect> rects;
    bool bar = scrolling_.maximumY() > 0;
    // The bar narrows the panels and can change their height, so the first pass assumes the bar of
    // the last layout and a second follows if that proves wrong. Two passes are the limit: content
    // that fits only without the bar could otherwise switch back and forth forever.
    for (int pass = 0; pass < 2; ++pass) {
        const std::int32_t bottom = packPass(items, client, bar, rects);
        // Adding the scroll position back turns the shifted bottom into a content height.
        // Unscrolled, a bottom of 900 with margin 8 in a client from 0 to 700 leaves 208 to
        // scroll.
        const std::int64_t range = static_cast<std::int64_t>(bottom) + metrics_.topMargin + client.top +
                                   scrolling_.y() - client.bottom;
        const std::int32_t held = static_cast<std::int32_t>(std::clamp<std::int64_t>(range, 0, INT32_MAX));
        if (bar) {
            if (range > 0) {
                scrolling_.setMaximumY(held);
                scrolling_.setY(clampScrollPosition(scrolling_.y(), held));
                break;
            }
            scrolling_.setY(0);
            scrolling_.setMaximumY(0);
            bar = false;
        } else {
            if (range < 1) {
                scrolling_.setY(0);
                scrolling_.setMaximumY(0);
                break;
            }
            scrolling_.setMaximumY(held);
            bar = true;
        }
    }
    for (std::size_t i = 0; i < panels.size(); ++i)
        host_.placePanel(*panels[i].get(), rects[i]);
    // Placing may have changed the stack, so rectangles are matched by panel pointer, not by
    // index. A panel added meanwhile keeps a placeholder until the next layout.
    rects_.assign(panels_.size(), PaintRect{});
    for (std::size_t i = 0; i < panels_.size(); ++i)
        for (std::size_t j = 0; j < panels.size(); ++j)
            if (panels[j].get() == panels_[i].get())
                rects_[i] = rects[j];
    host_.invalidateAll(true);
}

// Measures the panels as a single column: the widest width without side margins, and the heights
// with gaps and both vertical margins. Heights 100 and 50 with margin 8 and gap 4 give 16 + 100 +
// 4 + 50 = 170.
PaintSize PanelStack::measurePanelStack() const
{
    PaintSize total{0, 2 * metrics_.topMargin};
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        PaintSize size;
        if (FAILED(panels_[i]->getSize(&size)))
            continue;
        total.width = std::max(total.width, size.width);
        total.height += std::clamp(size.height, 0, kMaximumPanelHeight) + (i > 0 ? metrics_.verticalGap : 0);
    }
    return total;
}

// Checked against the rectangles, not the panels, as the two can differ in number before a layout
// has run.
PaintRect PanelStack::panelRect(std::int32_t index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < rects_.size() ? rects_[static_cast<std::size_t>(index)]
                                                                         : PaintRect{};
}

HRESULT PanelStack::scrollToPanel(std::int32_t index)
{
    if (index < 0 || index >= panelCount())
        return E_INVALIDARG;
    // Rectangles are relative to the scrolled client, so the current position is added back. At
    // position 200, a panel with top 350 and margin 8 gives 542, which is then limited to the
    // scroll range.
    const std::int64_t target = static_cast<std::int64_t>(scrolling_.y()) + panelRect(index).top - metrics_.topMargin;
    scrolling_.setY(clampScrollPosition(target, scrolling_.maximumY()));
    layoutPanelStack();
    return S_OK;
}

HRESULT PanelStack::scrollToPanelByIdentity(const GUID& identity)
{
    const std::int32_t index = findPanelByIdentity(identity);
    return index < 0 ? E_FAIL : scrollToPanel(index);
}

// --- The window's events --------------------------------------------------------

void PanelStack::onWindowCreated()
{
    hotPanel_ = -1;
    hotPart_ = -1;
    pressed_ = false;
    columnsInUse_ = 0;
    stopHoverTimer();
    layoutPanelStack();
}

void PanelStack::onWindowDestroyed()
{
    // Stopped before the panels go, so no tick can reach a stack that is being emptied.
    stopHoverTimer();
    pressed_ = false;
    clearPanelStack();
}

void PanelStack::onAppEvent(std::uint32_t code, void* data)
{
    // The copy keeps every panel alive and the loop valid if a panel changes the stack while
    // handling the event. Redraw requests are gathered into one repaint.
    const std::vector<Holder<IStackPanel>> panels = panels_;
    bool repaint = false;
    for (const Holder<IStackPanel>& panel : panels) {
        bool redraw = false;
        (void)panel->onAppEvent(code, data, &redraw);
        repaint = repaint || redraw;
    }
    if (repaint)
        host_.invalidateAll(false);
}

std::int32_t PanelStack::panelAtPoint(std::int32_t x, std::int32_t y) const
{
    // The stack's own placement: a panel with a window of its own knows its
    // rectangle in that window's coordinates only.
    for (std::int32_t i = 0; i < panelCount(); ++i)
        if (rectHolds(panelRect(i), x, y))
            return i;
    return -1;
}

std::int32_t PanelStack::partAtPoint(std::int32_t index, std::int32_t x, std::int32_t y) const
{
    IStackPanel* panel = getPanelAt(index);
    if (!panel)
        return -1;
    const PaintPoint origin = host_.panelOrigin(*panel);
    return panel->hitTestButton(x - origin.x, y - origin.y);
}

// A negative part means no button and is ignored, so callers can pass a hit-test result directly.
// The last argument tells the panel whether it is the front one.
void PanelStack::partEvent(std::int32_t index, std::int32_t event, std::int32_t part)
{
    IStackPanel* panel = getPanelAt(index);
    if (panel && part >= 0)
        (void)panel->buttonAction(event, part, index == 0 ? 1 : 0);
}

void PanelStack::invalidatePart(std::int32_t index, std::int32_t part)
{
    IStackPanel* panel = getPanelAt(index);
    PaintRect rect;
    if (!panel || part < 0 || !panel->getButtonRect(part, &rect))
        return;
    const PaintPoint origin = host_.panelOrigin(*panel);
    host_.invalidate({rect.left + origin.x, rect.top + origin.y, rect.right + origin.x, rect.bottom + origin.y}, false);
}

void PanelStack::leftButtonDown(std::int32_t x, std::int32_t y)
{
    // While this is set the hover timer leaves the hot state alone, so a pressed button keeps its
    // state when the cursor leaves the window.
    pressed_ = true;
    pressX_ = x;
    pressY_ = y;
    hotPanel_ = panelAtPoint(x, y);
    if (hotPanel_ < 0) {
        hotPart_ = -1;
        return;
    }
    hotPart_ = partAtPoint(hotPanel_, x, y);
    partEvent(hotPanel_, kPanelActionPress, hotPart_);
    invalidatePart(hotPanel_, hotPart_);
}

void PanelStack::mouseMove(std::int32_t x, std::int32_t y, bool leftButton)
{
    IStackPanel* hot = getPanelAt(hotPanel_);
    // During a drag the hot panel and part stay those of the press. Sliding off the button clears
    // it and sliding back presses it again; a press that began on no button does nothing.
    if (leftButton) {
        if (!hot || hotPart_ < 0)
            return;
        const std::int32_t part = partAtPoint(hotPanel_, x, y);
        const bool shownPressed = hot->isButtonPressed(hotPart_);
        if (part != hotPart_ && shownPressed) {
            partEvent(hotPanel_, kPanelActionClear, hotPart_);
            invalidatePart(hotPanel_, hotPart_);
        } else if (part == hotPart_ && !shownPressed) {
            partEvent(hotPanel_, kPanelActionPressHot, hotPart_);
            invalidatePart(hotPanel_, hotPart_);
        }
        return;
    }
    // Resetting the part when the pointer leaves the panel matters below, where only part numbers
    // are compared: the same button number on another panel must count as a change.
    if (hot && hotPart_ >= 0 && panelAtPoint(x, y) != hotPanel_) {
        partEvent(hotPanel_, kPanelActionClear, hotPart_);
        invalidatePart(hotPanel_, hotPart_);
        hotPart_ = -1;
    }
    const std::int32_t under = panelAtPoint(x, y);
    if (under >= 0) {
        const std::int32_t part = partAtPoint(under, x, y);
        if (part != hotPart_) {
            if (getPanelAt(hotPanel_) && hotPart_ >= 0) {
                partEvent(hotPanel_, kPanelActionClear, hotPart_);
                invalidatePart(hotPanel_, hotPart_);
            }
            partEvent(under, kPanelActionHover, part);
            hotPart_ = part;
            startHoverTimer();
            invalidatePart(under, part);
        }
    }
    // Updated last, because the clearing calls above still need the index of the panel being left.
    hotPanel_ = under;
}

void PanelStack::leftButtonUp(std::int32_t x, std::int32_t y)
{
    (void)x, (void)y;
    IStackPanel* hot = getPanelAt(hotPanel_);
    // The release point is not needed: mouseMove has already cleared the pressed look if the
    // pointer slid off, so a button still shown as pressed means a click.
    if (hot && hotPart_ >= 0 && hot->isButtonPressed(hotPart_)) {
        // The click may close the panel through its owner; keep it alive and
        // remove it by pointer, so that it leaves (and is closed) once.
        const Holder<IStackPanel> keep(hot);
        // Copied because the click can remove the panel, and takeOut then resets hotPart_ before
        // the close test below.
        const std::int32_t part = hotPart_;
        partEvent(hotPanel_, kPanelActionClick, part);
        if (part == kPanelButtonClose)
            (void)removePanel(keep.get());
        layoutPanelStack();
        host_.invalidateAll(true);
    }
    pressed_ = false;
    hotPanel_ = -1;
}

void PanelStack::startHoverTimer()
{
    // One repeating timer serves all panels; a nonzero id means that it is already running.
    if (hoverTimer_ != 0)
        return;
    hoverTimer_ = timers_.startTimer(kStackHoverPeriodMs, true, [this] { onHoverTimer(); });
}

void PanelStack::stopHoverTimer()
{
    if (hoverTimer_ == 0)
        return;
    timers_.stopTimer(hoverTimer_);
    hoverTimer_ = 0;
}

// Notices that the cursor has left the window, which mouseMove cannot report. It then clears the
// hot button and stops its own timer; the next hover change starts it again.
void PanelStack::onHoverTimer()
{
    if (pressed_ || host_.cursorInside())
        return;
    if (getPanelAt(hotPanel_)) {
        partEvent(hotPanel_, kPanelActionClear, hotPart_);
        invalidatePart(hotPanel_, hotPart_);
    } else if (hotPanel_ >= 0) {
        host_.invalidateAll(false);
    }
    hotPanel_ = -1;
    hotPart_ = -1;
    pressed_ = false;
    stopHoverTimer();
}

void PanelStack::paint(IPaintContext& paint)
{
    PaintRect client = host_.clientRect();
    if (scrolling_.maximumY() > 0)
        client.right -= kStackScrollBarWidth;
    paint.fillRect(client, kStackBackground);
    for (std::int32_t i = 0; i < panelCount(); ++i) {
        IStackPanel* panel = getPanelAt(i);
        (void)panel->draw(paint, i == 0);
        const PaintRect rect = panelRect(i);
        // Repaints the gap below each panel after the panel has drawn, covering anything it drew
        // past its bottom edge.
        paint.fillRect({rect.left, rect.bottom, rect.right, rect.bottom + metrics_.verticalGap}, kStackBackground);
    }
}

} // namespace vm
