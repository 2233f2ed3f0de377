// `vmprobe mesh-stats`: reads a triangle mesh from the `v` and `f` lines of
// an OBJ file and reports its topology through the mesh adjacency. The
// reader and the counting are declared here for the fuzz target.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/math/matrix.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>

namespace vmprobe {

struct ObjMesh {
    vm::GrowableArray<vm::Vector4f> positions;
    vm::GrowableArray<vm::MeshTriangle> triangles;
};

// Parses OBJ text: `v x y z [...]` adds a vertex, `f a b c [...]` a polygon
// split into a fan of triangles (`a/t/n` forms accepted, negative indices
// count back from the last vertex read); other lines are skipped. Indices
// are not compared with the vertex count here: the adjacency does that.
// E_INVALIDARG for a malformed `v` or `f` line (its 1-based number goes to
// *badLine), E_OUTOFMEMORY.
HRESULT parseObjMesh(const char* text, std::size_t size, ObjMesh& mesh, std::uint64_t* badLine);

struct MeshStats {
    std::uint64_t vertices = 0;
    std::uint64_t edges = 0;
    std::uint64_t faces = 0;
    std::uint64_t boundaryEdges = 0;
    std::uint64_t nonManifoldEdges = 0;
    bool closedManifold = false;
};

// E_INVALIDARG when a face names a vertex the mesh does not have.
HRESULT computeMeshStats(const ObjMesh& mesh, MeshStats& stats);

} // namespace vmprobe
