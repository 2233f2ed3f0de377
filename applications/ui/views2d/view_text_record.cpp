/*
 * Forwards measuring and drawing to the wrapped painter, and after a successful draw appends a
 * copy of the text with its rectangle, so the record keeps drawing order and does not depend on
 * the caller's buffer.
 */
#include "applications/ui/views2d/view_text_record.h"

namespace vm {

bool RecordingViewTextPainter::measureText(const char16_t* text, ViewTextLayout layout, const ViewRect& bounds,
                                           std::int32_t* width, std::int32_t* height)
{
    return inner_ && inner_->measureText(text, layout, bounds, width, height);
}

bool RecordingViewTextPainter::drawText(const char16_t* text, ViewTextLayout layout, const ViewRect& rect,
                                        std::uint32_t colour)
{
    if (!inner_ || !text || !inner_->drawText(text, layout, rect, colour))
        return false;
    record_.push_back({std::u16string(text), rect});
    return true;
}

} // namespace vm
