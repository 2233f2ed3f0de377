// The Qt form of the image list's information panel: measures the panel's
// text blocks in the panel font and paints the panel (white, a dotted focus
// border, dark text, two columns split by a line) blended over the view at
// a constant alpha. The text and the layout come from image_info_panel.h.
//
// The image list view holds one painter, calls `layout` when the panel
// image, the options, the project or the client size change, and `paint`
// from its paint event. UI thread only.
#pragma once

#include "applications/ui/image_info_panel.h"
#include "applications/ui/image_info_panel_facts.h"

#include <QFont>
#include <QImage>
#include <QJsonValue>

class QPainter;

namespace vm {

// The constant alpha the panel is blended with, and its text colour
// (0x00BBGGRR).
inline constexpr int kPanelBlendAlpha = 200;
inline constexpr std::uint32_t kPanelTextColour = 0x202020;

// The panel font: Tahoma, 12 pixels.
QFont imagePanelFont();

// A block's size in `font`: its lines split at "\n", not wrapped (an empty
// block measures 0 × 0).
PanelExtent measurePanelBlock(const QFont& font, const char16_t* text);

// The panel as the image list's dump shows it: null without a panel, else
// {image, title, left, right, bottom (each null when absent), rect [l, t,
// r, b]}.
QJsonValue panelDumpValue(const PanelLayout& layout);

class ImageInfoPanelPainter {
public:
    explicit ImageInfoPanelPainter(QFont font = imagePanelFont());

    // The panel of `image` in a client area of `clientWidth` ×
    // `clientHeight`; see `layoutPanel`. `input` null: the image's input
    // cannot be found (no panel).
    HRESULT layout(std::int32_t image, std::uint32_t options, const PanelInputFacts* input,
                   const PanelComponentFacts* component, std::int32_t clientWidth, std::int32_t clientHeight,
                   PanelLayout& out) const;

    // The same from facts read with `readPanelFacts`.
    HRESULT layout(std::int32_t image, std::uint32_t options, const PanelFacts& facts, std::int32_t clientWidth,
                   std::int32_t clientHeight, PanelLayout& out) const
    {
        return layout(image, options, facts.inputFacts(), facts.componentFacts(), clientWidth, clientHeight, out);
    }

    // Paints the panel into the view; nothing without a panel image or
    // when the panel's rectangle has no area. False when the panel bitmap
    // cannot be made (the kept size is reset then).
    bool paint(QPainter& painter, const PanelLayout& layout);

    // The panel bitmap of the last paint, before blending.
    const QImage& bitmap() const { return bitmap_; }

private:
    void paintBitmap(const PanelLayout& layout);

    QFont font_;
    QImage bitmap_;
};

} // namespace vm
