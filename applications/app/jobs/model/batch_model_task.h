// The batch process: one task on the processing queue that aligns the
// images when the project has no component yet, calculates a model of the
// component it then works on with the chosen detail, and colours and
// textures that model when asked, each step's task invoked directly, one
// after another, on the processing thread.
//
// The settings: "batchProcessMvsDetail" (0 preview, 1 normal, 2 high;
// default 1; any other value makes no model), "batchProcessMvsColorize"
// and "batchProcessMvsTexture" (default false), "batchProcessAlign"
// (default true; read only when the project has no component).
//
// The component: with components present when the batch was confirmed,
// the current one, and nothing is aligned; without, the newest component
// that the alignment made (the first new one with strictly the most
// cameras). Texturing runs the texturing job on the new model; a failed
// GPU check ends the chain with its verdict.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"

namespace vm {

inline constexpr char16_t kBatchDetailSetting[] = u"batchProcessMvsDetail";
inline constexpr char16_t kBatchColouriseSetting[] = u"batchProcessMvsColorize";
inline constexpr char16_t kBatchTextureSetting[] = u"batchProcessMvsTexture";
inline constexpr char16_t kBatchAlignSetting[] = u"batchProcessAlign";

// The first component of the list whose id is none of `before` with
// strictly the most cameras; none leaves `out` null (S_OK).
HRESULT findNewestComponent(IComponentStore* components, const GUID* before, std::size_t beforeCount,
                            IComponentEntry** out);

// `componentsPresent`: whether the project had a component at
// confirmation. E_INVALIDARG without the queues, the component list or
// settings.
HRESULT createBatchModelTask(ITask** out, const AppServices& services, IPropertySet* settings, bool componentsPresent);
// The chain on the calling thread: the first failing step's code, else the
// last step's.
HRESULT runBatchModelTask(ITask* task);
// Creates the task and submits it to the processing queue.
HRESULT postBatchModelTask(const AppServices& services, IPropertySet* settings, bool componentsPresent);

} // namespace vm
