/*
 * Paints a 2-D map view and passes it keys. Each paint lets the view draw, keeps the outcome, and
 * lays the layers from the bottom up: background, GDI canvas, then either the hint or the picture,
 * failure text and overlays.
 */
#include "applications/ui/qt/map_view_widget.h"

#include "applications/ui/input_image_page.h"
#include "applications/ui/qt/qt_interface_resources.h"

#include <QImage>
#include <QPainter>

namespace vm {
namespace {

// The top byte is ignored, so the colour is opaque.
QColor colourOf(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

} // namespace

MapViewWidget::MapViewWidget(MapView2D& view, IUnknown* windowObject, QWidget* parent)
    : View2DWidget(view, windowObject, parent), view_(view)
{
}

bool MapViewWidget::viewKeyDown(std::uint32_t key, std::uint32_t repeat, std::uint32_t flags)
{
    return view_.onKeyDown(key, repeat, flags);
}

void MapViewWidget::paintEvent(QPaintEvent* /*event*/)
{
    last_ = view_.paint();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(rect(), colourOf(kImageViewBackground));
    // Drawn before the hint is tested, so this canvas stays visible beneath the hint.
    if (last_.gdiDrawn) {
        const QImage gdi = canvasImage(view_.gdiCanvas());
        if (!gdi.isNull())
            painter.drawImage(0, 0, gdi);
    }
    if (last_.showHint) {
        if (hintPainter_)
            hintPainter_(painter, rect());
        return;
    }
    const QImage image = canvasImage(view_.imageCanvas());
    // A null image is skipped, and what lies below shows through.
    if (!image.isNull())
        painter.drawImage(0, 0, image);
    if (last_.showFailedText) {
        painter.setFont(makeInterfaceFont(interfaceFontSpec(InterfaceFont::ViewText)));
        painter.setPen(colourOf(kImageViewFailureTextColour));
        painter.drawText(rect(), Qt::AlignCenter, failureText_);
    }
    const QImage overlay = canvasImage(view_.overlayCanvas());
    if (!overlay.isNull())
        painter.drawImage(0, 0, overlay);
}

} // namespace vm
