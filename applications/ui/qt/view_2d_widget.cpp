/*
 * Turns Qt events into calls on the view it borrows, and turns the view's redraw requests into Qt
 * repaints. A key press goes to viewKeyDown, which the derived widget supplies, while releases,
 * pointer events and the wheel go straight to the view's router. Positions are rounded to whole
 * widget coordinates, the same units as the client rectangle set on resize.
 */
#include "applications/ui/qt/view_2d_widget.h"

#include "applications/ui/input_image_page.h"
#include "applications/ui/qt/qt_virtual_keys.h"
#include "applications/ui/views2d/source_view_state.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace vm {

View2DWidget::View2DWidget(SourceView2D& view, IUnknown* windowObject, QWidget* parent)
    : QWidget(parent), view_(view), windowObject_(windowObject)
{
    // Qt no longer clears the background, so a derived widget's painting must cover its whole
    // area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // The 2-D tools follow the pointer without a button held.
    setMouseTracking(true);
}

View2DWidget::~View2DWidget()
{
    // Detach only while the view still points here; otherwise a window set later would be cut off.
    if (view_.window() == this)
        view_.setWindow(nullptr);
}

void View2DWidget::invalidate(bool /*erase*/) { update(); }

void View2DWidget::repaintNow() { repaint(); }

QImage View2DWidget::canvasImage(const PixelCanvas& canvas)
{
    if (canvas.empty() || !canvas.pixels())
        return {};
    // The image borrows the canvas's memory, so the canvas must outlive it. Rows are tightly
    // packed: 100 pixels take 400 bytes.
    return QImage(reinterpret_cast<const uchar*>(canvas.pixels()), canvas.width(), canvas.height(),
                  static_cast<qsizetype>(canvas.width()) * 4, QImage::Format_ARGB32_Premultiplied);
}

void View2DWidget::resizeEvent(QResizeEvent* event)
{
    view_.setClientRect({0, 0, width(), height()});
    QWidget::resizeEvent(event);
}

void View2DWidget::keyPressEvent(QKeyEvent* event)
{
    const std::uint32_t key = virtualKeyOf(event->key(), event->modifiers());
    const std::uint32_t repeat = static_cast<std::uint32_t>(event->count() > 0 ? event->count() : 1);
    std::uint32_t flags = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        flags |= ImagePageKey::Shift;
    if (event->modifiers() & Qt::ControlModifier)
        flags |= ImagePageKey::Control;
    // Key 0 has no virtual key; it and refused keys reach QWidget, which lets the parent try them.
    if (key != 0 && viewKeyDown(key, repeat, flags)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void View2DWidget::keyReleaseEvent(QKeyEvent* event)
{
    const std::uint32_t key = virtualKeyOf(event->key(), event->modifiers());
    if (key != 0)
        view_.routeKeyUp(key);
    QWidget::keyReleaseEvent(event);
}

void View2DWidget::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    // buttons() already includes the pressed button here and omits the released one on release, so
    // one routing path serves both.
    mouseMoveEvent(event);
}

void View2DWidget::mouseReleaseEvent(QMouseEvent* event) { mouseMoveEvent(event); }

void View2DWidget::mouseDoubleClickEvent(QMouseEvent* event) { mouseMoveEvent(event); }

void View2DWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    view_.routeMouse(viewInputModifiers(event->buttons(), event->modifiers()), at.x(), at.y());
    event->accept();
}

void View2DWidget::wheelEvent(QWheelEvent* event)
{
    const QPoint at = event->position().toPoint();
    view_.routeWheel(viewInputModifiers(event->buttons(), event->modifiers()), at.x(), at.y(), event->angleDelta().y());
    event->accept();
}

} // namespace vm
