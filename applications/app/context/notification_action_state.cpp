/*
 * Reads an action's state through its optional INotificationAction interface, with the struct's
 * defaults as the fallback.
 */
#include "applications/app/context/notification_action_state.h"

namespace vm {

bool askNotificationAction(IUnknown* action, NotificationActionAnswers* out)
{
    NotificationActionAnswers answers;
    Holder<INotificationAction> state;
    const bool told = action &&
                      SUCCEEDED(
                          action->QueryInterface(INotificationAction::IID_, reinterpret_cast<void**>(state.put()))) &&
                      state;
    if (told)
        answers = {state->isActionChecked(), state->isActionEnabled(), state->isActionRunning(),
                   state->isActionValid()};
    // A caller that only wants to know whether the action tells its state may pass null.
    if (out)
        *out = answers;
    return told;
}

} // namespace vm
