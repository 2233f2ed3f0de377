// A job that runs an inner task once for each component the latest
// alignment run produced, making each one current first. It runs on the
// processing thread and waits for the main queue between its passes, as a
// job command does; the wait ends with E_ABORT when the application begins
// to shut down. Nothing to undo: Undo and Redo answer S_FALSE.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"
#include "platform/guid.h"

#include <cstdint>
#include <vector>

namespace vm {

struct IComponentEntry;

// Which components of the latest run a per-component job takes: 0 every
// one, 1 the one with the most cameras (a tie keeps the later one), 2 those
// with more cameras than a quarter of the inputs, 3 the only one (with two
// or more: none, and S_FALSE).
inline constexpr std::uint32_t kJobEveryComponent = 0;
inline constexpr std::uint32_t kJobLargestComponent = 1;
inline constexpr std::uint32_t kJobComponentsAboveQuarter = 2;
inline constexpr std::uint32_t kJobSingleComponent = 3;

// Walks the list from its end while the components carry the latest run's
// identifier. S_OK, S_FALSE (mode 3, several), or the failure of reaching
// an entry or its component; E_UNEXPECTED without the services it reads.
HRESULT selectJobComponents(const AppServices& services, std::uint32_t mode, std::vector<Holder<IComponentEntry>>& out);

// E_INVALIDARG for a null inner task or a mode above 3; E_UNEXPECTED
// without the services the job reads.
HRESULT createPerComponentJob(IUndoableCommand** out, ITask* inner, std::uint32_t mode, const AppServices& services);

// The same job over the component list in `componentList`, whose reference
// the call takes over: on every return, success or failure, the slot is
// released and cleared (a null slot pointer counts as an empty slot). The
// job reads its components from that list and its other services from
// `services`; without a list it answers E_UNEXPECTED like the form above.
// Each component is made current on that list too once the main queue has
// made it the application's, so a run's own list (run_component_list.h)
// hands it to the inner task.
HRESULT createPerComponentJobWithMode(IUndoableCommand** out, ITask* inner, std::uint32_t mode,
                                      IComponentStore** componentList, const AppServices& services);

} // namespace vm
