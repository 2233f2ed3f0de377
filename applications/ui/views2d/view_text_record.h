// The texts a view's overlays drew in one paint, and the text painter that
// keeps them: it draws through the window's painter and appends every text
// that painter drew, with the rectangle it was drawn in, so that a check
// can read what a person sees over the picture (readouts, scale labels,
// ruler lengths) without reading pixels.
//
// User-interface thread only, as the painters it wraps.
#pragma once

#include "applications/ui/views2d/dialog_tool_button.h"

#include <string>
#include <vector>

namespace vm {

// One drawn text and the rectangle it was laid out in (view pixels).
struct DrawnViewText {
    std::u16string text;
    ViewRect rect;
    friend bool operator==(const DrawnViewText&, const DrawnViewText&) = default;
};

class RecordingViewTextPainter final : public ViewTextPainter {
public:
    // Both are borrowed and must outlive the painter; a null `inner`
    // measures and draws nothing (and so records nothing).
    RecordingViewTextPainter(ViewTextPainter* inner, std::vector<DrawnViewText>& record)
        : inner_(inner), record_(record)
    {
    }

    bool measureText(const char16_t* text, ViewTextLayout layout, const ViewRect& bounds, std::int32_t* width,
                     std::int32_t* height) override;
    // Only a text the inner painter drew is recorded: one that failed left
    // nothing on the screen.
    bool drawText(const char16_t* text, ViewTextLayout layout, const ViewRect& rect, std::uint32_t colour) override;

private:
    ViewTextPainter* inner_;
    std::vector<DrawnViewText>& record_;
};

} // namespace vm
