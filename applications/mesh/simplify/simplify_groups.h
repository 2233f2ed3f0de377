// The simplification that keeps a model's parts: group i is part i with its
// box neighbours, merged into one working mesh whose seam vertices inside
// the group are released; the own-region engine reduces part i towards its
// share of the model's target while the other parts' triangles stay nearly
// fixed and keep their own quotas, and the group's outer border never
// moves. Every group shares one set of counts, so the run as a whole stops
// at the model's target. The result is committed as a new model.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/groups/part_group_job.h"
#include "applications/mesh/simplify/simplify_model.h"

#include <cstdint>

namespace vm {

// The simplify operation of a group job (the group index is its part).
HRESULT runSimplifyGroup(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours,
                         const MergeCounters& counters, IProgressReportCallback* sink, IUnknown** outMesh,
                         IPartVertexColours** outColours);

struct ModelProcessor;

// The group pass over an open processor: the seams collected, one group
// per part over its box neighbours, every group towards its parts' shares
// of `target` taken from the processor's current records.
HRESULT simplifyGroupsInProcessor(std::uint64_t jobBudget, ModelProcessor& processor, std::uint64_t target,
                                  double edgeLengthLimit, IProgressReportCallback* progress);

// Opens a processor over the model, reduces every part alone first, then
// either the part groups (committed as a new model) or, with `oneMesh`,
// the reduced parts joined into one mesh. E_INVALIDARG without model or
// out; a target at or above the model's total copies the model unchanged.
// On every path that does not commit, the stored records of the changed
// parts are discarded.
HRESULT simplifyModelInParts(IReconstruction* model, const SimplificationParams& params, bool oneMesh,
                             IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* corrupted);

// simplifyModelInParts with the parts kept. On every path that does not commit, the
// stored records of the changed parts are discarded.
// Only the triangles a selection selects, towards max(selected x relative,
// absolute): the region is cut out into a working copy with its cut line
// pinned, reduced part by part and in part groups, and merged back into the
// source's parts, into a new model; the unselected triangles stay as they
// were. E_INVALIDARG without model or a model selection.
HRESULT simplifySelection(IReconstruction* model, const SimplificationParams& params, IUnknown* selection,
                          IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* corrupted);

} // namespace vm
