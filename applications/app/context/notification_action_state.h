// The state a notification's action shows on its button. The notification
// panel asks for it on the user-interface thread every 100 ms while the
// action runs on its own queue, so every action that has a changing state
// keeps it in a NotificationActionState: each answer is an atomic of its
// own, read and written without a lock.
#pragma once

#include "applications/app/context/member_interfaces.h"

#include <atomic>

namespace vm {

// The four answers of INotificationAction, with the answers an action that
// does not tell its state stands for.
struct NotificationActionAnswers {
    bool checked = false;
    bool enabled = true;
    bool running = false;
    bool valid = true;

    bool operator==(const NotificationActionAnswers&) const = default;
};

// The answers as an action keeps them while another thread asks. Each is
// set and read on its own; a reader may see one change before another.
class NotificationActionState {
public:
    NotificationActionState() = default;
    explicit NotificationActionState(const NotificationActionAnswers& initial) { set(initial); }
    NotificationActionState(const NotificationActionState&) = delete;
    NotificationActionState& operator=(const NotificationActionState&) = delete;

    bool checked() const { return checked_.load(std::memory_order_acquire); }
    bool enabled() const { return enabled_.load(std::memory_order_acquire); }
    bool running() const { return running_.load(std::memory_order_acquire); }
    bool valid() const { return valid_.load(std::memory_order_acquire); }

    void setChecked(bool value) { checked_.store(value, std::memory_order_release); }
    void setEnabled(bool value) { enabled_.store(value, std::memory_order_release); }
    void setRunning(bool value) { running_.store(value, std::memory_order_release); }
    void setValid(bool value) { valid_.store(value, std::memory_order_release); }

    void set(const NotificationActionAnswers& answers)
    {
        setChecked(answers.checked);
        setEnabled(answers.enabled);
        setRunning(answers.running);
        setValid(answers.valid);
    }
    NotificationActionAnswers answers() const { return {checked(), enabled(), running(), valid()}; }

private:
    std::atomic<bool> checked_{false};
    std::atomic<bool> enabled_{true};
    std::atomic<bool> running_{false};
    std::atomic<bool> valid_{true};
};

// Asks `action` (may be null) for INotificationAction. True with its
// answers when it tells its state; false with the default answers when it
// does not (or is null).
bool askNotificationAction(IUnknown* action, NotificationActionAnswers* out);

} // namespace vm
