/*
 * Passes the window's Qt events to the pane logic in pane_ and carries out what that logic asks of
 * its window. Shows, hides, resizes and switch notifications go in; showing a client, placing the
 * switch and repainting come back through the private ContextViewWindow overrides. Client windows
 * cross this border as void pointers that hold a QWidget pointer at both ends.
 */
#include "applications/ui/qt/context_view_widget.h"

#include "applications/ui/qt/console_view_widget.h"
#include "applications/ui/qt/view_type_switch_widget.h"

#include <QHideEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>
#include <QWheelEvent>

namespace vm {
namespace {

constexpr QColor kPaneBackground(32, 32, 32);

QString shortClassName(const QObject* object)
{
    // className() includes namespaces: in "vm::ConsoleViewWidget" the last colon is at 3, so the
    // text from 4 on is kept. Without a colon lastIndexOf gives -1 and the whole name stays.
    const QString name = QString::fromLatin1(object->metaObject()->className());
    return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
}

} // namespace

void registerConsoleClient(ContextViewClientRegistry& registry, ILogFile* log, ProgressTracker* tracker,
                           ITimerHost& timers)
{
    registry.add({kConsoleViewType}, [log, tracker, &timers](ContextView&, void* paneWindow) {
        auto* console = new ConsoleViewWidget(log, tracker, timers, static_cast<QWidget*>(paneWindow));
        // The pane shows it when it attaches the client.
        console->hide();
        // The cast to QWidget comes before the conversion to void*, because clientWidget() and
        // showClientWindow() cast back to QWidget, and a derived pointer need not have the same
        // address.
        return ContextViewClient{&console->console(), static_cast<QWidget*>(console)};
    });
}

namespace panes {

ContextView::ContextView(std::int32_t index, const ContextViewClientRegistry* registry, ContextViewHost& host,
                         ITimerHost& timers, QWidget* parent)
    : QWidget(parent), pane_(index, registry, *this, host)
{
    setObjectName(QString::fromStdString(pane_.windowName()));
    // Qt no longer clears the area before a paint, so paintEvent has to fill the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    switch_ = new ViewTypeSwitch(timers, this);
    pane_.setSwitch(&switch_->logic());
    connect(switch_, &ViewTypeSwitch::notified, this,
            [this](quint32 id, quint32 code) { (void)pane_.onCommand(id, code); });
}

// The logic is told while pane_ and the child windows still exist; QWidget's destructor deletes
// the children after the members are gone.
ContextView::~ContextView() { pane_.paneDestroyed(); }

QJsonObject ContextView::dumpExtra() const
{
    const std::string_view name = contextViewTypeName(pane_.currentViewType());
    const QWidget* client = clientWidget();
    return QJsonObject{
        {QStringLiteral("index"), pane_.index()},
        {QStringLiteral("type"), static_cast<qint64>(pane_.currentViewType())},
        {QStringLiteral("typeName"), QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()))},
        {QStringLiteral("previous"), static_cast<qint64>(pane_.previousViewType())},
        {QStringLiteral("cursor"), pane_.followedCursor()},
        {QStringLiteral("allowed"), static_cast<qint64>(pane_.allowedViewTypes())},
        {QStringLiteral("client"), client ? QJsonValue(shortClassName(client)) : QJsonValue(QJsonValue::Null)},
    };
}

void ContextView::showClientWindow(void* window, bool shown)
{
    auto* client = static_cast<QWidget*>(window);
    if (!client)
        return;
    if (!shown) {
        // Cleared only when it is this client, so hiding one client can't take the focus from
        // another already shown.
        if (focusProxy() == client)
            setFocusProxy(nullptr);
        client->hide();
        return;
    }
    // resizeEvent sizes only the current client, so one that was hidden may have an outdated size.
    client->setGeometry(rect());
    client->show();
    // The pane's focus is its client's: keys typed into the pane reach the
    // view it shows.
    if (client->focusPolicy() != Qt::NoFocus)
        setFocusProxy(client);
    // A client made after the switch lies above it among the pane's children and would cover it.
    switch_->raise();
}

void ContextView::placeSwitch(const SwitchRect& place)
{
    // An open list keeps its height until it closes.
    const int height = switch_->logic().dropped() ? switch_->height() : place.height;
    switch_->setGeometry(place.x, place.y, place.width, height);
}

void ContextView::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    painter.fillRect(rect(), kPaneBackground);
}

void ContextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (QWidget* client = clientWidget())
        client->setGeometry(rect());
    pane_.paneResized();
}

void ContextView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar keeps its client.
    if (!event->spontaneous())
        pane_.paneShown(true);
}

void ContextView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        pane_.paneShown(false);
}

void ContextView::wheelEvent(QWheelEvent* event) { event->accept(); }

} // namespace panes
} // namespace vm
