// Closing the holes of a model stored as parts into a new model (the
// source stays as it was): a pass over all parts finds the holes and the
// parts around each, one part-group job per hole merges those parts and
// fills the hole by ear clipping, and the changed parts are committed into
// a new model. Also the re-store of a model into a new model.
//
// Every stage is bracketed on the progress sink, and a cancel turns the
// next stage end into E_ABORT. On every path that does not commit, the
// stored records of the changed parts are discarded.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/groups/model_operation_steps.h"
#include "applications/mesh/groups/part_group_job.h"
#include "applications/mesh/seams/seam_registry.h"

#include <cstdint>

namespace vm {

struct ModelProcessor;

inline constexpr std::uint32_t kStageFillHoles = 0x2050;

// The close-holes operation of a group job: fills the holes of the working
// mesh below the job's maximum, takes the keys of the vertices in new
// triangles out of the registry and hands out the mesh (tagged with the
// working triangles; new triangles carry none) and the same colours.
HRESULT runCloseHolesGroup(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours,
                           const MergeCounters& counters, IProgressReportCallback* sink, IUnknown** outMesh,
                           IPartVertexColours** outColours);
// The scheduler's maker: the parameter is the maximum hole size (i32).
HRESULT makeCloseHolesGroupJob(PartTaskScheduler& scheduler, std::uint32_t group, std::uint32_t count,
                               const std::uint32_t* parts, ITask** out);

// One group job per group of `groups` within `budget` bytes; `count` (may
// be null) receives the processor's corrupted-part count.
HRESULT fillHolesByGroups(std::uint64_t budget, std::int32_t maximumHoleSize, ModelProcessor& processor,
                          IPartGroupList* groups, SeamVertexRegistry& registry, IProgressReportCallback* progress,
                          std::uint32_t* count);

HRESULT closeHolesInModel(std::int32_t maximumHoleSize, IReconstruction* model, IProgressReportCallback* progress,
                          IReconstruction** out, std::uint32_t* count);
// The holes of the region a selection covers only: the region is cut out
// into a working copy whose cut line is pinned (so it is no hole), its holes
// are filled and it is merged back into the source's parts, into a new
// model. `count` receives the corrupted-part count of the merge.
// E_INVALIDARG without model or a model selection.
HRESULT closeHolesInSelection(std::int32_t maximumHoleSize, IReconstruction* model, IUnknown* selection,
                              IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* count);

// Every part copied into a new model with its geometry, colours and
// texture maps.
HRESULT restoreModel(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                     std::uint32_t* count);

} // namespace vm
