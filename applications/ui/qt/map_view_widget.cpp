#include "applications/ui/qt/map_view_widget.h"

#include "applications/ui/input_image_page.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_virtual_keys.h"
#include "applications/ui/qt/view_2d_input.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace vm {
namespace {

QColor colourOf(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

// The canvas's pixels as a premultiplied image, without copying.
QImage imageOf(const PixelCanvas& canvas)
{
    if (canvas.empty() || !canvas.pixels())
        return {};
    return QImage(reinterpret_cast<const uchar*>(canvas.pixels()), canvas.width(), canvas.height(),
                  static_cast<qsizetype>(canvas.width()) * 4, QImage::Format_ARGB32_Premultiplied);
}

} // namespace

MapViewWidget::MapViewWidget(MapView2D& view, IUnknown* windowObject, QWidget* parent)
    : QWidget(parent), view_(view), windowObject_(windowObject)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // The 2-D tools follow the pointer without a button held.
    setMouseTracking(true);
}

MapViewWidget::~MapViewWidget()
{
    if (view_.window() == this)
        view_.setWindow(nullptr);
}

void MapViewWidget::invalidate(bool /*erase*/) { update(); }

void MapViewWidget::repaintNow() { repaint(); }

void MapViewWidget::resizeEvent(QResizeEvent* event)
{
    view_.setClientRect({0, 0, width(), height()});
    QWidget::resizeEvent(event);
}

void MapViewWidget::paintEvent(QPaintEvent* /*event*/)
{
    last_ = view_.paint();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(rect(), colourOf(kImageViewBackground));
    if (last_.gdiDrawn) {
        const QImage gdi = imageOf(view_.gdiCanvas());
        if (!gdi.isNull())
            painter.drawImage(0, 0, gdi);
    }
    if (last_.showHint) {
        if (hintPainter_)
            hintPainter_(painter, rect());
        return;
    }
    const QImage image = imageOf(view_.imageCanvas());
    if (!image.isNull())
        painter.drawImage(0, 0, image);
    if (last_.showFailedText) {
        painter.setFont(makeInterfaceFont(interfaceFontSpec(InterfaceFont::ViewText)));
        painter.setPen(colourOf(kImageViewFailureTextColour));
        painter.drawText(rect(), Qt::AlignCenter, failureText_);
    }
    const QImage overlay = imageOf(view_.overlayCanvas());
    if (!overlay.isNull())
        painter.drawImage(0, 0, overlay);
}

void MapViewWidget::keyPressEvent(QKeyEvent* event)
{
    if (sendViewKeyPress(view_, event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MapViewWidget::keyReleaseEvent(QKeyEvent* event)
{
    sendViewKeyRelease(view_, event);
    QWidget::keyReleaseEvent(event);
}

void MapViewWidget::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    mouseMoveEvent(event);
}

void MapViewWidget::mouseReleaseEvent(QMouseEvent* event) { mouseMoveEvent(event); }

void MapViewWidget::mouseDoubleClickEvent(QMouseEvent* event) { mouseMoveEvent(event); }

void MapViewWidget::mouseMoveEvent(QMouseEvent* event)
{
    sendViewPointer(view_, event);
    event->accept();
}

void MapViewWidget::wheelEvent(QWheelEvent* event)
{
    sendViewWheel(view_, event);
    event->accept();
}

} // namespace vm
