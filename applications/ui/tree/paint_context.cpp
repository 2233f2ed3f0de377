#include "applications/ui/tree/paint_context.h"

namespace vm {

void RecordingPaintContext::fillRect(const PaintRect&, std::uint32_t) {}
void RecordingPaintContext::frameRect(const PaintRect&, std::uint32_t) {}
void RecordingPaintContext::drawLine(PaintPoint, PaintPoint, std::uint32_t) {}
void RecordingPaintContext::drawDottedLine(PaintPoint, PaintPoint, std::uint32_t) {}
void RecordingPaintContext::drawText(const PaintRect&, std::u16string_view, PaintTextAlign) {}
PaintSize RecordingPaintContext::measureText(std::u16string_view text)
{
    return {static_cast<std::int32_t>(text.size()) * kCharWidth, kTextHeight};
}
void RecordingPaintContext::drawIcon(std::int32_t, std::int32_t, std::int32_t, std::uint8_t) {}
void RecordingPaintContext::pushClip(const PaintRect&) {}
void RecordingPaintContext::popClip() {}
void RecordingPaintContext::beginRow(const PaintRowInfo&) {}
void RecordingPaintContext::beginColumn(PaintColumn) {}
void RecordingPaintContext::endRow() {}
std::vector<RecordingPaintContext::Call> RecordingPaintContext::callsOf(CallKind) const { return {}; }
void RecordingPaintContext::clear() {}
void RecordingPaintContext::record(Call call) { calls_.push_back(std::move(call)); }

} // namespace vm
