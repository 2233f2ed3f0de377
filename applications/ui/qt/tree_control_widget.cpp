/*
 * Joins Qt's events to the TreeControl and answers the questions the tree asks its host. Mouse
 * events are turned into viewport coordinates and key flags and offered to the tree, whose bool
 * result says whether the owner gets the event as well. The tree in turn asks for repaints, cursor
 * shapes and coordinate conversions through the host methods. Painting runs the other way: the
 * viewport's paint event lends the tree a painter and keeps the rows it announced.
 */
#include "applications/ui/qt/tree_control_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace vm {

// On a release, buttons() no longer holds the button let go, so button() is added: releasing the
// left button with Shift held gives the left and Shift flags. On a move button() is empty and adds
// nothing.
std::uint32_t treeKeyFlags(const QMouseEvent& event)
{
    const Qt::MouseButtons buttons = event.buttons() | event.button();
    std::uint32_t flags = 0;
    if (buttons & Qt::LeftButton)
        flags |= kTreeKeyLeftButton;
    if (buttons & Qt::RightButton)
        flags |= kTreeKeyRightButton;
    if (event.modifiers() & Qt::ShiftModifier)
        flags |= kTreeKeyShift;
    if (event.modifiers() & Qt::ControlModifier)
        flags |= kTreeKeyControl;
    return flags;
}

// tree_ receives *this while the widget is still being built. input_ and measure_ are declared
// before tree_ and so already exist by then; keep that order.
TreeControlWidget::TreeControlWidget(ITimerHost& timers, IInputState& input, ISelectionDragSource& drags,
                                     QWidget* parent)
    : QAbstractScrollArea(parent), input_(input), tree_(*this, timers, input, drags)
{
    setObjectName(QStringLiteral("TreeControl"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, Qt sends moves only while a button is held, and the tree would get no
    // hovering moves.
    viewport()->setMouseTracking(true);
}

TreeControlWidget::~TreeControlWidget() = default;

void TreeControlWidget::setPaintHooks(std::function<void()> before, std::function<void()> after)
{
    beforePaint_ = std::move(before);
    afterPaint_ = std::move(after);
}

void TreeControlWidget::ownerMouseEvent(QMouseEvent*) {}

void TreeControlWidget::paintEvent(QPaintEvent*)
{
    if (beforePaint_)
        beforePaint_();
    // In a scroll area the paint event belongs to the viewport, so the painter must open on it and
    // not on the widget. It stays active until the method ends, so the after hook runs with it
    // still open.
    QPainter painter(viewport());
    QtPaintContext context(painter);
    tree_.paint(context);
    painted_ = context.rows();
    if (afterPaint_)
        afterPaint_();
}

void TreeControlWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    tree_.layout();
}

void TreeControlWidget::wheelEvent(QWheelEvent* event)
{
    // Qt reports 120 for one usual wheel notch. A purely sideways turn does not reach the tree but
    // is still accepted, so it does not go on to the parent.
    const QPoint delta = event->angleDelta();
    if (delta.y() != 0)
        tree_.wheel(delta.y());
    event->accept();
}

void TreeControlWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // Stays true for buttons other than left and right, which therefore go straight to the owner.
    bool owner = true;
    if (event->button() == Qt::LeftButton)
        owner = tree_.leftButtonDown(at.x(), at.y(), treeKeyFlags(*event));
    else if (event->button() == Qt::RightButton)
        owner = tree_.rightButtonDown(at.x(), at.y(), treeKeyFlags(*event));
    if (owner)
        ownerMouseEvent(event);
}

void TreeControlWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    bool owner = true;
    if (event->button() == Qt::LeftButton)
        owner = tree_.leftButtonUp(at.x(), at.y(), treeKeyFlags(*event));
    else if (event->button() == Qt::RightButton)
        owner = tree_.rightButtonUp(at.x(), at.y(), treeKeyFlags(*event));
    if (owner)
        ownerMouseEvent(event);
}

void TreeControlWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // For another button the test stops early and the tree is not asked.
    if (event->button() != Qt::LeftButton || tree_.leftButtonDoubleClick(at.x(), at.y(), treeKeyFlags(*event)))
        ownerMouseEvent(event);
}

void TreeControlWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (tree_.mouseMove(at.x(), at.y(), treeKeyFlags(*event)))
        ownerMouseEvent(event);
}

void TreeControlWidget::leaveEvent(QEvent* event)
{
    tree_.mouseLeave();
    QAbstractScrollArea::leaveEvent(event);
}

ScrollRect TreeControlWidget::clientRect() const
{
    const QRect area = viewport()->rect();
    // The right and bottom edges are exclusive: a viewport 200 wide gives 200, where
    // QRect::right() would give 199. invalidate() relies on this when it takes differences as
    // sizes.
    return {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
}

void TreeControlWidget::invalidate(const ScrollRect& area, bool)
{
    viewport()->update(QRect(area.left, area.top, area.right - area.left, area.bottom - area.top));
}

// No pixels are shifted; the whole viewport is repainted at the new position.
void TreeControlWidget::scrollChanged(std::int32_t, std::int32_t) { viewport()->update(); }

bool TreeControlWidget::cursorOverView() const
{
    // Reads the pointer's present position, not that of the last mouse event, so it also answers
    // when no event has come.
    const PaintPoint at = clientFromScreen(input_.cursorPosition());
    return clientRect().contains(at.x, at.y);
}

void TreeControlWidget::setCapture(bool)
{
    // Qt grabs the mouse for the widget a button was pressed on.
}

void TreeControlWidget::setSplitCursor(bool on)
{
    if (on)
        viewport()->setCursor(Qt::SplitHCursor);
    else
        viewport()->unsetCursor();
}

PaintPoint TreeControlWidget::clientFromScreen(CursorPosition screen) const
{
    const QPoint at = viewport()->mapFromGlobal(QPoint(screen.x, screen.y));
    return {at.x(), at.y()};
}

PaintPoint TreeControlWidget::mainWindowFromClient(PaintPoint client) const
{
    // The result is relative to the top-level window holding the tree, which is the widget itself
    // when it has no parent.
    const QPoint at = viewport()->mapTo(window(), QPoint(client.x, client.y));
    return {at.x(), at.y()};
}

} // namespace vm
