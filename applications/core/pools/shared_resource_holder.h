// Two small records through which mesh, texturing, unwrap and model code
// share one part's triangle mesh: the shared resource holder (keeps the mesh
// alive, caches its arrays and counts for one counting mode, and carries a
// lock its owner uses around shared use) and the edge-table holder (a
// counted object owning the triangle edge table of a triangle list).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/owned_critical_section.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/geometry/triangle_edge_table.h"
#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

// What the holder reads of a mesh object: its vertex array with four counts
// C0..C3 and its triangle array with three counts T0..T2. The model code
// answers it for its part meshes; reached through the holder only.
struct IMeshArraySource : IUnknown {
    virtual HRESULT GetVertexArray(const Vector4f** vertices, std::uint32_t counts[4]) = 0;
    virtual HRESULT GetTriangleArray(const MeshTriangle** triangles, std::uint32_t counts[3]) = 0;
};

struct SharedResourceHolder {
    OwnedCriticalSection lock;
    Holder<IMeshArraySource> mesh;
    const Vector4f* vertices = nullptr;
    std::uint32_t vertexCount = 0;
    const MeshTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;

    // Normals of the held arrays for the first `count` vertices (at most the
    // held count).
    void ComputeVertexNormals(std::uint32_t count, Vector4f* normals) const;
};

// Mode 1 counts C0 vertices and T0 triangles; any other mode C1 + C2 and T1.
// E_UNEXPECTED for a holder already initialised (nothing changes),
// E_POINTER for a null mesh, E_OUTOFMEMORY when the lock cannot be made,
// E_INVALIDARG when a count sum overflows; the mesh's failures pass through.
HRESULT initSharedResourceHolder(SharedResourceHolder& holder, std::uint32_t mode, IMeshArraySource* mesh);
// The owner's teardown: releases the mesh and deletes the lock.
void releaseSharedResourceHolder(SharedResourceHolder& holder);

// Opens the mesh through the holder and fills `out` with its vertex normals
// (the old contents discarded). The holder stays open.
HRESULT computeMeshNormals(IMeshArraySource* mesh, SharedResourceHolder& holder, CountedBuffer<Vector4f>& out);
// Three floats a triangle / an edge, for the mesh the holder describes.
HRESULT computeTriangleNormals(const SharedResourceHolder& holder, float* normals);
HRESULT computeEdgeNormals(const SharedResourceHolder& holder, const MeshAdjacency& adjacency,
                           const float* triangleNormals, const VertexPair* edges, std::uint32_t edgeCount,
                           float* normals);

struct IEdgeTableHolder : IUnknown {
    static constexpr IID IID_ = makeGuid("F8A906FF-6C30-4BD4-BBEA-6CAC67E2907E");
    // Valid while the object lives.
    virtual const EdgeAdjacency* GetTable() = 0;
};

// Builds the edge table of the triangle list; its failure is returned.
HRESULT createEdgeTableHolder(IEdgeTableHolder** out, std::uint64_t vertexCount, const MeshTriangle* triangles,
                              std::uint64_t triangleCount);

} // namespace vm
