// The window of the notifications panel: a frameless tool window under the
// ribbon's notification button that paints the panel's rows, hands it the
// mouse and focus, and runs the panel's loop. The loop is a local event
// loop, not an application-modal one, so the main window stays enabled
// (no dark overlay) while the application context keeps being pumped.
//
// User-interface thread only.
#pragma once

#include "applications/ui/notices/notifications_panel.h"
#include "applications/ui/qt/modal_dialog.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QPointer>

namespace vm {

class NotificationsPanelWindow final : public VeldmarkModalDialog, public INotificationsPanelWindow {
    Q_OBJECT

public:
    // `panel` is borrowed and outlives the window; `owner` is the main
    // window (may be null); without `timers` the pump runs on Qt's timers.
    NotificationsPanelWindow(NotificationsPanel& panel, QWidget* owner, ITimerHost* timers = nullptr);
    ~NotificationsPanelWindow() override;

    void endPanelLoop(std::int32_t code) override;
    void resizePanel(std::int32_t width, std::int32_t height) override;
    void movePanel(std::int32_t x, std::int32_t y) override;
    void repaintPanel() override;
    void capturePanelMouse(bool capture) override;
    std::int32_t runPanelLoop() override;

    bool loopRunning() const { return loop_ != nullptr; }

    // The rows for the window dump.
    Q_INVOKABLE QJsonObject dumpExtra() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void onFocusChanged(QWidget* old, QWidget* now);

    NotificationsPanel& panel_;
    QEventLoop* loop_ = nullptr;
    std::int32_t endCode_ = 0;
    bool ended_ = false;
    QMetaObject::Connection focus_;
};

} // namespace vm
