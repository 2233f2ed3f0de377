/*
 * Provides the real window behind the message band and an adapter that lets an ordinary widget be
 * its content. MessageOverlayWindow passes itself to its MessageOverlay member and carries out the
 * window operations on a band widget that exists only between createWindow() and destroyWindow().
 * The adapter moves the caller's widget into that band, runs a loop until the widget closes, and
 * hands it back without a parent. Band, owner and content are held by QPointer, so operations on
 * one that has been destroyed do nothing or report failure.
 */
#include "applications/ui/qt/message_overlay_window.h"

#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QScreen>

namespace vm {
namespace {

QRect toQRect(const PaintRect& rect) { return QRect(rect.left, rect.top, rect.width(), rect.height()); }

PaintRect toPaintRect(const QRect& rect)
{
    // QRect::right() is left + width - 1, while PaintRect's right and bottom lie one past the
    // edge, so the sizes are added instead: a 100 x 50 rectangle at (10, 20) becomes {10, 20, 110,
    // 70}.
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

// Ends a loop when the watched widget is hidden or goes away.
class HideWatcher final : public QObject {
public:
    HideWatcher(QWidget* widget, QEventLoop* loop) : loop_(loop) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide || event->type() == QEvent::Close)
            loop_->quit();
        // The event is only observed; the widget still gets it.
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop* loop_;
};

// A content over a widget the caller owns: put in the band while shown,
// given back (without a parent) when closed.
class WidgetOverlayContent final : public ComObject<WidgetOverlayContent, IOverlayContent> {
public:
    HRESULT init(QWidget* content)
    {
        if (!content)
            return E_INVALIDARG;
        content_ = content;
        return S_OK;
    }

    bool hasContentWindow() override { return content_ && attached_; }

    HRESULT attachContent(IMessageOverlayWindow* overlay, const PaintRect& client) override
    {
        auto* band = dynamic_cast<MessageOverlayWindow*>(overlay);
        if (!content_ || !band || !band->widget())
            return E_UNEXPECTED;
        // Qt::Widget drops any window flags, so even a dialog becomes a plain child of the band.
        // Changing the parent hides a widget, hence the show() below.
        content_->setParent(band->widget(), Qt::Widget);
        content_->setGeometry(toQRect(client));
        content_->show();
        attached_ = true;
        return S_OK;
    }

    void resizeContent(std::int32_t width, std::int32_t height) override
    {
        if (content_ && attached_)
            content_->setGeometry(0, 0, width, height);
    }

    void closeContent() override
    {
        attached_ = false;
        if (!content_)
            return;
        // Hiding also ends a loop that runContentModal() has waiting on this widget. The parent is
        // then cleared so that deleting the band does not delete the caller's widget with it.
        content_->hide();
        content_->setParent(nullptr);
    }

    std::int32_t runContentModal() override
    {
        if (!content_)
            return -1;
        // A dialog runs its own loop and its result code is passed on; any other widget gets a
        // local loop and answers 0. Without a content the answer is -1.
        if (auto* dialog = qobject_cast<QDialog*>(content_.data()))
            return dialog->exec();
        QEventLoop loop;
        HideWatcher watcher(content_.data(), &loop);
        QObject::connect(content_.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
        // A widget that is already hidden would send no further hide event, and the loop would
        // never end.
        if (content_->isVisible())
            loop.exec();
        return 0;
    }

private:
    QPointer<QWidget> content_;
    bool attached_ = false;
};

} // namespace

MessageOverlayWindow::MessageOverlayWindow(ITimerHost* timers, QWidget* owner) : owner_(owner), overlay_(timers, this)
{
}

MessageOverlayWindow::~MessageOverlayWindow()
{
    if (widget_)
        delete widget_.data();
}

bool MessageOverlayWindow::windowExists() const { return !widget_.isNull(); }

void MessageOverlayWindow::createWindow(const PaintRect& rect)
{
    if (widget_)
        return;
    // Without a parent: the owner is disabled while the band shows, and a
    // disabled parent would disable the band too.
    widget_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    widget_->setObjectName(QStringLiteral("MessageOverlay"));
    widget_->setAttribute(Qt::WA_ShowWithoutActivating);
    // The band starts fully transparent and becomes visible through setWindowAlpha().
    widget_->setWindowOpacity(0.0);
    widget_->setGeometry(toQRect(rect));
    widget_->show();
}

void MessageOverlayWindow::destroyWindow()
{
    if (widget_) {
        QWidget* widget = widget_.data();
        // Cleared first, so windowExists() is already false during the hide. deleteLater() leaves
        // the widget alive for handlers of it that are still running.
        widget_ = nullptr;
        widget->hide();
        widget->deleteLater();
    }
}

void MessageOverlayWindow::moveWindow(const PaintRect& rect)
{
    if (widget_)
        widget_->setGeometry(toQRect(rect));
}

void MessageOverlayWindow::setWindowAlpha(std::uint8_t alpha)
{
    // Maps 0 to 255 onto Qt's 0.0 to 1.0; 51 gives 0.2.
    if (widget_)
        widget_->setWindowOpacity(alpha / 255.0);
}

bool MessageOverlayWindow::isWindowEnabled() const { return widget_ && widget_->isEnabled(); }

void MessageOverlayWindow::setWindowEnabled(bool enabled)
{
    if (widget_)
        widget_->setEnabled(enabled);
}

OverlayOwnerGeometry MessageOverlayWindow::ownerGeometry() const
{
    OverlayOwnerGeometry geometry;
    if (!owner_)
        return geometry;
    geometry.frame = toPaintRect(owner_->frameGeometry());
    geometry.maximised = owner_->isMaximized();
    if (QScreen* screen = owner_->screen())
        geometry.workArea = toPaintRect(screen->availableGeometry());
    // The distance from the frame's top to the client area's top: 131 - 100 gives a caption of 31
    // pixels.
    geometry.captionHeight = owner_->geometry().top() - owner_->frameGeometry().top();
    return geometry;
}

void MessageOverlayWindow::setOwnerEnabled(bool enabled)
{
    if (owner_)
        owner_->setEnabled(enabled);
}

HRESULT createWidgetOverlayContent(QWidget* content, IOverlayContent** out)
{
    return createObject<IOverlayContent, WidgetOverlayContent>(out, content);
}

} // namespace vm
