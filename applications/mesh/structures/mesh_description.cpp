/*
 * Collects the arrays of a part mesh into one flat description without copying their contents. A
 * shared template runs the same queries on either mesh interface, and getMeshDescription adds a
 * reference to the mesh and the optional triangle tags. The pointers are borrowed, so a caller of
 * readMeshArrays must keep the mesh alive itself.
 */
#include "applications/mesh/structures/mesh_description.h"

#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/tagged_part_mesh.h"

namespace vm {

// The arrays are reinterpreted as these record types below, so a size mismatch would shift every
// element after the first.
static_assert(sizeof(VertexRecord) == sizeof(VertexKey) && sizeof(CameraVertexList) == sizeof(CameraListRecord));

namespace {

// Both mesh interfaces answer the same array queries.
template <class Mesh>
HRESULT readArraysOf(Mesh* mesh, MeshDescription& out)
{
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout v{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &v));
    MeshTriangle* triangles = nullptr;
    TriangleLayout t{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &t));
    std::uint32_t* indices = nullptr;
    std::uint32_t indexCount = 0;
    VM_RETURN_IF_FAILED(mesh->getIndexList(&indices, &indexCount));
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    VM_RETURN_IF_FAILED(mesh->getCameraVertexLists(&lists, &listCount));

    // Nothing is written to the output until the four queries have succeeded, so a failure leaves
    // its array fields as they were.
    out.positions = positions;
    out.keys = reinterpret_cast<const VertexKey*>(records);
    out.vertexTotal = v.words[0];
    out.owned = {0, v.words[2]};
    out.shared = {v.words[3], v.words[4]};
    out.extra = {v.words[5], v.words[6]};
    out.triangles = reinterpret_cast<const std::uint32_t*>(triangles);
    out.triangleTotal = t.words[0];
    out.ownTriangles = {0, t.words[2]};
    out.otherTriangles = {t.words[3], t.words[4]};
    out.indexList = indices;
    out.indexCount = indexCount;
    out.cameraLists = reinterpret_cast<const CameraListRecord*>(lists);
    out.cameraListCount = listCount;
    return S_OK;
}

} // namespace

HRESULT readMeshArrays(IPartMesh* mesh, MeshDescription& out) { return readArraysOf(mesh, out); }
HRESULT readMeshArrays(ITaggedPartMesh* mesh, MeshDescription& out) { return readArraysOf(mesh, out); }

HRESULT getMeshDescription(IPartMesh* mesh, MeshDescription& out)
{
    if (!mesh)
        return E_POINTER;
    out = MeshDescription{};
    // The reference is taken before the arrays are read, and it remains in the description even if
    // a later step fails.
    out.mesh.retain(mesh);
    VM_RETURN_IF_FAILED(readMeshArrays(mesh, out));

    ITaggedPartMesh* tagged = nullptr;
    // Tags are optional: a mesh that lacks the tagged interface still succeeds, with triangleTags
    // left null. The adopted holder releases the queried reference on each return path.
    if (SUCCEEDED(mesh->QueryInterface(ITaggedPartMesh::IID_, reinterpret_cast<void**>(&tagged))) && tagged) {
        Holder<ITaggedPartMesh> hold = Holder<ITaggedPartMesh>::adopt(tagged);
        std::uint32_t tagCount = 0;
        std::uint32_t* tags = nullptr;
        VM_RETURN_IF_FAILED(tagged->getTriangleTags(&tagCount, &tags));
        if (tagCount != out.triangleTotal)
            return E_UNEXPECTED;
        out.triangleTags = tags;
    }
    return S_OK;
}

} // namespace vm
