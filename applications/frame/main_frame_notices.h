// What the main window tells the person without stopping the work: the
// hint boxes and tooltips its events ask for, the notification button,
// toast and panel, the dark overlay behind modal dialogs and the message
// band. The frame owns one FrameNotices and hands it its events, its
// moves and the block rule's fades.
//
// User-interface thread only.
#pragma once

#include "applications/ui/command_registry.h"
#include "applications/ui/hints/hint_manager.h"
#include "applications/ui/notices/notification_ui.h"

#include <memory>

class QWidget;

namespace vm {

class ApplicationContext;
class DarkOverlayWindow;
class IInputState;
class ITimerHost;
class MessageOverlayWindow;
class RibbonBar;

class FrameNotices final : public INotificationFrame {
public:
    // All borrowed, outliving the notices: the main window and its ribbon
    // (may be null), the context, the window timers, and the pointer the
    // tooltips follow.
    FrameNotices(QWidget& frame, RibbonBar* ribbon, ApplicationContext& context, ITimerHost& timers,
                 IInputState& pointer);
    ~FrameNotices() override;
    FrameNotices(const FrameNotices&) = delete;
    FrameNotices& operator=(const FrameNotices&) = delete;

    // The frame's events: 0x6100, 0x6101 (data borrowed, never null), 0x6102,
    // and every event for the notifications.
    void showHint(void* data);
    void updateHint(void* data);
    void removeHints(std::uint32_t kind);
    void notificationEvent(std::uint32_t code);
    // The main window moved or was resized.
    void frameMoved();
    // The block rule: fades the dark overlay; whether the message band
    // still covers the window.
    void fadeOverlayTo(int alpha);
    bool messageBandShown() const;

    // Command 33186: the panel, checked while it is open.
    HRESULT registerCommand(CommandRegistry& commands);

    HintManager& hints() { return *hints_; }
    // The message band over the main window, for modal pages.
    MessageOverlayWindow* messageBand() { return messageBand_.get(); }
    NotificationUi& notifications() { return *notifications_; }

    // INotificationFrame
    bool notificationButtonExists() override;
    bool ensureNotificationButton() override;
    void setNotificationButton(const std::u16string& tooltip, std::int32_t imageIndex) override;
    void postRemoveNotificationButton() override;
    void relayoutRibbon() override;
    void refreshCommandStates() override;
    bool notificationButtonRect(PaintRect* out) override;
    PaintRect mainWindowRect() override;
    std::int32_t mainWindowClientWidth() override;
    HRESULT postNotificationToast(std::int32_t top, IString* title, IString* message, ITask* click) override;
    std::unique_ptr<INotificationsPanelWindow> createNotificationsPanelWindow(NotificationsPanel& panel,
                                                                              const PaintRect& rect) override;

private:
    QWidget& frame_;
    RibbonBar* ribbon_;
    ApplicationContext& context_;
    ITimerHost& timers_;
    std::unique_ptr<IHintHost> hintHost_;
    std::unique_ptr<HintManager> hints_;
    std::unique_ptr<NotificationUi> notifications_;
    std::unique_ptr<DarkOverlayWindow> darkOverlay_;
    std::unique_ptr<MessageOverlayWindow> messageBand_;
    // Whether the frame still exists when posted work runs.
    std::shared_ptr<bool> alive_;
};

} // namespace vm
