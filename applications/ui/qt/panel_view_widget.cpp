#include "applications/ui/qt/panel_view_widget.h"

#include "applications/ui/context_view.h"
#include "applications/ui/qt/qt_paint_context.h"
#include "applications/ui/qt/qt_virtual_keys.h"

#include <QKeyEvent>
#include <QPainter>

namespace vm {
namespace {

// The key flags of a key down: bit 14 when the key was already down.
constexpr std::uint32_t kKeyWasDown = 0x4000;

} // namespace

PanelViewWidget::PanelViewWidget(ITimerHost& timers, QWidget* parent) : PanelStackView(timers, parent), view_(stack())
{
    setFocusPolicy(Qt::StrongFocus);
    view_.setInvalidate([this] { viewport()->update(); });
}

PanelViewWidget::~PanelViewWidget()
{
    // The content's panels go while the content that made them is alive.
    view_.viewDestroyed();
}

void PanelViewWidget::paintContent(QPainter& painter)
{
    PanelStackView::paintContent(painter);
    const QRect area = viewport()->rect();
    const ScrollableView& scroll = scrolling();
    QtPaintContext paint(painter);
    // Without a content that drew, the pane's empty-view hint would go
    // here; the pane offers its clients no hint painting yet.
    (void)view_.paintContent(paint, {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()},
                             {scroll.x(), scroll.y(), scroll.maximumX(), scroll.maximumY()});
}

void PanelViewWidget::keyPressEvent(QKeyEvent* event)
{
    const std::uint32_t key = virtualKeyOf(event->key(), event->modifiers());
    const std::uint32_t repeat = static_cast<std::uint32_t>(std::max(event->count(), 1));
    if (key != 0 && view_.keyDown(key, repeat, event->isAutoRepeat() ? kKeyWasDown : 0)) {
        event->accept();
        return;
    }
    PanelStackView::keyPressEvent(event);
}

void PanelViewWidget::keyReleaseEvent(QKeyEvent* event)
{
    const std::uint32_t key = virtualKeyOf(event->key(), event->modifiers());
    if (key != 0)
        view_.routeKeyUp(key);
    PanelStackView::keyReleaseEvent(event);
}

void registerPanelViewClient(ContextViewClientRegistry& registry, ITimerHost& timers,
                             std::function<void(int)> runCommand)
{
    registry.add({kPanelViewType, kPanelViewTypeAlternate}, [&timers, runCommand](ContextView&, void* paneWindow) {
        auto* widget = new PanelViewWidget(timers, static_cast<QWidget*>(paneWindow));
        // The pane shows it when it attaches the client.
        widget->hide();
        if (runCommand)
            QObject::connect(widget, &PanelStackView::commandPosted, widget, runCommand, Qt::QueuedConnection);
        return ContextViewClient{&widget->view(), static_cast<QWidget*>(widget)};
    });
}

} // namespace vm
