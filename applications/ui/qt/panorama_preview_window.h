// The panorama preview: the child window of the 360-degree import that
// shows the chosen panorama scaled to fit, with a sketch of the selected
// projection layout blended over it. The sketches come from one sprite
// sheet (resource ":/panorama/panorama-layouts.png", premultiplied once
// when the window is made); the margins beside a sketch are hatched; a
// black one-pixel frame runs along the client's edges. Where things go is
// applications/ui/panorama_preview.h; this class decodes, keeps the pixels
// and paints.
//
// User-interface thread only.
#pragma once

#include "applications/ui/panorama_preview.h"
#include "platform/hresult.h"

#include <QBitmap>
#include <QBrush>
#include <QImage>
#include <QPen>
#include <QWidget>

#include <cstdint>

namespace vm {

// The sheet with its colours premultiplied by their alpha (integer
// division), as the preview blends it; a null image when the resource is
// missing or not 1674 x 256.
QImage premultipliedPanoramaSprites();

class PanoramaPreviewWindow : public QWidget {
public:
    explicit PanoramaPreviewWindow(QWidget* parent = nullptr);

    // S_OK, or E_FAIL when the sprite sheet, the pen or the pattern could
    // not be made: such a window paints nothing of its own.
    HRESULT createResult() const { return created_; }

    // Sets the layout and decodes the image at the size that fits the
    // client as it is now, keeping its pixels. A failure (E_INVALIDARG for
    // a null name, an image of no width or height, or an empty client; the
    // decoder's code for a missing or broken file) leaves no picture: the
    // sketch is then painted over black. E_INVALIDARG and no change for a
    // layout outside 0 to 8.
    HRESULT loadPreview(std::int32_t layout, const char16_t* fileName);
    // The same with the pixels of a bitmap source.
    HRESULT loadPreview(std::int32_t layout, IWICBitmapSource* source);
    // Sets the layout and repaints; E_INVALIDARG and no change outside 0
    // to 8.
    HRESULT setLayout(std::int32_t layout);

    std::int32_t layout() const { return layout_; }
    std::int32_t pixelWidth() const { return pixels_.width; }
    std::int32_t pixelHeight() const { return pixels_.height; }
    // Where the sketch went at the last paint.
    const PreviewRect& placed() const { return placed_; }

    // What a paint of a client of `size` draws.
    QImage paintClient(QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HRESULT acceptLayout(std::int32_t layout);

    HRESULT created_ = E_FAIL;
    std::int32_t layout_ = 0;
    PanoramaPreviewPixels pixels_;
    PreviewRect placed_;
    QImage sprites_;
    QPen framePen_;
    QBitmap hatch_;
    QBrush hatchBrush_;
};

} // namespace vm
