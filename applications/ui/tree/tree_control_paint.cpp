/*
 * Paints the tree from top to bottom: `paint` fills the backgrounds, sets up one TreePaintContext,
 * lets PaintWalk recurse from the root through the expanded items, then draws the scroll bar. The
 * context carries the walk's state. Its y and rowIndex run on through all rows, while x and the
 * connector fields belong to one nesting level, so an expanded item works on a copy and hands back
 * only y and rowIndex. Content above the window is counted without being drawn; the clip bottom or
 * a failed refresh sends false up through the levels.
 */
#include "applications/ui/tree/tree_control.h"

#include "applications/ui/tree/tree_control_rows.h"

#include <mutex>

namespace vm {

using namespace tree_rows;

// ---------------------------------------------------------------------------
// Painting.

struct TreeControl::PaintWalk {
    TreeControl& control;
    IPaintContext& paint;
    // Null when the owner set no marker: no row is then marked, and beginItem and endItem are not
    // called.
    ITreeLineMarker* marker = nullptr;
    std::int32_t clientLeft = 0;
    std::int32_t windowTop = 0;
    // A failing refresh ends the walk.
    bool failed = false;

    // False when painting is over: the clip bottom was passed or the walk
    // failed.
    bool item(TreePaintContext& context, ITreeItem* item, bool header)
    {
        // getHeight includes the header row, so an item walked without its header counts one row
        // less: 60 becomes 45.
        const std::int32_t height = item->getHeight() - (header ? 0 : kRow);
        // A subtree that ends at or above the clip top is stepped over without a refresh. Scrolled
        // by 100, the first row lies at -70; an item 60 high there ends at -10 and is skipped.
        // rowIndex must still grow by its rows, or the hover and press state in row() would land
        // on the wrong row.
        if (context.y + height <= context.clipTop) {
            context.rowIndex += rowsOf(height);
            context.y += height;
            context.connectorY = context.y;
            return true;
        }
        // Refreshed before the flags, line count and child count are read, so that the walk uses
        // the item's state after the refresh.
        if (FAILED(item->refresh())) {
            failed = true;
            return false;
        }
        const TreeSelectedLines* entry = control.selectedEntry(item);
        if (marker)
            marker->beginItem(item);
        const std::uint32_t flags = item->getFlags();
        const bool expanded = (flags & kTreeItemExpanded) != 0;
        if (header) {
            // A header scrolled out above the window is not drawn, but its row and height still
            // count below.
            if (context.y + kRow > windowTop)
                row(context, item, -1, holds(entry, -1), item->isExpandable(), expanded);
            context.rowIndex += 1;
            context.y += kRow;
        }
        bool going = true;
        if (expanded) {
            // The outer connectorY stays where this item's header left it, so the line to the next
            // sibling starts under this box and runs down past all the rows nested here.
            TreePaintContext inner = context;
            inner.x = context.x + (header ? kTreeLevelIndent : 0);
            inner.connectorX = inner.x + 4;
            // Below a header the line starts at the header's bottom edge. Without one there is
            // nothing to hang from, so the first row draws no line upwards.
            inner.connectorY = header ? context.y : TreePaintContext::kNoConnector;
            const bool childrenFirst = (flags & kTreeItemChildrenFirst) != 0;
            if (childrenFirst)
                going = children(inner, item);
            if (going)
                going = lines(inner, item, entry);
            if (going && !childrenFirst)
                going = children(inner, item);
            context.y = inner.y;
            context.rowIndex = inner.rowIndex;
        }
        // Reached on every path after beginItem, also when the walk stops inside this item, so the
        // two calls stay paired.
        if (marker)
            marker->endItem(item);
        return going && !failed;
    }

    bool lines(TreePaintContext& context, ITreeItem* item, const TreeSelectedLines* entry)
    {
        const std::int32_t count = item->getLineCount();
        if (count <= 0)
            return true;
        const PaintRect visible{context.x, context.clipTop, context.right, context.clipBottom};
        (void)item->prepareLines(context.y, &visible);
        std::int32_t line = 0;
        // Skips only lines hidden completely: with y at -40 and the clip top at 0, 40 / 15 gives 2
        // lines, and painting starts at -10 with a row that is partly visible.
        if (context.y < context.clipTop) {
            line = std::min(count, (context.clipTop - context.y) / kRow);
            context.y += line * kRow;
            context.rowIndex += line;
        }
        for (; line < count; ++line) {
            if (context.y >= context.clipBottom) {
                stub(context);
                return false;
            }
            row(context, item, line, holds(entry, line), false, false);
            context.y += kRow;
            context.rowIndex += 1;
        }
        return true;
    }

    bool children(TreePaintContext& context, ITreeItem* item)
    {
        const std::int32_t count = item->getChildCount();
        for (std::int32_t i = 0; i < count; ++i) {
            if (context.y >= context.clipBottom) {
                stub(context);
                return false;
            }
            Holder<ITreeItem> child;
            // A child that can't be had ends this list only; true lets the walk go on after it.
            if (FAILED(item->getChild(static_cast<std::uint32_t>(i), child.put())) || !child)
                return true;
            // The bottom was reached inside the child. If siblings follow, this level's line must
            // also run on to the bottom edge; each level does this for itself as the calls return.
            if (!this->item(context, child.get(), true)) {
                if (!failed && i + 1 < count)
                    stub(context);
                return false;
            }
        }
        return true;
    }

    static bool holds(const TreeSelectedLines* entry, std::int32_t line)
    {
        // The binary search relies on the lines being in ascending order, with the header's -1
        // first.
        return entry && std::binary_search(entry->lines.begin(), entry->lines.end(), line);
    }

    // The connector runs on below the clip: more rows follow.
    void stub(const TreePaintContext& context)
    {
        if (context.connectorY < TreePaintContext::kNoConnector)
            paint.drawDottedLine({context.connectorX, context.connectorY}, {context.connectorX, context.clipBottom},
                                 rgb(kTreeConnectorColour));
    }

    void row(TreePaintContext& context, ITreeItem* item, std::int32_t line, bool listed, bool box, bool expanded)
    {
        // These context fields are set before any drawing because connector() reads them and the
        // item receives the context in drawName and drawValue.
        const bool current = context.rowIndex == control.row_;
        context.pressedPart = current ? control.pressedPart_ : kPartNone;
        context.hotPart = current ? control.hotPart_ : kPartNone;
        context.marked = marker && item->isLineMarked(line, marker);
        context.selected = listed || item->isLineSelected(line);
        const std::int32_t x = context.x;
        const std::int32_t y = context.y;
        const std::int32_t textX = x + kTreeTextOffset;
        paint.beginRow({y, x, line, context.selected, context.marked,
                        box ? (expanded ? RowExpander::Expanded : RowExpander::Collapsed) : RowExpander::None});
        // The bands are filled before the connector and the texts, which would otherwise be
        // covered. The selection band comes second and hides the marked band left of the divider.
        if (context.marked)
            paint.fillRect({textX, y, textX + context.divider - 1, y + kSelectedBandHeight}, rgb(kTreeMarkedBand));
        if (context.selected) {
            paint.fillRect({clientLeft, y, context.divider, y + kSelectedBandHeight}, rgb(kTreeSelectedBand));
            paint.fillRect({clientLeft + 1, y + 1, clientLeft + 5, y + 13}, rgb(kTreeSelectedBar));
        }
        connector(context, box, expanded);
        const bool hotText = context.hotPart == kPartItemText;
        const std::uint32_t text = context.selected ? (hotText ? kTreeSelectedHotTextColour : kTreeSelectedTextColour)
                                                    : (hotText ? kTreeHotTextColour : kTreeTextColour);
        paint.setTextColour(rgb(text));
        paint.beginColumn(PaintColumn::Name);
        item->drawName(textX, y, &context, 1, line);
        // The hot and selected colours apply to the name only; the value starts from the plain
        // text colour.
        paint.setTextColour(rgb(kTreeTextColour));
        paint.beginColumn(PaintColumn::Value);
        item->drawValue(context.divider + kTreeValueOffset, y, &context, 1, line);
        paint.endRow();
    }

    void connector(TreePaintContext& context, bool box, bool expanded)
    {
        const std::int32_t x = context.x;
        const std::int32_t y = context.y;
        const std::uint32_t dots = rgb(kTreeConnectorColour);
        const bool above = context.connectorY < TreePaintContext::kNoConnector;
        // Without a box the line bends at the row's middle, y + 7, and the next row's line
        // continues from y + 8.
        if (!box) {
            if (above)
                paint.drawDottedLine({context.connectorX, context.connectorY}, {x + 4, y + 7}, dots);
            paint.drawDottedLine({x + 4, y + 7}, {x + 13, y + 7}, dots);
            context.connectorY = y + 8;
            return;
        }
        // The box covers y + 3 to y + 12, so the line stops at its top, the dots resume to its
        // right at x + 10, and the next line starts below it at y + 13.
        if (above)
            paint.drawDottedLine({context.connectorX, context.connectorY}, {x + 4, y + 3}, dots);
        paint.drawDottedLine({x + 10, y + 7}, {x + 13, y + 7}, dots);
        context.connectorY = y + 13;
        const bool pressed = context.pressedPart == kPartExpander;
        const bool hot = context.hotPart == kPartExpander;
        const std::uint32_t outline = pressed ? kTreeBoxPressedColour : (hot ? kTreeBoxHotColour : kTreeBoxColour);
        const std::uint32_t sign = rgb(hot ? kTreeBoxSignHotColour : kTreeBoxSignColour);
        paint.frameRect({x, y + 3, x + 9, y + 12}, rgb(outline));
        paint.drawLine({x + 2, y + 7}, {x + 7, y + 7}, sign);
        // The upright stroke turns the minus of an expanded item into the plus of a collapsed one.
        if (!expanded)
            paint.drawLine({x + 4, y + 5}, {x + 4, y + 10}, sign);
    }
};

void TreeControl::paint(IPaintContext& paint)
{
    std::lock_guard<CriticalSection> guard(lock_);
    // Must come first: it settles the scroll position and whether there is a bar, on which y() and
    // drawableRight() depend.
    layout();
    const ScrollRect client = treeHost_.clientRect();
    const std::int32_t right = drawableRight();
    const std::int32_t barLeft = right + kTreeRightMargin;
    const bool dividerHot = hotPart_ == kPartDivider || pressedPart_ == kPartDivider;
    // The fills adjoin without overlapping: with the divider at 160, names take 0 to 160, the
    // divider 160 to 162, and values 162 to the right edge.
    paint.fillRect({client.left, client.top, divider_, client.bottom}, rgb(kTreeNameBackground));
    paint.fillRect({divider_, client.top, divider_ + kTreeDividerWidth, client.bottom},
                   rgb(dividerHot ? kTreeDividerHotColour : kTreeDividerColour));
    paint.fillRect({divider_ + kTreeDividerWidth, client.top, right, client.bottom}, rgb(kTreeValueBackground));
    paint.fillRect({right, client.top, barLeft, client.bottom}, rgb(kTreeMarginBackground));
    if (root_) {
        paint.setTextColour(rgb(kTreeTextColour));
        TreePaintContext context;
        context.paint = &paint;
        context.x = client.left + kTreeRootIndent;
        context.clipTop = client.top;
        context.right = right;
        context.clipBottom = client.bottom;
        context.divider = divider_;
        context.control = this;
        context.y = client.top + kTreeFirstRowY - y();
        context.connectorX = client.left + kTreeRootIndent + 4;
        // A shown root gets a line from the window's top edge down to its box.
        context.connectorY = client.top;
        PaintWalk walk{*this, paint, marker_.get(), client.left, client.top};
        // Keeps the items' own drawing out of the right margin and the bar strip.
        paint.pushClip({client.left, client.top, right, client.bottom});
        // The result is not needed: whether the walk finished, reached the bottom or failed, the
        // clip is popped and the bar painted.
        walk.item(context, root_.get(), showRoot_);
        paint.popClip();
    }
    ScrollBarFill fills[4];
    const int count = barFills(fills);
    for (int i = 0; i < count; ++i)
        paint.fillRect({fills[i].area.left, fills[i].area.top, fills[i].area.right, fills[i].area.bottom},
                       fills[i].colour);
}

} // namespace vm
