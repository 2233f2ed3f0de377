// Merging the pinned parts of a group into one working mesh: a seam vertex
// that several parts hold (one key) becomes one vertex, positions are
// re-expressed about the working origin, triangles are renumbered part by
// part, and vertex colours come along when every part has them. Then the
// group's own seam vertices, which no part outside the group still needs,
// are released: they become owned vertices the operation may change.
//
// The working origin is the parts' one origin when they share it (kept
// exactly), else the mean of their origins. Threads: each call works on
// its own group; the registry is changed only under its lock.
#pragma once

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/mesh/seams/seam_registry.h"

#include <cstdint>

namespace vm {

struct MergeCounters {
    // Working triangles with a corner on a shared vertex of their part.
    std::int32_t seamTriangles;
    // Working triangles with an edge no other triangle uses.
    std::int32_t openTriangles;
    std::int32_t triangleTotal;
};

// Attribute flag: vertex colours.
inline constexpr std::uint32_t kMergeColours = 1;

// `partTriangleCounts` (one per part) receives each part's interior
// triangle count. `outColours` may be null when colours are not wanted;
// colours are made only with the flag and when every part has them (as
// many as its vertices), else *outColours is null. E_INVALIDARG for no
// parts or a null mesh, E_POINTER, E_OUTOFMEMORY.
HRESULT mergeParts(std::uint32_t flags, std::uint32_t count, IModelObject* const* parts, MergeCounters* counters,
                   std::uint32_t* partTriangleCounts, IPartMesh** outMesh, IPartVertexColours** outColours);

// Releases the seam vertices of the merged mesh that lie on no open edge,
// or whose key lists only parts of the group; their keys leave the
// registry. `firstReleased` receives the old shared start. Colours (may be
// null) are permuted as the vertices are.
HRESULT releaseGroupSeamVertices(SeamVertexRegistry& registry, std::uint32_t count, const std::uint32_t* parts,
                                 IPartMesh* mesh, IPartVertexColours* colours, std::int32_t* openTriangles,
                                 std::uint32_t* firstReleased);

// mergeParts, then releaseGroupSeamVertices.
HRESULT mergePartGroup(SeamVertexRegistry& registry, std::uint32_t flags, std::uint32_t count,
                       const std::uint32_t* parts, IModelObject* const* pinned, MergeCounters* counters,
                       std::uint32_t* partTriangleCounts, std::uint32_t* firstReleased, IPartMesh** outMesh,
                       IPartVertexColours** outColours);

} // namespace vm
