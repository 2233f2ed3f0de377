// Posting notifications from any thread: the texts are made at once (from
// string ids, expanded with arguments) and the addition runs as a task on
// the main queue, where the notification centre lives.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/task.h"
#include "applications/core/templates/message_template.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// The title and text are the localised texts of their ids, or with
// arguments their message templates expanded (E_FAIL, nothing posted,
// when either cannot be had). A button id of 0 gives no button. With
// kNotifyRemoveAfterAction the callback must be given (E_INVALIDARG,
// nothing posted, otherwise); it is wrapped so that a successful run
// removes the notification, whose id is `id` or, when that is all zero, a
// fresh one. The result of making the task: its submission to the main
// queue is not checked. E_UNEXPECTED without the queues or the shell.
HRESULT postNotification(const AppServices& services, std::int32_t kind, std::uint32_t titleId, std::uint32_t textId,
                         std::uint32_t flags, ITask* callback, std::uint32_t buttonTextId, const GUID& id,
                         std::uint32_t argumentCount, const MessageArgument* arguments);

// The action of a kNotifyRemoveAfterAction notification: runs `action`
// and, once that succeeded, removes the notification `id` through a task on
// the main queue (the result is that submission's; a failed action's code
// comes back as it is and the notification stays). Its INotificationAction
// answers are those of `action`, or not checked, enabled, not running,
// valid when `action` does not tell its state. E_INVALIDARG without an
// action, E_UNEXPECTED without the queues or the shell.
HRESULT createNotificationActionWrapper(ITask** out, const AppServices& services, ITask* action, const GUID& id);

// The removal of the notification `id` from the notification centre as a
// task for the main queue (the centre then announces it with 0x5205). The
// task answers the centre's result, S_FALSE when there is no centre.
// E_UNEXPECTED without the shell; E_POINTER for a null out.
HRESULT createNotificationRemovalTask(ITask** out, const AppServices& services, const GUID& id);
// The task submitted to the main queue; E_UNEXPECTED without the queues.
HRESULT postNotificationRemoval(const AppServices& services, const GUID& id);

// The same with ready texts (no look-up, no expansion, no fresh id).
HRESULT postNotificationText(const AppServices& services, std::int32_t kind, const char16_t* title,
                             const char16_t* text, std::uint32_t flags, ITask* callback, const char16_t* buttonText,
                             const GUID& id);

} // namespace vm
