// Writing the per-user settings once a burst of changes is over. Code that
// changed a setting makes a save task, which counts one pending request,
// and posts it to the main queue; each task serves its request when it
// runs, and the one that serves the last request writes "appConfig", so
// that a hundred changes in a row write the store once. Requests are made
// on any thread and served on the main thread: the count is atomic, in the
// context's `ContextRunState`.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_run_state.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/task.h"

namespace vm {

// A task that serves one save request of the settings of `services` (its
// settings stores and project state, each held with a reference); the
// request counts as pending from now on. Running the task again does
// nothing (S_FALSE); a task released without having run takes its request
// back without writing. E_POINTER for a null out; E_UNEXPECTED without the
// settings stores or the project state. Nothing is counted on failure.
HRESULT createSettingsSaveTask(ITask** out, const AppServices& services);

// Serves one pending request: S_FALSE while others are still pending,
// otherwise the result of writing the per-user store (`saveUserSettings`).
// E_INVALIDARG without the settings stores (the request still served).
HRESULT saveUserSettingsWhenIdle(ISettingsStores* settings, ContextRunState& state);

// A listener that posts a save task for every announced change (0x5500) of
// the per-user or the shared store: whatever changed them (a panel's edit,
// a settings file loaded, a reset), the stores reach the registry once the
// main queue is idle. Changes of other stores are left alone. The listener
// holds the services: remove it from the events before the context shuts
// down. E_POINTER for a null out; E_UNEXPECTED without the settings stores,
// the project state or the queues.
HRESULT createSettingsSaveListener(IAppEventListener** out, const AppServices& services);

} // namespace vm
