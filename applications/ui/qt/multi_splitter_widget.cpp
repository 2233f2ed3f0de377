/*
 * Puts the splitter logic on screen as a Qt widget. Mouse, focus and size events are translated
 * into calls on splitter_, which in turn calls back into this widget to repaint, change the cursor
 * or take the mouse. Child widgets become panes through WidgetCell adapters, which pass geometry
 * and visibility on to them. An event filter on the whole application lets the splitter notice
 * presses inside its panes and the loss of the mouse during a drag, neither of which reaches its
 * own handlers.
 */
#include "applications/ui/qt/multi_splitter_widget.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace vm::widgets {

namespace {

QColor colourOf(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

QRect qRect(const SplitterRect& r) { return {r.x, r.y, r.width, r.height}; }

// Writes each line as [weight, size, position, extent]; readers of the dump depend on that order.
QJsonArray linesJson(const std::vector<SplitterLine>& lines)
{
    QJsonArray out;
    for (const SplitterLine& line : lines)
        out.append(QJsonArray{static_cast<double>(line.weight), line.size, line.position, line.extent});
    return out;
}

bool isPanePress(const QEvent* event)
{
    // Qt sends a double click in place of the second press, so both types count as a press.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    const Qt::MouseButton button = static_cast<const QMouseEvent*>(event)->button();
    return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
}

} // namespace

// A child widget as a pane window. The child may go away before the
// splitter does; then the cell does nothing.
class MultiSplitter::WidgetCell final : public SplitterCell {
public:
    WidgetCell(MultiSplitter& owner, QWidget* child) : owner_(owner), child_(child) {}

    QWidget* child() const { return child_.data(); }

    void attachCell() override
    {
        if (!child_)
            return;
        // Reparenting hides a widget, so show() must come after it.
        if (child_->parentWidget() != &owner_)
            child_->setParent(&owner_);
        child_->show();
    }
    void setCellGeometry(const SplitterRect& cell) override
    {
        // A window narrower than its bars leaves cells of no size.
        if (child_)
            child_->setGeometry(cell.x, cell.y, std::max(cell.width, 0), std::max(cell.height, 0));
    }
    void hideCell() override
    {
        // The widget is only hidden and stays a child of the splitter.
        if (child_)
            child_->hide();
    }
    void focusCell() override
    {
        if (child_)
            child_->setFocus(Qt::MouseFocusReason);
    }
    void setCellActive(std::int32_t paneIndex, bool active) override
    {
        // Needs no child: the signal goes out even if the pane's widget has been destroyed.
        Q_EMIT owner_.paneActiveChanged(paneIndex, active);
    }

private:
    MultiSplitter& owner_;
    QPointer<QWidget> child_;
};

MultiSplitter::MultiSplitter(ITimerHost& timers, QWidget* parent) : QWidget(parent), splitter_(*this, timers)
{
    // Without tracking, moves would arrive only while a button is down, and the splitter could not
    // follow a pointer hovering over its bars.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent() must cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Presses in any child decide the active pane, as a parent notice would.
    if (qApp != nullptr)
        qApp->installEventFilter(this);
    // Gives the splitter a size to start from; later changes come through resizeEvent().
    splitter_.setClientSize(width(), height());
}

MultiSplitter::~MultiSplitter()
{
    if (qApp != nullptr)
        qApp->removeEventFilter(this);
}

// Gives the same cell for the same widget each time, and null for null. A cell whose widget was
// destroyed holds null and cannot match, so a new widget at the old address still gets its own
// cell. Cells are held by unique_ptr, so the returned pointer stays valid when the vector grows.
SplitterCell* MultiSplitter::cellFor(QWidget* child)
{
    if (child == nullptr)
        return nullptr;
    for (const auto& cell : cells_) {
        if (cell->child() == child)
            return cell.get();
    }
    cells_.push_back(std::make_unique<WidgetCell>(*this, child));
    return cells_.back().get();
}

// Looks among the adapters first and returns null if the adapter's widget is gone. An index
// without a cell also gives null, since no adapter matches and the cast of null is null.
QWidget* MultiSplitter::paneWidget(std::int32_t index) const
{
    const SplitterCell* cell = splitter_.paneCell(index);
    for (const auto& own : cells_) {
        if (own.get() == cell)
            return own->child();
    }
    // A pane widget may be its own cell.
    return dynamic_cast<QWidget*>(const_cast<SplitterCell*>(cell));
}

// Describes the layout as JSON. Each pane is [row, column, row span, column span, object name],
// with a JSON null for the name when the pane has no widget.
QJsonObject MultiSplitter::dumpExtra() const
{
    QJsonArray panes;
    for (std::int32_t i = 0; i < splitter_.paneCount(); ++i) {
        const SplitterPane& pane = splitter_.panes()[i];
        const QWidget* widget = paneWidget(i);
        panes.append(QJsonArray{pane.row, pane.column, pane.rowSpan, pane.columnSpan,
                                widget != nullptr ? QJsonValue(widget->objectName()) : QJsonValue()});
    }
    return QJsonObject{{QStringLiteral("outerBorder"), splitter_.outerBorder()},
                       {QStringLiteral("columns"), linesJson(splitter_.columnLines())},
                       {QStringLiteral("rows"), linesJson(splitter_.rowLines())},
                       {QStringLiteral("panes"), panes},
                       {QStringLiteral("active"), splitter_.activePane()}};
}

bool MultiSplitter::event(QEvent* event)
{
    // Whatever takes the mouse or the window away ends the drag as it was.
    if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::WindowDeactivate)
        splitter_.cancelSplitterDrag();
    return QWidget::event(event);
}

bool MultiSplitter::eventFilter(QObject* watched, QEvent* event)
{
    // A grab taken by another widget sends this one nothing; the next mouse
    // event anywhere shows that the drag lost the mouse.
    const bool mouseEvent = event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease;
    if (mouseEvent && splitter_.isDragging() && !holdsSplitterMouse())
        splitter_.cancelSplitterDrag();
    // Presses on the splitter itself are left to mousePressEvent(); only those on widgets below it
    // in the tree are reported here.
    if (isPanePress(event) && watched != this && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (isAncestorOf(widget)) {
            // The event's own position is relative to the child, so the point goes through global
            // coordinates to reach the splitter's.
            const QPoint at = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            splitter_.onChildButtonDown(at.x(), at.y());
        }
    }
    // The press is never consumed here, so the child still handles it as usual.
    return QWidget::eventFilter(watched, event);
}

void MultiSplitter::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const SplitterColours& colours = splitter_.colours();
    // The bar colour covers everything first; the fills then go over it in the order given, so a
    // later one hides an earlier one where they overlap.
    painter.fillRect(rect(), colourOf(colours.bar));
    for (const SplitterFill& fill : splitter_.splitterFills()) {
        std::uint32_t colour = colours.bar;
        switch (fill.kind) {
        case SplitterFillKind::Bar:
            colour = colours.bar;
            break;
        case SplitterFillKind::EmptyPane:
            colour = colours.emptyPane;
            break;
        case SplitterFillKind::HotBar:
            colour = colours.hotBar;
            break;
        case SplitterFillKind::ActiveFrame:
            colour = colours.activeFrame;
            break;
        }
        painter.fillRect(qRect(fill.rect), colourOf(colour));
    }
    // The tracker inverts a halftone over what is painted; the crossing
    // square, inverted twice, shows through.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // White inverts each channel under XOR, so 0x20 becomes 0xDF, and painting the same spot again
    // restores it. The pattern touches only part of the pixels; the others keep their colour.
    const QBrush halftone(Qt::white, Qt::Dense4Pattern);
    for (const SplitterRect& band : splitter_.trackerRects())
        painter.fillRect(qRect(band), halftone);
}

void MultiSplitter::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    splitter_.setClientSize(width(), height());
}

void MultiSplitter::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    splitter_.onMouseMove(at.x(), at.y());
}

void MultiSplitter::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // The base class ignores the press, which lets it travel on to the parent widget.
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    // A press a child let through was handled as the child's.
    if (childAt(at) != nullptr)
        return;
    splitter_.onButtonDown(at.x(), at.y());
}

void MultiSplitter::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    // There is no child test as in mousePressEvent(): a drag may end with the pointer over a pane,
    // and its release must still reach the splitter.
    splitter_.onButtonUp(at.x(), at.y());
}

void MultiSplitter::wheelEvent(QWheelEvent* event)
{
    // The vertical wheel stops here; the horizontal one goes on.
    if (event->angleDelta().y() != 0)
        event->accept();
    else
        event->ignore();
}

void MultiSplitter::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    splitter_.onSplitterFocus();
}

void MultiSplitter::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    splitter_.cancelSplitterDrag();
}

// update() only schedules a paint, so several requests in a row can merge into one.
void MultiSplitter::repaintSplitter() { update(); }

void MultiSplitter::setSplitterCursor(SplitterCursor cursor)
{
    switch (cursor) {
    case SplitterCursor::Arrow:
        setCursor(Qt::ArrowCursor);
        break;
    // The cursor shows the direction of movement: a border between rows moves up and down, one
    // between columns left and right.
    case SplitterCursor::SizeRows:
        setCursor(Qt::SizeVerCursor);
        break;
    case SplitterCursor::SizeColumns:
        setCursor(Qt::SizeHorCursor);
        break;
    case SplitterCursor::SizeBoth:
        setCursor(Qt::SizeAllCursor);
        break;
    }
}

void MultiSplitter::captureSplitterMouse() { grabMouse(); }

void MultiSplitter::releaseSplitterMouse() { releaseMouse(); }

// Compares with the current grabber instead of keeping a flag, so a grab taken by another widget
// shows up; eventFilter() relies on this to end a lost drag.
bool MultiSplitter::holdsSplitterMouse() const { return QWidget::mouseGrabber() == this; }

// widgetAt() gives the innermost widget, so this is true over bars and empty panes but false over
// a pane's widget.
bool MultiSplitter::splitterUnderPointer() const { return QApplication::widgetAt(QCursor::pos()) == this; }

} // namespace vm::widgets
