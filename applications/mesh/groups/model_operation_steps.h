// What the operations over a model's part groups (closing holes,
// simplification, re-cut, cleaning, the post-step) share around their group
// runs: their common stage codes, an optional progress stage, and the
// removal of a committed model's stored records when the model is not
// handed out.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

// The stage codes these operations share: the pass that collects over all
// parts (the holes of closing holes, the parts of the post-step), the group
// set-up and run, and the commit into a new model.
inline constexpr std::uint32_t kStageCollectHoles = 0x2047;
inline constexpr std::uint32_t kStageCommitModel = 0x2046;
inline constexpr std::uint32_t kStageInitGroups = 0x2044;
inline constexpr std::uint32_t kStageRunGroups = 0x2045;

// Opens the stage on `progress` when there is one.
void beginModelStage(IProgressReportCallback* progress, std::uint32_t code, float weight);

// Closes the stage with `hr` (E_ABORT when it succeeded but the user
// cancelled) and answers that outcome; without a sink, `hr` as given.
HRESULT endModelStage(IProgressReportCallback* progress, HRESULT hr);

// Removes the mesh, colours and texture map stored for every part of a
// model that was committed but is not handed out.
void discardCommittedModel(IReconstruction* model);

} // namespace vm
