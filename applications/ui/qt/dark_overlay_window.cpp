/*
 * Lays a black widget over the owner and sets its strength through window opacity. The fade gets
 * this object as its window, and the create, alpha and destroy calls act on one widget held by a
 * guarded pointer, so they do nothing harmful once Qt has deleted it with its owner. The widget
 * keeps a plain pointer to the fade for its dump, which is why it is detached before it is
 * released.
 */
#include "applications/ui/qt/dark_overlay_window.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>

namespace vm {

DarkOverlayWindow::DarkOverlayWindow(ITimerHost* timers, QWidget* owner) : owner_(owner), overlay_(timers, this) {}

DarkOverlayWindow::~DarkOverlayWindow() { destroyWindow(); }

void DarkOverlayWindow::createWindow(std::uint8_t alpha)
{
    if (widget_)
        return;
    widget_ = new desktop::DarkOverlay(overlay_, owner_.data());
    // Dividing by 255.0 keeps the fraction: 120 gives about 0.47, where integer division would
    // give 0. Opacity and geometry are set before show, so the first frame is already right.
    widget_->setWindowOpacity(alpha / 255.0);
    widget_->cover();
    widget_->show();
}

void DarkOverlayWindow::destroyWindow()
{
    if (widget_) {
        desktop::DarkOverlay* widget = widget_.data();
        // Cleared first, so windowExists() is false at once although the widget itself lives until
        // the event loop runs deleteLater.
        widget_ = nullptr;
        widget->detach();
        widget->hide();
        widget->deleteLater();
    }
}

void DarkOverlayWindow::setWindowAlpha(std::uint8_t alpha)
{
    if (widget_)
        widget_->setWindowOpacity(alpha / 255.0);
}

namespace desktop {

DarkOverlay::DarkOverlay(const vm::DarkOverlay& overlay, QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus),
      overlay_(&overlay), owner_(owner)
{
    setObjectName(QStringLiteral("darkOverlay"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
}

void DarkOverlay::cover()
{
    QWidget* owner = owner_.data();
    if (!owner)
        return;
    QRect area = owner->frameGeometry();
    if (owner->isMaximized() && owner->screen())
        area = owner->screen()->availableGeometry();
    setGeometry(area);
}

QJsonObject DarkOverlay::dumpExtra() const
{
    QJsonObject extra;
    // Null after detach(), while the widget still waits for its deletion; the dump is then empty.
    if (!overlay_)
        return extra;
    extra.insert(QStringLiteral("alpha"), overlay_->blendedAlpha());
    extra.insert(QStringLiteral("target"), overlay_->targetAlpha());
    extra.insert(QStringLiteral("t"), static_cast<double>(overlay_->t()));
    return extra;
}

void DarkOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void DarkOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The modal dialog stays above the overlay.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this)
        modal->raise();
}

} // namespace desktop
} // namespace vm
