// The desktop's message band (object name "MessageOverlay"): a frameless
// top-level tool window across its owner that hosts one content widget
// while the owner is disabled.
//
// User-interface thread only.
#pragma once

#include "applications/ui/hints/message_overlay.h"

#include <QPointer>
#include <QWidget>

namespace vm {

class MessageOverlayWindow final : public IMessageOverlayWindow {
public:
    // `owner` is the main window (borrowed).
    MessageOverlayWindow(ITimerHost* timers, QWidget* owner);
    ~MessageOverlayWindow() override;

    // Shows `content` in the band, runs its loop and answers its result
    // (-2 when a content is shown).
    std::int32_t showOverlayModal(IOverlayContent* content, std::uint32_t height)
    {
        return overlay_.showOverlayModal(content, height);
    }
    MessageOverlay& overlay() { return overlay_; }
    // The band's widget, the parent of the content's widget; null while
    // hidden.
    QWidget* widget() const { return widget_.data(); }

    bool windowExists() const override;
    void createWindow(const PaintRect& rect) override;
    void destroyWindow() override;
    void moveWindow(const PaintRect& rect) override;
    void setWindowAlpha(std::uint8_t alpha) override;
    bool isWindowEnabled() const override;
    void setWindowEnabled(bool enabled) override;
    OverlayOwnerGeometry ownerGeometry() const override;
    void setOwnerEnabled(bool enabled) override;

private:
    QPointer<QWidget> owner_;
    QPointer<QWidget> widget_;
    MessageOverlay overlay_;
};

// A content that hosts a widget: the widget is put in the band and its
// loop (a VeldmarkModalDialog's when it is one) runs until it closes.
HRESULT createWidgetOverlayContent(QWidget* content, IOverlayContent** out);

} // namespace vm
