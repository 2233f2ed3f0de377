/*
 * Keeps drawing calls in a list and announced rows in a log, putting nothing on a screen. The
 * drawing methods fill a Call and hand it to record, which stamps it with the row and column open
 * in the log at that moment. The row hooks must therefore come before the drawing they describe.
 * Texts go to both places: the call list and the open row's column.
 */
#include "applications/ui/tree/paint_context.h"

#include <utility>

namespace vm {

// The new row becomes current at once, the first at index 0. A row still open is simply succeeded;
// no endRow is needed in between.
void PaintedRowLog::beginRow(const PaintRowInfo& row)
{
    rows_.push_back({row, {}, {}});
    current_ = static_cast<std::int32_t>(rows_.size()) - 1;
    column_ = PaintColumn::Name;
}

void PaintedRowLog::endRow()
{
    current_ = -1;
    column_ = PaintColumn::Name;
}

void PaintedRowLog::addText(std::u16string_view text)
{
    if (current_ < 0)
        return;
    PaintedRow& row = rows_[static_cast<std::size_t>(current_)];
    (column_ == PaintColumn::Name ? row.name : row.value).append(text);
}

void PaintedRowLog::clear()
{
    // Closing the row as well keeps current_ from indexing the emptied vector in a later addText.
    rows_.clear();
    endRow();
}

void RecordingPaintContext::record(Call call)
{
    call.row = rows_.currentRow();
    call.column = rows_.currentColumn();
    calls_.push_back(std::move(call));
}

void RecordingPaintContext::recordArea(CallKind kind, const PaintRect& area, std::uint32_t rgb)
{
    Call call;
    call.kind = kind;
    call.rect = area;
    call.rgb = rgb;
    record(std::move(call));
}

void RecordingPaintContext::recordLine(CallKind kind, PaintPoint from, PaintPoint to, std::uint32_t rgb)
{
    Call call;
    call.kind = kind;
    call.from = from;
    call.to = to;
    call.rgb = rgb;
    record(std::move(call));
}

void RecordingPaintContext::fillRect(const PaintRect& area, std::uint32_t rgb)
{
    recordArea(CallKind::Fill, area, rgb);
}

void RecordingPaintContext::frameRect(const PaintRect& area, std::uint32_t rgb)
{
    recordArea(CallKind::Frame, area, rgb);
}

void RecordingPaintContext::drawLine(PaintPoint from, PaintPoint to, std::uint32_t rgb)
{
    recordLine(CallKind::Line, from, to, rgb);
}

void RecordingPaintContext::drawDottedLine(PaintPoint from, PaintPoint to, std::uint32_t rgb)
{
    recordLine(CallKind::DottedLine, from, to, rgb);
}

void RecordingPaintContext::drawText(const PaintRect& area, std::u16string_view text, PaintTextAlign align)
{
    Call call;
    call.kind = CallKind::Text;
    call.rect = area;
    call.rgb = textColour_;
    call.text.assign(text);
    call.align = align;
    rows_.addText(text);
    record(std::move(call));
}

PaintSize RecordingPaintContext::measureText(std::u16string_view text)
{
    // Counts UTF-16 units, so 5 units measure 5 * 7 = 35 wide and a surrogate pair 14; an empty
    // text is 0 wide but still 13 high.
    return {static_cast<std::int32_t>(text.size()) * kCharWidth, kTextHeight};
}

void RecordingPaintContext::drawIcon(std::int32_t x, std::int32_t y, std::int32_t index, std::uint8_t constantAlpha)
{
    // Kept even for an index outside the strip, so that tests see a caller
    // that asked for one.
    Call call;
    call.kind = CallKind::Icon;
    call.rect = {x, y, x + kIconStripIconSide, y + kIconStripIconSide};
    call.icon = index;
    call.alpha = constantAlpha;
    record(std::move(call));
}

void RecordingPaintContext::pushClip(const PaintRect& area)
{
    Call call;
    call.kind = CallKind::PushClip;
    call.rect = area;
    record(std::move(call));
    ++clipDepth_;
}

void RecordingPaintContext::popClip()
{
    // An unmatched pop leaves no call, so recorded pops never outnumber the pushes before them.
    if (clipDepth_ == 0)
        return;
    --clipDepth_;
    Call call;
    call.kind = CallKind::PopClip;
    record(std::move(call));
}

std::vector<RecordingPaintContext::Call> RecordingPaintContext::callsOf(CallKind kind) const
{
    std::vector<Call> out;
    for (const Call& call : calls_)
        if (call.kind == kind)
            out.push_back(call);
    return out;
}

void RecordingPaintContext::clear()
{
    calls_.clear();
    rows_.clear();
    // Zeroed with the list, so that a pop belonging to a forgotten push is not recorded.
    clipDepth_ = 0;
}

} // namespace vm
