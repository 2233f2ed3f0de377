// The clean of a model stored as parts, in three passes over a processor:
// every part's keys renumbered into a space of its own; the non-manifold
// places repaired (owned vertices part by part, seam vertices in groups of
// the parts around them, whose working mesh is cleaned over its released
// seam vertices); the holes below 1024 edges closed. The result is
// committed as a new model or into the source.
//
// Every stage is bracketed on the progress sink, and a cancel turns the
// next stage end into E_ABORT. On every path that does not commit, the
// stored records of the changed parts are discarded.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/groups/part_group_job.h"
#include "applications/mesh/seams/key_space_allocator.h"
#include "applications/mesh/seams/seam_registry.h"

#include <cstdint>

namespace vm {

struct ModelProcessor;

inline constexpr std::uint32_t kStageCleanPasses = 0x2045;
inline constexpr std::uint32_t kStageCleanCommit = 0x2046;
inline constexpr std::uint32_t kStageCleanCollect = 0x2047;
inline constexpr std::uint32_t kStageCleanPartPass = 0x2048;
inline constexpr std::uint32_t kStageCleanRun = 0x2050;
inline constexpr std::uint32_t kStageRepairSeams = 0x2051;
inline constexpr std::uint32_t kStageCloseSmallHoles = 0x2052;

// The largest hole the clean closes, in edges.
inline constexpr std::int32_t kCleanHoleLimit = 1024;

// The clean operation of a group job: splits the released seam vertices
// of the working mesh that are not manifold, keys its owned vertices in a
// fresh space of the scheduler's allocator (its operation data), drops
// isolated triangles and hands out the mesh tagged with the working
// triangles. E_UNEXPECTED without an allocator.
HRESULT runCleanGroup(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, const MergeCounters& counters,
                      IProgressReportCallback* sink, IUnknown** outMesh, IPartVertexColours** outColours);

// One clean group job per group of `groups` within `budget` bytes over
// `registry`; `corrupted` (may be null) receives the corrupted-part count.
HRESULT runCleanGroups(std::uint64_t budget, ModelProcessor& processor, IPartGroupList* groups,
                       KeySpaceAllocator& allocator, SeamVertexRegistry& registry, IProgressReportCallback* progress,
                       std::uint32_t* corrupted);

// Opens `processor` over the model (colours carried) and runs the three
// passes; the caller commits and closes it.
HRESULT cleanModelStages(IReconstruction* model, IProgressReportCallback* progress, std::uint32_t* corrupted,
                         ModelProcessor& processor);

// E_INVALIDARG without model (or out).
HRESULT cleanModelToNew(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                        std::uint32_t* corrupted);
HRESULT cleanModelInPlace(IReconstruction* model, IProgressReportCallback* progress, std::uint32_t* corrupted);

} // namespace vm
