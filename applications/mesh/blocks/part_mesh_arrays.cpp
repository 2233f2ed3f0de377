/*
 * Reads a mesh of unknown kind into a MeshDescription that callers can index without further range
 * checks, and looks up a mesh's origin. readPartMeshArrays tries the tagged interface, then the
 * plain one, lets readMeshArrays fill the description and adds the tags if there are any.
 * checkArrays then judges the whole description, and the mesh is retained in it only once that has
 * passed.
 */
#include "applications/mesh/blocks/part_mesh_arrays.h"

#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/tagged_part_mesh.h"

namespace vm {

namespace {

HRESULT checkArrays(const MeshDescription& d)
{
    const std::uint64_t total = d.vertexTotal;
    // The ranges must follow each other with no gap: owned 10, shared 10 + 2, extra 12 + 0 gives a
    // total of 12. Sums are taken in 64 bits, as a 32-bit sum could wrap round to a matching
    // total.
    if (d.shared.start != d.owned.count || d.extra.start != std::uint64_t(d.shared.start) + d.shared.count ||
        std::uint64_t(d.extra.start) + d.extra.count != total)
        return E_INVALIDARG;
    if (d.otherTriangles.start != d.ownTriangles.count ||
        std::uint64_t(d.otherTriangles.start) + d.otherTriangles.count != d.triangleTotal)
        return E_INVALIDARG;
    if ((total && (!d.positions || !d.keys)) || (d.triangleTotal && !d.triangles))
        return E_INVALIDARG;
    // Runs after the null test above, which lets the pointer be null only when there are no
    // triangles.
    for (std::uint64_t i = 0; i < 3ull * d.triangleTotal; ++i)
        if (d.triangles[i] >= total)
            return E_INVALIDARG;
    if (d.cameraListCount && !d.cameraLists)
        return E_INVALIDARG;
    for (std::uint32_t s = 0; s < d.cameraListCount; ++s) {
        const CameraListRecord& list = d.cameraLists[s];
        if (std::uint64_t(list.offset) + list.count > d.indexCount)
            return E_INVALIDARG;
        for (std::uint32_t k = 0; k < list.count; ++k)
            if (d.indexList[list.offset + k] >= total)
                return E_INVALIDARG;
    }
    return S_OK;
}

} // namespace

HRESULT readPartMeshArrays(IUnknown* mesh, MeshDescription& out)
{
    out = MeshDescription{};
    if (!mesh)
        return E_POINTER;
    Holder<ITaggedPartMesh> tagged;
    Holder<IPartMesh> plain;
    // The tagged interface is asked for first, so a mesh that answers to both keeps its tags.
    if (SUCCEEDED(mesh->QueryInterface(ITaggedPartMesh::IID_, reinterpret_cast<void**>(tagged.put()))) && tagged) {
        VM_RETURN_IF_FAILED(readMeshArrays(tagged.get(), out));
        std::uint32_t tagCount = 0;
        std::uint32_t* tags = nullptr;
        VM_RETURN_IF_FAILED(tagged->getTriangleTags(&tagCount, &tags));
        if (tagCount != out.triangleTotal || (tagCount && !tags))
            return E_UNEXPECTED;
        out.triangleTags = tags;
    } else if (SUCCEEDED(mesh->QueryInterface(IPartMesh::IID_, reinterpret_cast<void**>(plain.put()))) && plain) {
        VM_RETURN_IF_FAILED(readMeshArrays(plain.get(), out));
    } else {
        return E_NOINTERFACE;
    }
    const HRESULT hr = checkArrays(out);
    if (FAILED(hr)) {
        out = MeshDescription{};
        return hr;
    }
    out.mesh.retain(mesh);
    return S_OK;
}

const double* partMeshOrigin(IUnknown* mesh)
{
    if (!mesh)
        return nullptr;
    if (ITaggedPartMesh* tagged = borrowInterface<ITaggedPartMesh>(mesh))
        return tagged->getOrigin();
    if (IPartMesh* plain = borrowInterface<IPartMesh>(mesh))
        return plain->getOrigin();
    return nullptr;
}

} // namespace vm
