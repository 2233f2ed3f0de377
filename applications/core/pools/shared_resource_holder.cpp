/*
 * Takes the vertex and triangle arrays of a mesh into a holder and runs the normal computations on
 * them. The holder must be initialised first, which computeMeshNormals does itself; the triangle
 * and edge functions then work on the holder it leaves filled. The edge table at the end is
 * separate and is built from arrays the caller passes.
 */
#include "applications/core/pools/shared_resource_holder.h"

#include "applications/core/geometry/mesh_normals.h"

namespace vm {

void SharedResourceHolder::ComputeVertexNormals(std::uint32_t count, Vector4f* normals) const
{
    // The smaller count wins: a request for 100 normals on 60 vertices computes 60.
    computeVertexNormals(count < vertexCount ? count : vertexCount, vertices, triangleCount, triangles, normals);
}

HRESULT initSharedResourceHolder(SharedResourceHolder& holder, std::uint32_t mode, IMeshArraySource* mesh)
{
    if (holder.lock.isInitialised())
        return E_UNEXPECTED;
    if (!mesh)
        return E_POINTER;
    if (FAILED(initOwnedCriticalSection(holder.lock)))
        return E_OUTOFMEMORY;
    // From here on a failure leaves the lock and the mesh reference in the holder, so it needs
    // releaseSharedResourceHolder before it can be used again.
    holder.mesh.retain(mesh);

    const Vector4f* vertices = nullptr;
    std::uint32_t vc[4] = {};
    VM_RETURN_IF_FAILED(mesh->GetVertexArray(&vertices, vc));
    // Added in 64 bits so that the range test below sees the true sum: 0xFFFFFFFF + 1 gives
    // 0x100000000 and is rejected, where 32 bits would wrap to 0.
    const std::uint64_t vertexCount = mode == 1 ? vc[0] : std::uint64_t(vc[1]) + vc[2];
    if (vertexCount > 0xFFFFFFFFu)
        return E_INVALIDARG;
    // Only the pointer is kept, not a copy of the array, so it is dropped together with the mesh
    // reference on release.
    holder.vertices = vertices;
    holder.vertexCount = static_cast<std::uint32_t>(vertexCount);

    const MeshTriangle* triangles = nullptr;
    std::uint32_t tc[3] = {};
    VM_RETURN_IF_FAILED(mesh->GetTriangleArray(&triangles, tc));
    holder.triangles = triangles;
    holder.triangleCount = mode == 1 ? tc[0] : tc[1];
    return S_OK;
}

void releaseSharedResourceHolder(SharedResourceHolder& holder)
{
    holder.mesh.reset();
    holder.vertices = nullptr;
    holder.triangles = nullptr;
    holder.vertexCount = holder.triangleCount = 0;
    deleteOwnedCriticalSection(holder.lock);
}

HRESULT computeMeshNormals(IMeshArraySource* mesh, SharedResourceHolder& holder, CountedBuffer<Vector4f>& out)
{
    Holder<IMeshArraySource> keep(mesh);
    VM_RETURN_IF_FAILED(initSharedResourceHolder(holder, 0, mesh));
    VM_RETURN_IF_FAILED(out.reallocate(holder.vertexCount));
    computeVertexNormals(holder.vertexCount, holder.vertices, holder.triangleCount, holder.triangles, out.data());
    return S_OK;
}

HRESULT computeTriangleNormals(const SharedResourceHolder& holder, float* normals)
{
    // Four arguments select the overload that works on plain arrays, not this function again.
    computeTriangleNormals(holder.vertices, holder.triangleCount, holder.triangles, normals);
    return S_OK;
}

HRESULT computeEdgeNormals(const SharedResourceHolder& holder, const MeshAdjacency& adjacency,
                           const float* triangleNormals, const VertexPair* edges, std::uint32_t edgeCount,
                           float* normals)
{
    // Reads triangleNormals as input, so those must be computed first.
    computeEdgeNormals(adjacency, holder.triangles, triangleNormals, edges, edgeCount, normals);
    return S_OK;
}

namespace {

class EdgeTableHolder final : public ComObject<EdgeTableHolder, IEdgeTableHolder> {
public:
    HRESULT init(std::uint64_t vertexCount, const MeshTriangle* triangles, std::uint64_t triangleCount)
    {
        return buildTriangleEdgeTable(table_, vertexCount, triangles, triangleCount);
    }
    // Points into this object, so the table is valid only while the caller holds a reference to
    // the holder.
    const EdgeAdjacency* GetTable() override { return &table_; }

private:
    EdgeAdjacency table_;
};

} // namespace

HRESULT createEdgeTableHolder(IEdgeTableHolder** out, std::uint64_t vertexCount, const MeshTriangle* triangles,
                              std::uint64_t triangleCount)
{
    return createObject<IEdgeTableHolder, EdgeTableHolder>(out, vertexCount, triangles, triangleCount);
}

} // namespace vm
