// The desktop's dark overlay: a black frameless top-level window (class
// DarkOverlay, object name "darkOverlay") that lets the mouse through and
// never takes the focus, covering its owner's frame (the work area when the
// owner is maximised), with the application's modal window raised above it
// after each show.
//
// User-interface thread only.
#pragma once

#include "applications/ui/hints/dark_overlay.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

namespace vm {

namespace desktop {
class DarkOverlay;
}

// The window seam; it owns the fade too, so that the frame holds one
// object.
class DarkOverlayWindow final : public IDarkOverlayWindow {
public:
    // `owner` is the window the overlay darkens (borrowed).
    DarkOverlayWindow(ITimerHost* timers, QWidget* owner);
    ~DarkOverlayWindow() override;
    DarkOverlayWindow(const DarkOverlayWindow&) = delete;
    DarkOverlayWindow& operator=(const DarkOverlayWindow&) = delete;

    // 120 when the owner is disabled by a modal dialog, 0 when it is
    // enabled again.
    void fadeOverlayTo(std::uint8_t alpha) { overlay_.fadeOverlayTo(alpha); }
    const vm::DarkOverlay& overlay() const { return overlay_; }
    desktop::DarkOverlay* widget() const { return widget_.data(); }

    bool windowExists() const override { return !widget_.isNull(); }
    void createWindow(std::uint8_t alpha) override;
    void destroyWindow() override;
    void setWindowAlpha(std::uint8_t alpha) override;

private:
    QPointer<QWidget> owner_;
    QPointer<desktop::DarkOverlay> widget_;
    vm::DarkOverlay overlay_;
};

namespace desktop {

class DarkOverlay final : public QWidget {
    Q_OBJECT

public:
    DarkOverlay(const vm::DarkOverlay& overlay, QWidget* owner);
    // Covers the owner and puts the modal window above the overlay.
    void cover();
    void detach() { overlay_ = nullptr; }

    // The harness's dump: alpha (what the window shows), target, t.
    Q_INVOKABLE QJsonObject dumpExtra() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    const vm::DarkOverlay* overlay_;
    QPointer<QWidget> owner_;
};

} // namespace desktop
} // namespace vm
