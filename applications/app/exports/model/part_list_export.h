// The part list of a model: the name stems of its part files
// ("Part_%07i."), one line each with CR LF, for the parts that exist,
// written as a small task on the main queue.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

struct IAppQueues;

inline constexpr std::uint32_t kMessagePartListNotCreated = 7103;

// The lines of the parts 0 ... count - 1 that `listed` keeps, ascending.
std::string encodePartList(std::uint32_t partCount, const std::function<bool(std::uint32_t)>& listed);

// Whether part `index` of the model exists: it has a stored mesh.
bool partIsListed(IReconstruction* model, std::uint32_t index);

// The model's list into `path` (under a temporary name, then moved over
// it). A file that cannot be written is reported to `progress` (may be
// null) with message 7103 and the path, and its failure returned.
HRESULT writeModelPartList(const char16_t* path, IReconstruction* model, IProgressReportCallback* progress);

// A task that writes the list when invoked (its progress sink, when the
// queue passes one, receives the failure). E_INVALIDARG for a null or
// empty path or a null model.
HRESULT createPartListTask(const char16_t* path, IReconstruction* model, ITask** out);
// Creates the task and submits it to the main queue.
HRESULT postPartListExport(IAppQueues* queues, const char16_t* path, IReconstruction* model);

} // namespace vm
