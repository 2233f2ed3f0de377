// The topology check of a model stored as parts: how many parts have
// non-manifold edges, non-manifold vertices, repeated vertex keys and
// isolated vertices; how many holes the whole model has and the vertex
// count of the largest; and, when every part stayed loaded (the model fits
// in memory), the same four defects of the model joined into one mesh.
// The model is only read.
//
// The per-part checks run on the part-job workers at once; their only
// shared writes are the atomic increments of the four counts.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

struct ModelProcessor;

inline constexpr std::uint32_t kStageTopologyPartsAndHoles = 0x2050;
inline constexpr std::uint32_t kStageTopologyPartChecks = 0x2047;
inline constexpr std::uint32_t kStageTopologyHolesAndJoin = 0x2048;
inline constexpr std::uint32_t kStageTopologyJoinedCheck = 0x2049;

struct TopologyCheckResult {
    std::uint32_t partsWithNonManifoldEdges;
    std::uint32_t partsWithNonManifoldVertices;
    std::uint32_t partsWithNonUniqueKeys;
    std::uint32_t partsWithIsolatedVertices;
    std::uint8_t mergedChecked;
    std::uint8_t containsNonManifoldEdges;
    std::uint8_t containsNonManifoldVertices;
    std::uint8_t containsNonUniqueKeys;
    std::uint8_t containsIsolatedVertices;
    std::uint32_t holeCount;
    std::uint32_t largestHoleSize;
};

// The four per-part counts, in the order of the result's first four fields.
struct TopologyCounters {
    std::uint32_t nonManifoldEdges;
    std::uint32_t nonManifoldVertices;
    std::uint32_t nonUniqueKeys;
    std::uint32_t isolatedVertices;
};

// Adds 1 (atomically) to each counter whose defect the mesh has. A missing
// mesh is refused with E_INVALIDARG before anything is counted; a failing
// edge or vertex test is returned at once.
HRESULT checkPartMesh(IPartMesh* mesh, TopologyCounters& counters);

// One check job per part into the result's four counts.
HRESULT runPartChecks(ModelProcessor& processor, IProgressReportCallback* progress, TopologyCheckResult& result);

// The out-of-core passes: the part checks, then the holes of the whole
// model. *mergedChecked = 1 when every part is still loaded afterwards,
// whatever the passes answered.
HRESULT checkPartsAndHoles(IReconstruction* model, IProgressReportCallback* progress, TopologyCheckResult& result,
                           std::uint8_t* mergedChecked);

// The whole check; the counts and bytes are cleared first. With more than
// one part and every part loaded, the contains bytes are those of the
// joined mesh (a failed join or joined check keeps the part counts' bytes
// and is returned).
HRESULT checkTopology(IReconstruction* model, IProgressReportCallback* progress, TopologyCheckResult* result);

} // namespace vm
