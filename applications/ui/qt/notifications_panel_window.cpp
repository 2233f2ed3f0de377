/*
 * Joins a Qt dialog window to a panel object that holds the rows and decides what input means.
 * Mouse, leave and focus events go to the panel, and painting hands it a paint context and a text
 * painter that share one QPainter. runPanelLoop() shows the window and waits in a local QEventLoop
 * until Escape, a close, a hide or a call to endPanelLoop() ends it. `ended_` is never cleared
 * once set, so one window object serves one run.
 */
#include "applications/ui/qt/notifications_panel_window.h"

#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_paint_context.h"
#include "applications/ui/qt/qt_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace vm {
namespace {

QString stringOf(const Holder<IString>& text) { return text ? toQString(stringText(text.get())) : QString(); }

// The rows' fonts and wrapped texts on the painter the paint context
// draws with.
class QtNoticeTextPainter final : public INoticeTextPainter {
public:
    QtNoticeTextPainter(QPainter& painter, IPaintContext& paint) : painter_(painter), paint_(paint) {}

    void selectNoticeFont(InterfaceFont font) override { painter_.setFont(interfaceFont(font)); }
    // The height of one line in the painter's current font, whatever the text, so
    // selectNoticeFont() has to come first.
    std::int32_t noticeTextHeight(std::u16string_view) override { return QFontMetrics(painter_.font()).height(); }

    void drawNoticeText(const PaintRect& area, std::u16string_view text, std::uint32_t flags) override
    {
        const QRect box(area.left, area.top, area.width(), area.height());
        if (box.isEmpty())
            return;
        QString shown = toQString(text);
        const QFontMetrics metrics(painter_.font());
        int alignment = (flags & kCentre) ? Qt::AlignHCenter : Qt::AlignLeft;
        if (flags & kWordWrap) {
            alignment |= Qt::AlignTop;
            // The elided text comes back already broken into lines joined by newlines, so neither
            // the wrap flag nor the single-line flag is set for it.
            if (flags & kEllipsis)
                shown = elideWrapped(shown, metrics, box);
            else
                alignment |= Qt::TextWordWrap;
        } else {
            alignment |= Qt::TextSingleLine | ((flags & kVCentre) ? Qt::AlignVCenter : Qt::AlignTop);
            if (flags & kEllipsis)
                shown = metrics.elidedText(shown, Qt::ElideRight, box.width());
        }
        // The colour is packed with red in the high byte: 0x123456 gives red 0x12, green 0x34 and
        // blue 0x56.
        const std::uint32_t rgb = paint_.textColour();
        // Save and restore keep this clip and pen from reaching later drawing, and the
        // intersection leaves a clip already set in force.
        painter_.save();
        painter_.setClipRect(box, Qt::IntersectClip);
        painter_.setPen(QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF));
        painter_.drawText(box, alignment, shown);
        painter_.restore();
    }

private:
    // The lines that fit the box, word-wrapped, the last one ending in an
    // ellipsis when text is left over.
    QString elideWrapped(const QString& text, const QFontMetrics& metrics, const QRect& box) const
    {
        QTextLayout layout(text, painter_.font());
        layout.beginLayout();
        QStringList lines;
        const int lineHeight = metrics.height();
        int used = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(box.width());
            if (used + 2 * lineHeight > box.height()) {
                lines << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, box.width());
                break;
            }
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
            used += lineHeight;
        }
        layout.endLayout();
        return lines.join(QLatin1Char('\n'));
    }

    QPainter& painter_;
    IPaintContext& paint_;
};

} // namespace

NotificationsPanelWindow::NotificationsPanelWindow(NotificationsPanel& panel, QWidget* owner, ITimerHost* timers)
    : VeldmarkModalDialog(owner, timers), panel_(panel)
{
    setObjectName(QStringLiteral("Notifications"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Not application-modal: the main window stays enabled, so no dark
    // overlay fades in behind the panel.
    setWindowModality(Qt::NonModal);
    setProperty("vmModalLoop", true);
    setMouseTracking(true);
    // Qt no longer clears the background before a paint, so the panel's own painting has to cover
    // the whole window.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        focus_ = connect(application, &QApplication::focusChanged, this,
                         [this](QWidget* old, QWidget* now) { onFocusChanged(old, now); });
}

NotificationsPanelWindow::~NotificationsPanelWindow()
{
    // The connection goes first: its lambda calls into this object, and Qt would drop it unasked
    // only in the QObject base destructor, when this class's members are gone.
    if (focus_)
        disconnect(focus_);
    if (loop_)
        loop_->exit(0);
}

void NotificationsPanelWindow::endPanelLoop(std::int32_t code)
{
    // The first code stands. A close reaches here twice, from closeEvent() and from the hide that
    // follows, and the second call changes nothing.
    if (ended_)
        return;
    ended_ = true;
    endCode_ = code;
    if (loop_)
        loop_->exit(code);
}

void NotificationsPanelWindow::resizePanel(std::int32_t width, std::int32_t height) { setFixedSize(width, height); }

void NotificationsPanelWindow::movePanel(std::int32_t x, std::int32_t y) { move(x, y); }

void NotificationsPanelWindow::repaintPanel() { update(); }

void NotificationsPanelWindow::capturePanelMouse(bool capture)
{
    // Qt keeps the pointer with the widget that had the press until the
    // release: the drag reaches the panel outside its window already.
    (void)capture;
}

std::int32_t NotificationsPanelWindow::runPanelLoop()
{
    if (ended_)
        return endCode_;
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
    // Showing and focusing can deliver events that end the panel while `loop_` is still null.
    // Entering the loop then would block, as no later call gets past the `ended_` test to exit it.
    if (!ended_) {
        QEventLoop loop;
        loop_ = &loop;
        (void)loop.exec();
        loop_ = nullptr;
    }
    hide();
    return endCode_;
}

void NotificationsPanelWindow::onFocusChanged(QWidget* old, QWidget* now)
{
    const auto inside = [this](QWidget* widget) { return widget && (widget == this || isAncestorOf(widget)); };
    // Focus has to move from this window to another widget of the application. When the
    // application itself loses the focus, `now` is null and the panel is not told.
    if (inside(old) && now && !inside(now))
        panel_.onFocusLost();
}

void NotificationsPanelWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QtPaintContext paint(painter);
    QtNoticeTextPainter text(painter, paint);
    panel_.paint(paint, text);
}

void NotificationsPanelWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    panel_.onMouseMove(at.x(), at.y());
}

void NotificationsPanelWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    panel_.onMouseDown(at.x(), at.y());
}

void NotificationsPanelWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    panel_.onMouseUp(at.x(), at.y());
}

void NotificationsPanelWindow::leaveEvent(QEvent* event)
{
    panel_.onMouseLeave();
    VeldmarkModalDialog::leaveEvent(event);
}

void NotificationsPanelWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        endPanelLoop(0);
        return;
    }
    VeldmarkModalDialog::keyPressEvent(event);
}

void NotificationsPanelWindow::closeEvent(QCloseEvent* event)
{
    endPanelLoop(0);
    event->accept();
}

void NotificationsPanelWindow::hideEvent(QHideEvent* event)
{
    VeldmarkModalDialog::hideEvent(event);
    // A hide from elsewhere has to end the loop too, or runPanelLoop() would go on waiting with
    // nothing on screen. After an ordinary end this finds `ended_` already set.
    endPanelLoop(0);
}

QJsonObject NotificationsPanelWindow::dumpExtra() const
{
    QJsonArray rows;
    for (const NotificationRow& row : panel_.rows()) {
        QJsonObject item;
        item.insert(QStringLiteral("title"), stringOf(row.title));
        item.insert(QStringLiteral("message"), stringOf(row.message));
        item.insert(QStringLiteral("kind"), row.kind);
        item.insert(QStringLiteral("x"), row.x);
        item.insert(QStringLiteral("y"), row.y);
        item.insert(QStringLiteral("homeX"), row.homeX);
        item.insert(QStringLiteral("homeY"), row.homeY);
        item.insert(QStringLiteral("deleteState"), row.deleteState);
        item.insert(QStringLiteral("actionState"), row.actionState);
        item.insert(QStringLiteral("running"), row.running);
        rows.append(item);
    }
    return QJsonObject{{QStringLiteral("rows"), rows}};
}

} // namespace vm
