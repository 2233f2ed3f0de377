// The toast that announces a new notification: a hint box of kind 47 under
// the ribbon's notification button, and the task that opens the list of
// notifications.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/task.h"
#include "applications/ui/hints/hint_pages.h"

#include <cstdint>
#include <functional>

namespace vm {

// The toast's placement and life: 13 px from the main window's right
// edge, the given top, right and top anchors, kind 47, 5 s.
inline constexpr std::int32_t kToastRightGap = 13;
inline constexpr std::int32_t kToastAnchorFlags = 0x14;
inline constexpr std::int32_t kToastDurationMs = 5000;
inline constexpr std::int32_t kToastWidth = 220;
inline constexpr std::int32_t kToastHeight = 50;
inline constexpr std::uint32_t kToastButtonColour = 0x55A2FF;

// The toast's page provider: one page (the title, the message, no
// buttons, 220 x 50, the page's own background, page 404) without an
// identifier; a mouse-down on it runs `click` (may be null) and answers
// S_OK. E_OUTOFMEMORY, E_POINTER for a null out.
HRESULT createNotificationPopupItem(IString* title, IString* message, ITask* click, IHintPageProvider** out);

// Makes the toast's page provider (title and message held; `click` runs on
// a mouse-down on the toast, may be null) and dispatches the hint-box
// request {item, 13, top, 0x14, 47, 5000} through `events`. E_POINTER
// without events, E_OUTOFMEMORY; the creation's result.
HRESULT postNotificationPopup(IAppEvents* events, std::int32_t top, IString* title, IString* message, ITask* click);

// Submits to the main queue a task that calls `open`: E_UNEXPECTED
// without the queues or with an empty callback.
HRESULT postShowNotificationsTask(IAppQueues* queues, std::function<void()> open);

} // namespace vm
