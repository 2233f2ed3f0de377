/*
 * Turns application events into a ribbon button, a toast and a panel of notifications. Events
 * arrive at onNotificationEvent, which reads the list again each time and carries no entry between
 * calls. A toast click and the ribbon command both go through postOpenNotificationsPanel, so the
 * panel opens from the main queue and not inside the handler. While it is open, holder_ is set,
 * and that one pointer suppresses toasts, checks the command and refuses a second opening.
 */
#include "applications/ui/notices/notification_ui.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/hints/hint_pages.h"
#include "applications/ui/main_frame_events.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vm {
namespace {

NotificationsPanelServices panelServices(const NotificationUiServices& services)
{
    NotificationsPanelServices out;
    out.timers = services.timers;
    out.queues = services.queues;
    out.centre = services.centre;
    out.list = services.list;
    out.deleteText = services.deleteText;
    if (out.deleteText.empty()) {
        char16_t buffer[64];
        out.deleteText = loadLocalizedStringBuffer(kNotificationDeleteString, buffer, std::size(buffer), u"delete");
    }
    return out;
}

std::u16string stringCopy(const Holder<IString>& text)
{
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (!text || FAILED(text->GetBuffer(&chars, &count)) || !chars)
        return {};
    // The count may include the terminator; the length never does.
    return {chars, static_cast<std::size_t>(std::min<std::uint64_t>(count, text->GetLength()))};
}

} // namespace

// The window was made with a reference to the panel, so the panel is closed first and the window
// destroyed while the panel still exists.
NotificationsPanelHolder::~NotificationsPanelHolder()
{
    panel.close();
    window.reset();
}

NotificationUi::NotificationUi(NotificationUiServices services, INotificationFrame* frame)
    : services_(std::move(services)), frame_(frame), alive_(std::make_shared<bool>(true))
{
}

// alive_ is declared last and so is destroyed first; from then on the weak copies in queued calls
// and toast clicks no longer lock, and those calls do nothing.
NotificationUi::~NotificationUi() = default;

NotificationsPanel* NotificationUi::openPanel() const { return holder_ ? &holder_->panel : nullptr; }

void NotificationUi::onNotificationEvent(std::uint32_t code)
{
    if (!frame_ || !services_.list)
        return;
    if (code == kAppEventNotificationsChanged) {
        NotificationEntry entry;
        if (SUCCEEDED(services_.list->getMostSevereNotification(&entry)))
            updateNotificationButton(&entry);
        else
            updateNotificationButton(nullptr);
    }
    // With the panel open no toast is shown; the row rebuild below depends on other codes.
    if (code == kAppEventNotificationAdded && !holder_) {
        NotificationEntry entry;
        if (SUCCEEDED(services_.list->getNewestNotification(&entry)))
            (void)showNotificationToast(entry);
    }
    if ((code == kAppEventNotificationsChanged || code == kAppEventNewProjectReady) && holder_ && holder_->window) {
        // The holder may go inside the rebuild (the panel closes when its
        // last row goes): keep it for the call.
        const std::shared_ptr<NotificationsPanelHolder> holder = holder_;
        holder->panel.rebuildRows();
    }
}

void NotificationUi::updateNotificationButton(const NotificationEntry* entry)
{
    if (!frame_ || !frame_->ensureNotificationButton())
        return;
    if (entry)
        frame_->setNotificationButton(stringCopy(entry->message), static_cast<std::int32_t>(entry->imageIndex));
    else
        frame_->postRemoveNotificationButton();
    frame_->relayoutRibbon();
}

HRESULT NotificationUi::showNotificationToast(const NotificationEntry& entry)
{
    PaintRect button;
    if (!frame_ || !frame_->ensureNotificationButton() || !frame_->notificationButtonRect(&button))
        return S_FALSE;
    // Only this local holder is swapped for the empty title; the entry keeps its own.
    Holder<IString> title = entry.title;
    if (entry.flags & kNotifyToastNoTitle)
        VM_RETURN_IF_FAILED(createStaticString(title.put(), u""));
    Holder<ITask> click;
    std::weak_ptr<bool> alive = alive_;
    VM_RETURN_IF_FAILED(
        createCallTask(click.put(), [this, alive] { return alive.lock() ? postOpenNotificationsPanel() : S_FALSE; }));
    return frame_->postNotificationToast(button.bottom + 1, title.get(), entry.message.get(), click.get());
}

// Right-aligns the panel under the button: main.left 100, client width 1200 and panel width 300
// give x = 1000; main.top 50 and button bottom 90 give y = 140. The caller must have checked
// frame_; on false neither output is written.
bool NotificationUi::panelPosition(std::int32_t* x, std::int32_t* y)
{
    PaintRect button;
    if (!frame_->notificationButtonRect(&button))
        return false;
    const PaintRect main = frame_->mainWindowRect();
    *x = main.left + frame_->mainWindowClientWidth() - panelWidth_;
    *y = main.top + button.bottom;
    return true;
}

HRESULT NotificationUi::openNotificationsPanel()
{
    if (holder_)
        return E_FAIL;
    if (!frame_ || !frame_->ensureNotificationButton())
        return S_FALSE;
    auto holder = std::make_shared<NotificationsPanelHolder>(panelServices(services_));
    // Set before the refresh so that the command already reads as checked, and before the loop so
    // that an open request arriving meanwhile gets E_FAIL.
    holder_ = holder;
    frame_->refreshCommandStates();
    Holder<IAppEvents> events(services_.events);
    if (events) {
        (void)postMainCall(services_.queues, [events] {
            // A local of the queued call, because its address is passed on after this method may
            // have returned.
            std::int32_t kind = kHintKindNotificationToast;
            return events->dispatchAppEvent(kFrameEventRemoveHints, &kind);
        });
    }
    HRESULT hr = E_FAIL;
    std::int32_t x = 0;
    std::int32_t y = 0;
    if (panelPosition(&x, &y)) {
        // The rectangle starts with height 0, its bottom being y.
        holder->window = frame_->createNotificationsPanelWindow(holder->panel, {x, y, x + panelWidth_, y});
        if (holder->window)
            hr = holder->panel.create(x, y, panelWidth_, holder->window.get());
    }
    if (SUCCEEDED(hr))
        (void)holder->window->runPanelLoop();
    // Both references go before the refresh, otherwise the command would still read as checked.
    holder_.reset();
    holder.reset();
    frame_->refreshCommandStates();
    return hr;
}

HRESULT NotificationUi::postOpenNotificationsPanel()
{
    std::weak_ptr<bool> alive = alive_;
    // The result tells only whether posting worked; a refused or failed opening is dropped here.
    return postMainCall(services_.queues, [this, alive] {
        if (alive.lock())
            (void)openNotificationsPanel();
        return S_OK;
    });
}

void NotificationUi::placeNotificationsPanel()
{
    // Asks whether the button exists instead of ensuring it, so moving the main window never
    // creates one. The window is null while the panel is still being set up.
    if (!holder_ || !holder_->window || !frame_ || !frame_->notificationButtonExists())
        return;
    std::int32_t x = 0;
    std::int32_t y = 0;
    if (panelPosition(&x, &y))
        holder_->window->movePanel(x, y);
}

void NotificationUi::onNotificationCommand() { (void)postOpenNotificationsPanel(); }

NotificationUi::CommandState NotificationUi::updateNotificationCommand() const { return {true, panelOpen()}; }

} // namespace vm
