// Repair of a cut surface that touches itself at single vertices: a vertex
// whose triangles do not form one consistently oriented disc (or
// half-disc) gives one fan of triangles at a time to a new copy of itself
// until what remains is regular. Passes over the vertices repeat while
// they still add vertices, up to a limit.
//
// Single-threaded; each caller owns its state.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/geometry/union_find.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/surface/surface_mesh.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kNonManifoldPassLimit = 10;

struct NonManifoldSplitState {
    IProgressReportCallback* progress = nullptr; // borrowed, may be null
    GrowableArray<RingEntry> fan;
    GrowableArray<RingEntry> first;
    GrowableArray<RingEntry> second;
    UnionFind fans;
    PartSurfaceMesh* mesh = nullptr; // during a call
    std::uint32_t passes = 0;        // passes run by the last call
};

// Splits every non-manifold vertex of the mesh in place; the vertex arrays
// grow by the copies, which start with the original's position and record.
// Vertices added in a pass are not examined. 0 when a pass added nothing;
// E_FAIL when the last allowed pass still added vertices (the mesh keeps
// what was repaired); E_INVALIDARG for a pass limit of 0 or a triangle
// naming a missing vertex; E_OUTOFMEMORY.
HRESULT splitNonManifoldVertices(NonManifoldSplitState& state, std::uint32_t passLimit, PartSurfaceMesh& mesh);

// Detaches fans from vertex v until it is regular.
HRESULT splitVertexFans(NonManifoldSplitState& state, std::uint32_t v, MeshAdjacency& adj);

// Gives the triangles of `fan` a new copy of v. An empty fan changes nothing.
HRESULT detachFan(NonManifoldSplitState& state, std::uint32_t v, const GrowableArray<RingEntry>& fan,
                  MeshAdjacency& adj);

} // namespace vm
