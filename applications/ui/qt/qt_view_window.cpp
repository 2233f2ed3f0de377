/*
 * Carries out a view's window calls on a Qt widget. Null output pointers are refused before the
 * widget is looked at, and on failure the outputs keep their old values, so callers must check the
 * result before using them.
 */
#include "applications/ui/qt/qt_view_window.h"

#include "platform/ui/input_state.h"

#include <QCursor>

namespace vm {

HRESULT QtViewWindow::invalidateView(bool /*erase*/)
{
    if (!widget_)
        return E_FAIL;
    // This only schedules a paint; several calls before the event loop runs end in one repaint.
    widget_->update();
    return S_OK;
}

HRESULT QtViewWindow::getCursorPosition(std::int32_t* x, std::int32_t* y)
{
    if (!x || !y)
        return E_POINTER;
    if (!widget_)
        return E_FAIL;
    QPoint global = QCursor::pos();
    if (input_) {
        const CursorPosition cursor = input_->cursorPosition();
        global = QPoint(cursor.x, cursor.y);
    }
    const QPointF local = widget_->mapFromGlobal(QPointF(global));
    // Without a mapping the point is rounded, so 10.6 gives 11.
    const QPoint at = toPixel_ ? toPixel_(local) : local.toPoint();
    *x = at.x();
    *y = at.y();
    return S_OK;
}

HRESULT QtViewWindow::grabMouse()
{
    if (!widget_)
        return E_FAIL;
    widget_->grabMouse();
    return S_OK;
}

HRESULT QtViewWindow::releaseMouse()
{
    if (!widget_)
        return E_FAIL;
    widget_->releaseMouse();
    return S_OK;
}

HRESULT QtViewWindow::getScreenRect(std::int32_t* left, std::int32_t* top, std::int32_t* right, std::int32_t* bottom)
{
    if (!left || !top || !right || !bottom)
        return E_POINTER;
    if (!widget_)
        return E_FAIL;
    // The right and bottom edges are exclusive: a widget 800 wide at x 100 gives 100 and 900.
    const QPoint origin = widget_->mapToGlobal(QPoint(0, 0));
    *left = origin.x();
    *top = origin.y();
    *right = origin.x() + widget_->width();
    *bottom = origin.y() + widget_->height();
    return S_OK;
}

} // namespace vm
