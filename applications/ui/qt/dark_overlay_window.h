// The desktop's dark overlay: a black frameless top-level window (object
// name "darkOverlay") that lets the mouse through and never takes the
// focus, covering its owner's frame (the work area when the owner is
// maximised), with the application's modal window raised above it after
// each show.
//
// User-interface thread only.
#pragma once

#include "applications/ui/hints/dark_overlay.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace vm {

class DarkOverlayWidget;

// The window seam; owns the fade model too, so that the frame holds one
// object.
class DarkOverlayWindow final : public IDarkOverlayWindow {
public:
    // `owner` is the window the overlay darkens (borrowed).
    DarkOverlayWindow(ITimerHost* timers, QWidget* owner);
    ~DarkOverlayWindow() override;

    // 120 when the owner is disabled by a modal dialog, 0 when enabled.
    void fadeOverlayTo(std::uint8_t alpha) { overlay_.fadeOverlayTo(alpha); }
    const DarkOverlay& overlay() const { return overlay_; }
    DarkOverlayWidget* widget() const { return widget_.data(); }

    bool windowExists() const override;
    void createWindow(std::uint8_t alpha) override;
    void destroyWindow() override;
    void setWindowAlpha(std::uint8_t alpha) override;

private:
    QPointer<QWidget> owner_;
    QPointer<DarkOverlayWidget> widget_;
    DarkOverlay overlay_;
};

class DarkOverlayWidget final : public QWidget {
    Q_OBJECT

public:
    DarkOverlayWidget(const DarkOverlay& overlay, QWidget* owner);
    // Covers the owner and puts the modal window above it.
    void cover();
    void detach() { overlay_ = nullptr; }

    // The harness's dump: alpha, target, t.
    Q_INVOKABLE QJsonObject dumpExtra() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    const DarkOverlay* overlay_;
    QPointer<QWidget> owner_;
};

} // namespace vm
