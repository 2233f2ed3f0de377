/*
 * Hosts settings panels as child widgets of a scrolling viewport and serves as the window side of
 * the stack logic in `stack_`. Input flows inwards: mouse events from the viewport and from the
 * panels' own widgets, resizes and scrolls are handed to the stack in viewport coordinates. The
 * other methods answer the stack's requests to attach, place, repaint and close panels. `widgets_`
 * links each attached panel to its widget from attachPanel() until closePanel().
 */
#include "applications/ui/qt/panel_stack_view.h"

#include "applications/ui/qt/property_grid_widget.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace vm {
namespace {

QRect qtRect(const PaintRect& area) { return QRect(area.left, area.top, area.width(), area.height()); }

bool isMouseMessage(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return true;
    default:
        return false;
    }
}

} // namespace

PanelStackView::PanelStackView(ITimerHost& timers, QWidget* parent)
    : ScrollableViewWidget(timers, parent), timers_(timers), stack_(host_, scrolling(), timers)
{
    setObjectName(QStringLiteral("PanelStackView"));
    stack_.onWindowCreated();
}

PanelStackView::~PanelStackView()
{
    // Goes up first: a panel closed during the call below then has its widget deleted at once, not
    // left for an event loop to delete later.
    ending_ = true;
    stack_.onWindowDestroyed();
}

PropertyGridPanelWidget* PanelStackView::widgetOf(IStackPanel* panel) const
{
    const auto at = widgets_.find(panel);
    return at == widgets_.end() ? nullptr : at->second;
}

void PanelStackView::onScrollChanged(std::int32_t, std::int32_t) { stack_.onScrolled(); }

void PanelStackView::paintContent(QPainter& painter)
{
    painter.fillRect(viewport()->rect(), QColor::fromRgb(0xFF000000u | kStackBackground));
    const std::u16string header = headerText();
    if (header.empty())
        return;
    constexpr int kHeaderLeft = 6;
    constexpr int kHeaderTop = 10;
    painter.setPen(QColor::fromRgb(0xA4, 0xA4, 0xA4));
    // The header scrolls vertically with the content: at a scroll position of 25 its top is 10 -
    // 25 = -15. Its left edge stays fixed.
    const QRect area(kHeaderLeft, kHeaderTop - scrolling().y(), viewport()->width() - kHeaderLeft,
                     painter.fontMetrics().height());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QString::fromUtf16(header.data(), static_cast<qsizetype>(header.size())));
}

void PanelStackView::resizeEvent(QResizeEvent* event)
{
    ScrollableViewWidget::resizeEvent(event);
    stack_.onResized();
}

void PanelStackView::mouseToStack(QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    switch (type) {
    // Qt sends the second press of a double click as this type instead of a press; without it the
    // stack would get a release with no press before it.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        stack_.leftButtonDown(at.x(), at.y());
        break;
    case QEvent::MouseButtonRelease:
        stack_.leftButtonUp(at.x(), at.y());
        break;
    case QEvent::MouseMove:
        stack_.mouseMove(at.x(), at.y(), buttons.testFlag(Qt::LeftButton));
        break;
    default:
        break;
    }
}

void PanelStackView::ownerMouseEvent(QMouseEvent* event)
{
    // A move reports no button of its own, so the test for the left button must leave moves out.
    if (event->type() != QEvent::MouseMove && event->button() != Qt::LeftButton)
        return;
    mouseToStack(event->type(), event->position().toPoint(), event->buttons());
}

bool PanelStackView::eventFilter(QObject* watched, QEvent* event)
{
    // Messages on a panel's widget itself (its header and frame; the grid
    // is a child of its own) go to the stack in the viewport's coordinates.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->parentWidget() != viewport() || !isMouseMessage(event->type()))
        return ScrollableViewWidget::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (event->type() != QEvent::MouseMove && mouse->button() != Qt::LeftButton)
        return true;
    // For a widget at (0, 40), a press at (12, 5) reaches the stack as (12, 45). Returning true
    // keeps the event from the widget itself, and the other buttons' presses are swallowed above
    // in the same way.
    mouseToStack(event->type(), widget->mapTo(viewport(), mouse->position().toPoint()), mouse->buttons());
    return true;
}

// --- The stack's host ------------------------------------------------------

PaintRect PanelStackView::stackClientRect() const
{
    const QRect area = viewport()->rect();
    return {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
}

void PanelStackView::invalidateArea(const PaintRect& area)
{
    const QRect rect = qtRect(area);
    viewport()->update(rect);
    for (const auto& [panel, widget] : widgets_)
        if (widget->geometry().intersects(rect))
            widget->update(rect.translated(-widget->pos()));
}

void PanelStackView::invalidateEverything()
{
    viewport()->update();
    for (const auto& [panel, widget] : widgets_)
        widget->update();
}

bool PanelStackView::cursorInside() const
{
    // Only the position counts, so another window lying over the viewport does not make this
    // false.
    return viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos()));
}

HRESULT PanelStackView::attachPanel(IStackPanel& panel, const PaintRect& rect)
{
    PropertyGridPanel* grid = propertyGridPanelOf(&panel);
    if (!grid)
        return E_NOINTERFACE;
    auto* widget = new PropertyGridPanelWidget(*grid, viewport());
    const HRESULT created = widget->createResult();
    // A widget that failed is deleted before it is wired up or recorded, so `widgets_` holds only
    // working ones.
    if (FAILED(created)) {
        delete widget;
        return created;
    }
    widget->setPanelStack(&stack_);
    widget->setTimerHost(&timers_);
    connect(widget, &PropertyGridPanelWidget::commandPosted, this, &PanelStackView::commandPosted);
    widget->setGeometry(qtRect(rect));
    widget->installEventFilter(this);
    widget->show();
    widgets_[&panel] = widget;
    return S_OK;
}

void PanelStackView::closePanel(IStackPanel& panel)
{
    const char16_t* title = panel.getNameText();
    closedTitles_.emplace_back(title ? title : u"");
    const auto at = widgets_.find(&panel);
    if (at == widgets_.end()) {
        (void)panel.close();
        return;
    }
    PropertyGridPanelWidget* widget = at->second;
    // The entry goes before the panel is closed, so calls that come back during the closing find
    // no widget for it. The filter and the stack link are cut for the same reason.
    widgets_.erase(at);
    widget->removeEventFilter(this);
    widget->setPanelStack(nullptr);
    widget->closePanel();
    widget->hide();
    // A panel usually leaves from inside its own widget's mouse message.
    if (ending_)
        delete widget;
    else
        widget->deleteLater();
}

void PanelStackView::placePanel(IStackPanel& panel, const PaintRect& rect)
{
    PropertyGridPanelWidget* widget = widgetOf(&panel);
    if (!widget) {
        (void)panel.setRect(rect);
        return;
    }
    // Only the first panel of the stack may start maximised.
    widget->setMaximisedByDefaultAllowed(stack_.indexOfPanel(&panel) == 0);
    widget->setGeometry(qtRect(rect));
    // Setting an unchanged rectangle repaints nothing, so the repaint is asked for separately.
    widget->update();
}

PaintPoint PanelStackView::panelOrigin(IStackPanel& panel) const
{
    const PropertyGridPanelWidget* widget = widgetOf(&panel);
    if (!widget)
        return {};
    return {widget->x(), widget->y()};
}

} // namespace vm
