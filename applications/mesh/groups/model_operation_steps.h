// What the operations over a model's part groups (closing holes,
// simplification, re-cut) share around their group runs: an optional
// progress stage, and the removal of a committed model's stored records
// when the model is not handed out.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

// Opens the stage on `progress` when there is one.
void beginModelStage(IProgressReportCallback* progress, std::uint32_t code, float weight);

// Closes the stage with `hr` (E_ABORT when it succeeded but the user
// cancelled) and answers that outcome; without a sink, `hr` as given.
HRESULT endModelStage(IProgressReportCallback* progress, HRESULT hr);

// Removes the mesh, colours and texture map stored for every part of a
// model that was committed but is not handed out.
void discardCommittedModel(IReconstruction* model);

} // namespace vm
