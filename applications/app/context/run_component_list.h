// The component list one processing run hands to its steps in place of the
// application's: a step that makes a component current or an item active
// does so for the application too, but the run answers only what its own
// steps set, never what the application had before the run. The run keeps
// a selection holder of its own, so a step's selection never replaces the
// user's; the highlight stays the application's. Everything else (the
// entries, the counts, the look-ups, and the current entry by index, whose
// content the scene shows) is the application's list.
//
// Threads: any. The steps run on the processing thread while the main
// queue runs the commands they post, so the run's current entry and item
// are kept under a lock; the application's list is never called under it.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"

namespace vm {

class ApplicationContext;

// A new run list over `services.components` (the application's list);
// the highlight holder comes from `services.selection` (E_FAIL without
// it). E_INVALIDARG without the component list, E_POINTER for a null out,
// or the failure of making the selection holder. The object also answers
// IComponentList and ISelectionProvider.
HRESULT createRunComponentList(IComponentStore** out, const AppServices& services);

// The same services with the run list as their component list and
// selection provider.
AppServices runServices(const AppServices& services, IComponentStore* runList);

// A task that raises (`suspend`) or lowers the main queue's suspend
// counter by one when it runs. E_INVALIDARG without a context.
HRESULT createMainQueueSuspendTask(ITask** out, ApplicationContext* context, bool suspend);

} // namespace vm
