// A copy of a whole model stored as parts: every part's mesh, colours and
// texture map, the part tree and the texture pages, written as a new model
// on the source's store. The source is left as it was.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

// The progress stage of the copy's commit.
inline constexpr std::uint32_t kDuplicateCommitStage = 8262;

// Opens the source with colours and texture maps within a quarter of the
// physical memory and commits a copy (no part is changed on the way).
// `corrupted` (may be null) receives the number of parts found corrupted
// (none are copied differently; the count is for the caller's note). On a
// failure or cancel no stored entry of the copy is left and `out` is null.
HRESULT duplicateModelParts(IReconstruction* source, IProgressReportCallback* progress, IReconstruction** out,
                            std::uint32_t* corrupted);

} // namespace vm
