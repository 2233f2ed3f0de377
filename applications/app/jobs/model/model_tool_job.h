// The model tool jobs: one whole-model mesh operation run on the
// processing queue over the active model (or a given one), whose new
// geometry becomes a new model of the same component and the active item.
// Without a window, a missing model is reported through the progress sink
// ("Model not selected.") and the corrupted-part note goes to the log.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/core/tasks/task.h"
#include "applications/document/model/model_document.h"
#include "applications/mesh/operations/model_operations.h"

#include <cstdint>

namespace vm {

struct IComponentEntry;

inline constexpr std::uint32_t kModelToolClean = 25;
inline constexpr std::uint32_t kModelToolCloseHoles = 26;
inline constexpr std::uint32_t kModelToolUndercut = 27;
inline constexpr std::uint32_t kModelToolDuplicate = 29;

// A model tool job of `code` over `model` (null: the active item when it
// runs); `parameter` is the operation's value (close holes: the maximum
// edge count; the clean: its mode, 1 = into a new model, 0 = into the
// source, which is then marked cleaned and shown, with no undo but the
// show's; the undercut and the duplicate take none). E_INVALIDARG for
// another code or mode or without the queues, the project state, the
// stores or the component list. The new model keeps the source's clean
// mark; a cleaned one gets mark 2. Run from a queue, a job that met
// corrupted parts comes back once to the main queue to tell them in a box;
// run by runModelToolJob (the batch), it writes a log line instead. A duplicate also gets a copy of the source's
// properties, all but its name, which stays the one it was created with.
// After the job, success or not, the project is marked modified.
HRESULT createModelToolJob(ITask** out, std::uint32_t code, const AppServices& services, IModelDocument* model,
                           std::int32_t parameter);
// The duplicate job (kModelToolDuplicate) over the active model.
HRESULT createDuplicateModelJob(ITask** out, const AppServices& services);
// The simplify job: the tool job's body with the whole-model
// simplification; the new model keeps the source's clean mark.
// E_INVALIDARG for targets outside the ranges of their settings.
HRESULT createSimplifyJob(ITask** out, const AppServices& services, IModelDocument* model,
                          const ModelSimplifyParams& params);
// Creates the close-holes job and submits it to the processing queue.
HRESULT closeHoles(std::int32_t maximumEdges, const AppServices& services, IModelDocument* model);
// The box of corrupted parts (6010 for one, 6011 with
// "corruptedPartsCount" for more; caption 6009, Close, height 160); none
// for no part. UI thread.
HRESULT showCorruptedPartsBox(const AppServices& services, std::uint32_t corruptedParts);
// The job's work on the calling thread.
HRESULT runModelToolJob(ITask* job);

// Adds the model at the end of the entry's model list.
HRESULT postInsertModel(IComponentStore* components, IComponentEntry* entry, IModelDocument* model);

} // namespace vm
