#include "applications/ui/tree/paint_context.h"

#include <utility>

namespace vm {

void RecordingPaintContext::record(Call call)
{
    call.row = currentRow_;
    call.column = currentColumn_;
    calls_.push_back(std::move(call));
}

void RecordingPaintContext::fillRect(const PaintRect& area, std::uint32_t rgb)
{
    Call call;
    call.kind = CallKind::Fill;
    call.rect = area;
    call.rgb = rgb;
    record(std::move(call));
}

void RecordingPaintContext::frameRect(const PaintRect& area, std::uint32_t rgb)
{
    Call call;
    call.kind = CallKind::Frame;
    call.rect = area;
    call.rgb = rgb;
    record(std::move(call));
}

void RecordingPaintContext::drawLine(PaintPoint from, PaintPoint to, std::uint32_t rgb)
{
    Call call;
    call.kind = CallKind::Line;
    call.from = from;
    call.to = to;
    call.rgb = rgb;
    record(std::move(call));
}

void RecordingPaintContext::drawDottedLine(PaintPoint from, PaintPoint to, std::uint32_t rgb)
{
    Call call;
    call.kind = CallKind::DottedLine;
    call.from = from;
    call.to = to;
    call.rgb = rgb;
    record(std::move(call));
}

void RecordingPaintContext::drawText(const PaintRect& area, std::u16string_view text, PaintTextAlign align)
{
    Call call;
    call.kind = CallKind::Text;
    call.rect = area;
    call.rgb = textColour_;
    call.text.assign(text);
    call.align = align;
    if (currentRow_ >= 0) {
        Row& row = rows_[static_cast<std::size_t>(currentRow_)];
        (currentColumn_ == PaintColumn::Name ? row.name : row.value).append(text);
    }
    record(std::move(call));
}

PaintSize RecordingPaintContext::measureText(std::u16string_view text)
{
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
    if (clipDepth_ == 0)
        return;
    --clipDepth_;
    Call call;
    call.kind = CallKind::PopClip;
    record(std::move(call));
}

void RecordingPaintContext::beginRow(const PaintRowInfo& row)
{
    rows_.push_back({row, {}, {}});
    currentRow_ = static_cast<std::int32_t>(rows_.size()) - 1;
    currentColumn_ = PaintColumn::Name;
}

void RecordingPaintContext::beginColumn(PaintColumn column) { currentColumn_ = column; }

void RecordingPaintContext::endRow()
{
    currentRow_ = -1;
    currentColumn_ = PaintColumn::Name;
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
    currentRow_ = -1;
    currentColumn_ = PaintColumn::Name;
    clipDepth_ = 0;
}

} // namespace vm
