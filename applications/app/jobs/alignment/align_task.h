// The alignment request: runs the alignment front end on the processing
// thread with the settings of a preset (0 normal, 1 draft), continuing from
// the latest run's components, and publishes the components it produced
// to the component list, the largest made current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

// The settings a preset runs with: every entry of `store`, the entries
// under `prefix` ("sfm\0\") under their key without it. A key under the
// prefix wins over the same key without it, whatever the store's order.
HRESULT makePresetSettings(IPropertySet* store, const char16_t* prefix, IPropertySet** out);

// The task reads the queues, the settings stores, the project's state and
// stores and the component list: E_INVALIDARG when one is missing.
HRESULT createAlignTask(ITask** out, std::int32_t preset, const AppServices& services);
// Creates the task and submits it to the processing queue; no job, no
// region step.
HRESULT startAlignmentOnly(std::int32_t preset, const AppServices& services);

// The progress codes of the alignment job: preset 0, and any other preset.
inline constexpr std::uint32_t kAlignmentJobCode = 0x10001;
inline constexpr std::uint32_t kDraftAlignmentJobCode = 0x10002;

// The task that sets the reconstruction region of the current component,
// as a job step. E_INVALIDARG without the queues or the component list.
HRESULT createRegionStepTask(ITask** out, const AppServices& services);
// The job without a code of its own that sets the reconstruction region
// of the current component: one step, weight 1.0.
HRESULT createRegionStepJob(IUndoableCommand** out, const AppServices& services);
// The alignment followed by the region of every component the run
// produced: code 0x10001 (0x10002 for a preset other than 0), the
// alignment task (weight 0.99), then a per-component job over every
// component of the run holding the region job (weight 0.01). The first
// failure of building it.
HRESULT createAlignmentJob(IUndoableCommand** out, std::int32_t preset, const AppServices& services);
// Builds that job and submits it to the processing queue; nothing is
// queued when building fails.
HRESULT startAlignment(std::int32_t preset, const AppServices& services);

// The entry of a result component, named "Component <index>" made unique
// in the component list.
HRESULT createComponentFromResult(IComponentEntry** out, IComponentStore* components, IComponent* component,
                                  std::uint32_t index);
// Posts every run component to the component list and makes the largest
// (the first with the strictly largest camera count) current. S_FALSE when
// the run produced none. E_INVALIDARG without the project's state, the
// component list or the queues.
HRESULT publishAlignmentResults(const AppServices& services, ISfmPipeline* frontEnd);

// What a run registered, for the log and the terminal: "Aligned N of M
// images in K components" (N the inputs some component holds a camera of,
// M the inputs),
// and when the largest component holds fewer than all inputs a second line
// naming the images left out of it (file names, in input order). `names`
// holds the inputs' file names by input index; `components` the input
// indices of each component's cameras.
std::vector<std::u16string> describeAlignment(const std::vector<std::u16string>& names,
                                              const std::vector<std::vector<std::uint32_t>>& components);

} // namespace vm
