#include "applications/ui/qt/scrollable_view_widget.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace vm {

namespace {

QRect toQRect(const ScrollRect& area)
{
    return QRect(area.left, area.top, area.right - area.left, area.bottom - area.top);
}

} // namespace

ScrollableViewWidget::ScrollableViewWidget(ITimerHost& timers, QWidget* parent)
    : QAbstractScrollArea(parent), view_(*this, timers)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The hover state follows the cursor without a button held.
    viewport()->setMouseTracking(true);
}

ScrollableViewWidget::~ScrollableViewWidget() = default;

void ScrollableViewWidget::onScrollChanged(std::int32_t, std::int32_t) { viewport()->update(); }

void ScrollableViewWidget::paintContent(QPainter&) {}

void ScrollableViewWidget::ownerMouseEvent(QMouseEvent*) {}

void ScrollableViewWidget::drawScrollBars(QPainter& painter) const
{
    ScrollBarFill fills[4];
    const int count = view_.barFills(fills);
    for (int i = 0; i < count; ++i)
        painter.fillRect(toQRect(fills[i].area), QColor::fromRgb(0xFF000000u | fills[i].colour));
}

void ScrollableViewWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    paintContent(painter);
    drawScrollBars(painter);
}

void ScrollableViewWidget::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (delta.y() != 0)
        view_.wheel(delta.y());
    // Qt counts a turn to the left as positive, the view (as the window
    // system's horizontal wheel) a turn to the right.
    if (delta.x() != 0)
        view_.horizontalWheel(-delta.x());
    event->accept();
}

void ScrollableViewWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() != Qt::LeftButton || view_.leftButtonDown(at.x(), at.y()))
        ownerMouseEvent(event);
}

void ScrollableViewWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() != Qt::LeftButton || view_.leftButtonUp(at.x(), at.y()))
        ownerMouseEvent(event);
}

void ScrollableViewWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click starts no drag (Qt's default
    // would take it for a press).
    ownerMouseEvent(event);
}

void ScrollableViewWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (view_.mouseMove(at.x(), at.y(), event->buttons().testFlag(Qt::LeftButton)))
        ownerMouseEvent(event);
}

ScrollRect ScrollableViewWidget::clientRect() const
{
    const QRect area = viewport()->rect();
    return {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
}

void ScrollableViewWidget::invalidate(const ScrollRect& area, bool)
{
    // Qt paints every invalidated area whole, so there is nothing to erase
    // apart.
    viewport()->update(toQRect(area));
}

void ScrollableViewWidget::scrollChanged(std::int32_t x, std::int32_t y) { onScrollChanged(x, y); }

bool ScrollableViewWidget::cursorOverView() const
{
    const QWidget* under = QApplication::widgetAt(QCursor::pos());
    return under && (under == this || isAncestorOf(under));
}

} // namespace vm
