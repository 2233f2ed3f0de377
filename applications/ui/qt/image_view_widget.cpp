#include "applications/ui/qt/image_view_widget.h"

#include "applications/ui/input_image_page.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_virtual_keys.h"

#include <QFont>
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

ImageViewWidget::ImageViewWidget(ImageView2D& view, IUnknown* windowObject, QWidget* parent)
    : QWidget(parent), view_(view), windowObject_(windowObject)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // The 2-D tools follow the pointer without a button held.
    setMouseTracking(true);
}

ImageViewWidget::~ImageViewWidget()
{
    if (view_.window() == this)
        view_.setWindow(nullptr);
}

void ImageViewWidget::invalidate(bool /*erase*/) { update(); }

void ImageViewWidget::repaintNow() { repaint(); }

void ImageViewWidget::resizeEvent(QResizeEvent* event)
{
    view_.setClientRect({0, 0, width(), height()});
    QWidget::resizeEvent(event);
}

void ImageViewWidget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(rect(), colourOf(kImageViewBackground));
    const ImageViewPaint outcome = view_.paint();
    if (outcome.showHint) {
        if (hintPainter_)
            hintPainter_(painter, rect());
        return;
    }
    const QImage image = imageOf(view_.imageCanvas());
    if (!image.isNull())
        painter.drawImage(0, 0, image);
    if (outcome.showFailedText) {
        painter.setFont(makeInterfaceFont(interfaceFontSpec(InterfaceFont::ViewText)));
        painter.setPen(colourOf(kImageViewFailureTextColour));
        painter.drawText(rect(), Qt::AlignCenter, failureText_);
    }
    const QImage overlay = imageOf(view_.overlayCanvas());
    if (!overlay.isNull())
        painter.drawImage(0, 0, overlay);
}

void ImageViewWidget::keyPressEvent(QKeyEvent* event)
{
    const std::uint32_t key = virtualKeyOf(event->key(), event->modifiers());
    const std::uint32_t repeat = static_cast<std::uint32_t>(event->count() > 0 ? event->count() : 1);
    std::uint32_t flags = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        flags |= ImagePageKey::Shift;
    if (event->modifiers() & Qt::ControlModifier)
        flags |= ImagePageKey::Control;
    if (key != 0 && view_.onKeyDown(key, repeat, flags)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImageViewWidget::keyReleaseEvent(QKeyEvent* event)
{
    const std::uint32_t key = virtualKeyOf(event->key(), event->modifiers());
    if (key != 0)
        view_.routeKeyUp(key);
    QWidget::keyReleaseEvent(event);
}

void ImageViewWidget::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    mouseMoveEvent(event);
}

void ImageViewWidget::mouseReleaseEvent(QMouseEvent* event) { mouseMoveEvent(event); }

void ImageViewWidget::mouseDoubleClickEvent(QMouseEvent* event) { mouseMoveEvent(event); }

void ImageViewWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    view_.routeMouse(viewInputModifiers(event->buttons(), event->modifiers()), at.x(), at.y());
    event->accept();
}

void ImageViewWidget::wheelEvent(QWheelEvent* event)
{
    const QPoint at = event->position().toPoint();
    view_.routeWheel(viewInputModifiers(event->buttons(), event->modifiers()), at.x(), at.y(), event->angleDelta().y());
    event->accept();
}

} // namespace vm
