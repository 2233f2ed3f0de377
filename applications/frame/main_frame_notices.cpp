/*
 * Keeps the main window's hints, notification button and panel, dark overlay and message band, and
 * passes the frame's events on to them. NotificationUi decides what to show and calls back through
 * INotificationFrame, which FrameNotices answers from the ribbon, the frame widget and the
 * context. The ribbon may be null, so what needs it then does nothing or answers false. Command
 * handlers and posted tasks can run after the frame has gone, so they test a shared flag before
 * they touch the object.
 */
#include "applications/frame/main_frame_notices.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/frame/ribbon_bar.h"
#include "applications/ui/application_commands.h"
#include "applications/ui/hints/notification_popup.h"
#include "applications/ui/qt/dark_overlay_window.h"
#include "applications/ui/qt/hint_box_window.h"
#include "applications/ui/qt/message_overlay_window.h"
#include "applications/ui/qt/notifications_panel_window.h"
#include "applications/ui/qt/qt_text.h"
#include "platform/ui/input_state.h"
#include "platform/ui/timer_host.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

namespace vm {

namespace {

// Right and bottom are one past the last pixel, which QRect::right() and bottom() are not. A
// rectangle at left 10 with width 100 gives right 110, where QRect::right() would give 109.
PaintRect paintRect(const QRect& rect)
{
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

NotificationUiServices notificationServices(ApplicationContext& context, ITimerHost& timers)
{
    // The pointers copied into the result are plain ones, and this local goes at the return. The
    // context must therefore keep the services for as long as the result is used.
    const AppServices services(&context);
    NotificationUiServices out;
    out.timers = &timers;
    out.queues = services.queues.get();
    out.events = services.events.get();
    out.centre = context.notificationCenter();
    out.list = borrowInterface<INotificationList>(out.centre);
    // The localised "delete" of the swipe.
    out.deleteText.clear();
    return out;
}

} // namespace

FrameNotices::FrameNotices(QWidget& frame, RibbonBar* ribbon, ApplicationContext& context, ITimerHost& timers,
                           IInputState& pointer)
    : frame_(frame), ribbon_(ribbon), context_(context), timers_(timers), alive_(std::make_shared<bool>(true))
{
    // The host comes before the manager, which takes a plain pointer to it. The member order
    // repeats this: hintHost_ is declared first, so it is destroyed after hints_.
    hintHost_ = std::make_unique<QtHintHost>(&frame_, &pointer);
    hints_ = std::make_unique<HintManager>(&timers_, hintHost_.get(), makeHintBoxWindowFactory(&frame_));
    // This object is handed over as the INotificationFrame while it is still being built. The
    // members its callbacks use, the frame, ribbon, context, timers and flag, are already set by
    // the initialiser list; the overlay and the band are not made yet.
    notifications_ = std::make_unique<NotificationUi>(notificationServices(context_, timers_), this);
    darkOverlay_ = std::make_unique<DarkOverlayWindow>(&timers_, &frame_);
    messageBand_ = std::make_unique<MessageOverlayWindow>(&timers_, &frame_);
}

FrameNotices::~FrameNotices()
{
    *alive_ = false;
    // Goes first because it holds a plain pointer back to this object; the flag is already false,
    // so a command run from here on does nothing.
    notifications_.reset();
    hints_.reset();
    messageBand_.reset();
    darkOverlay_.reset();
}

// The cast is unchecked: the caller must pass a HintRequest here and a HintBoxRequest to
// updateHint, as a mix-up would be read as the wrong type.
void FrameNotices::showHint(void* data) { (void)hints_->onShowHintEvent(*static_cast<const HintRequest*>(data)); }

void FrameNotices::updateHint(void* data) { (void)hints_->onHintBoxEvent(*static_cast<const HintBoxRequest*>(data)); }

void FrameNotices::removeHints(std::uint32_t kind) { (void)hints_->removeHints(static_cast<std::int32_t>(kind)); }

void FrameNotices::notificationEvent(std::uint32_t code) { notifications_->onNotificationEvent(code); }

void FrameNotices::frameMoved()
{
    hints_->repositionHints();
    notifications_->placeNotificationsPanel();
}

void FrameNotices::fadeOverlayTo(int alpha)
{
    // Clamped before the narrowing: 300 becomes 255, where the bare cast would wrap it to 44, and
    // -5 becomes 0 rather than 251.
    darkOverlay_->fadeOverlayTo(static_cast<std::uint8_t>(std::clamp(alpha, 0, 255)));
}

bool FrameNotices::messageBandShown() const { return isMessageOverlayShown(); }

HRESULT FrameNotices::registerCommand(CommandRegistry& commands)
{
    Command command;
    command.id = kCommandNotifications;
    command.name = "ID_NOTIFICATIONS";
    // The handlers hold the flag weakly, so the registry may keep them after this object has gone;
    // an expired or false flag stops them before they use it.
    std::weak_ptr<bool> alive = alive_;
    command.handler = [this, alive] {
        if (alive.expired() || !*alive.lock())
            return E_UNEXPECTED;
        notifications_->onNotificationCommand();
        return S_OK;
    };
    command.update = [this, alive] {
        CommandState state;
        // A vanished frame leaves the command in the default CommandState.
        if (alive.expired() || !*alive.lock())
            return state;
        const NotificationUi::CommandState notices = notifications_->updateNotificationCommand();
        state.enabled = notices.enabled;
        state.checked = notices.checked ? 1 : 0;
        return state;
    };
    // The application commands hold the command's place until its work
    // comes; a frame without them registers it anew.
    if (SUCCEEDED(commands.fulfilPending(command)))
        return S_OK;
    // Reached when there was no pending place to fill; the command was not moved into the attempt
    // above, so it is still whole here.
    return commands.add(std::move(command));
}

bool FrameNotices::notificationButtonExists() { return ribbon_ && ribbon_->notificationButton(false); }

bool FrameNotices::ensureNotificationButton() { return ribbon_ && ribbon_->notificationButton(true); }

void FrameNotices::setNotificationButton(const std::u16string& tooltip, std::int32_t imageIndex)
{
    if (ribbon_)
        ribbon_->setNotificationButton(QString::fromStdU16String(tooltip), imageIndex);
}

void FrameNotices::postRemoveNotificationButton()
{
    const AppServices services(&context_);
    if (!services.queues || !ribbon_)
        return;
    // The button is removed in a posted task, not during the call. By then the ribbon or this
    // object may be gone, so the task carries a QPointer, which turns null with the widget, and
    // the weak flag.
    QPointer<RibbonBar> ribbon(ribbon_);
    std::weak_ptr<bool> alive = alive_;
    (void)postMainCall(*services.queues.get(), [ribbon, alive, this] {
        if (alive.expired() || !ribbon)
            return S_FALSE;
        // A notification that came meanwhile keeps the button.
        NotificationEntry entry;
        // The list is read when the task runs, not when it was posted. Without a list, or with no
        // entry in it, the button goes.
        INotificationList* list = borrowInterface<INotificationList>(context_.notificationCenter());
        if (list && SUCCEEDED(list->getMostSevereNotification(&entry)))
            return S_FALSE;
        ribbon->removeNotificationButton();
        return S_OK;
    });
}

void FrameNotices::relayoutRibbon()
{
    if (ribbon_)
        ribbon_->recalculate();
}

void FrameNotices::refreshCommandStates()
{
    if (ribbon_)
        ribbon_->updateCommands();
}

bool FrameNotices::notificationButtonRect(PaintRect* out)
{
    // On false the caller's rectangle is left untouched.
    if (!out || !ribbon_ || !ribbon_->notificationButton(false))
        return false;
    *out = paintRect(ribbon_->notificationButtonRect(&frame_));
    return true;
}

// Qt's geometry leaves out the title bar and borders, and for a top-level window it is in screen
// coordinates.
PaintRect FrameNotices::mainWindowRect() { return paintRect(frame_.geometry()); }

std::int32_t FrameNotices::mainWindowClientWidth() { return frame_.width(); }

HRESULT FrameNotices::postNotificationToast(std::int32_t top, IString* title, IString* message, ITask* click)
{
    const AppServices services(&context_);
    return postNotificationPopup(services.events.get(), top, title, message, click);
}

std::unique_ptr<INotificationsPanelWindow> FrameNotices::createNotificationsPanelWindow(NotificationsPanel& panel,
                                                                                        const PaintRect& rect)
{
    auto window = std::make_unique<NotificationsPanelWindow>(panel, &frame_, &timers_);
    // Placed before it is shown, so it does not first appear somewhere else. The caller owns the
    // returned window.
    window->setGeometry(rect.left, rect.top, rect.width(), rect.height());
    window->show();
    return window;
}

} // namespace vm
