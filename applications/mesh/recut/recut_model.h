// The re-cut of a model stored as parts: every part's geometry is cut to
// its region box, so that each part's triangles lie in its box. Group i is
// part i with its box neighbours; its working mesh is cut along part i's
// box in the model's turned frame, the cut vertices keyed in a fresh key
// space of their own, their colours interpolated on their source faces,
// and the pieces written back (the cut triangles by centroid). The result
// is committed as a new model; the source stays as it was.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/groups/part_group_job.h"

#include <cstdint>

namespace vm {

struct ModelProcessor;

inline constexpr std::uint32_t kStageRecutCollect = 0x2047;
inline constexpr std::uint32_t kStageRecutGroups = 0x2050;

// The re-cut operation of a group job (the group index is its part).
HRESULT runRecutGroup(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, const MergeCounters& counters,
                      IProgressReportCallback* sink, IUnknown** outMesh, IPartVertexColours** outColours);

// One re-cut group job per part within `budget` bytes.
HRESULT runRecutGroups(std::uint64_t budget, ModelProcessor& processor, IProgressReportCallback* progress,
                       std::uint32_t* corrupted);

// E_INVALIDARG without model or out; on every path that does not commit,
// the stored records of the changed parts are discarded.
HRESULT recutModel(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                   std::uint32_t* corrupted);

} // namespace vm
