// The main window's side of the notifications: the ribbon button that
// shows the most severe entry, the toast of a new entry, and the panel
// that lists them. The main window owns one NotificationUi, hands every
// application event to onNotificationEvent, routes command 33186 to
// onNotificationCommand / updateNotificationCommand and calls
// placeNotificationsPanel when its position changes. Everything a window
// does goes through INotificationFrame.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/task.h"
#include "applications/ui/notices/notifications_panel.h"
#include "applications/ui/tree/paint_context.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vm {

// What the main window does for the notifications.
class INotificationFrame {
public:
    virtual ~INotificationFrame() = default;

    // The ribbon's notification button: whether it exists; made when
    // missing (false when there is no ribbon bar).
    virtual bool notificationButtonExists() = 0;
    virtual bool ensureNotificationButton() = 0;
    virtual void setNotificationButton(const std::u16string& tooltip, std::int32_t imageIndex) = 0;
    // Removes the button later, from the main queue.
    virtual void postRemoveNotificationButton() = 0;
    virtual void relayoutRibbon() = 0;
    virtual void refreshCommandStates() = 0;
    // The button's rectangle in the main window's client coordinates;
    // false when it does not exist.
    virtual bool notificationButtonRect(PaintRect* out) = 0;
    // The main window's rectangle on the screen and its client width.
    virtual PaintRect mainWindowRect() = 0;
    virtual std::int32_t mainWindowClientWidth() = 0;

    // Shows the toast (hint 47) with its top `top` pixels below the main
    // window's top; `click` (held by the toast) runs when it is clicked.
    virtual HRESULT postNotificationToast(std::int32_t top, IString* title, IString* message, ITask* click) = 0;
    // A window for `panel` at the rectangle (screen coordinates), shown
    // when made; null when it cannot be made.
    virtual std::unique_ptr<INotificationsPanelWindow> createNotificationsPanelWindow(NotificationsPanel& panel,
                                                                                      const PaintRect& rect) = 0;
};

// What the controller reaches: all borrowed, outliving it.
struct NotificationUiServices {
    ITimerHost* timers = nullptr;
    IAppQueues* queues = nullptr;
    IAppEvents* events = nullptr; // 0x6102 to hide the toast
    INotificationCenter* centre = nullptr;
    INotificationList* list = nullptr;
    // The swipe label; empty: string 8318 of the translation.
    std::u16string deleteText;
};

// The panel and the window that shows it, alive while the panel is open.
struct NotificationsPanelHolder {
    explicit NotificationsPanelHolder(const NotificationsPanelServices& services) : panel(services) {}
    ~NotificationsPanelHolder();
    NotificationsPanel panel;
    std::unique_ptr<INotificationsPanelWindow> window;
};

class NotificationUi {
public:
    NotificationUi(NotificationUiServices services, INotificationFrame* frame);
    ~NotificationUi();
    NotificationUi(const NotificationUi&) = delete;
    NotificationUi& operator=(const NotificationUi&) = delete;

    void setPanelWidth(std::int32_t width) { panelWidth_ = width; }
    std::int32_t panelWidth() const { return panelWidth_; }

    // Every application event.
    void onNotificationEvent(std::uint32_t code);
    // The button follows `entry`, or goes when null.
    void updateNotificationButton(const NotificationEntry* entry);
    // The toast of `entry` (nothing without a button).
    HRESULT showNotificationToast(const NotificationEntry& entry);
    // Runs the panel's loop: E_FAIL when one is open or cannot be made,
    // S_FALSE without a button.
    HRESULT openNotificationsPanel();
    // Posts openNotificationsPanel to the main queue.
    HRESULT postOpenNotificationsPanel();
    void placeNotificationsPanel();

    // Command 33186 and its update: checked while the panel is open,
    // always enabled.
    void onNotificationCommand();
    struct CommandState {
        bool enabled = true;
        bool checked = false;
    };
    CommandState updateNotificationCommand() const;

    bool panelOpen() const { return static_cast<bool>(holder_); }
    // The open panel, or null.
    NotificationsPanel* openPanel() const;

private:
    bool panelPosition(std::int32_t* x, std::int32_t* y);

    NotificationUiServices services_;
    INotificationFrame* frame_ = nullptr;
    std::int32_t panelWidth_ = kNotificationsPanelWidth;
    std::shared_ptr<NotificationsPanelHolder> holder_;
    std::shared_ptr<bool> alive_;
};

} // namespace vm
