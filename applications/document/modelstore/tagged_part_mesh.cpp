/*
 * Keeps one 32-bit tag beside each triangle of a part mesh, and removes flagged triangles from a
 * mesh by way of index maps. A removal map is built first: its init numbers the kept triangles,
 * and mapVertices then derives the vertex numbering from them. compactPartMesh applies both maps
 * to copy the kept data into a new mesh, leaving the source unchanged. compactPartMeshWithTags
 * also records in the tags which source triangle each new one came from. The maps are indexed by
 * the old slot numbers, so they fit only the mesh they were made from.
 */
#include "applications/document/modelstore/tagged_part_mesh.h"

#include <cstring>

namespace vm {

// Shares the mesh rather than copying it. Mode 1 tags each triangle with its own index, so three
// triangles get 0, 1 and 2; mode 0 gives each one kNoTag.
HRESULT TaggedPartMesh::init(std::uint32_t mode, IPartMesh* mesh)
{
    if (!mesh || mode > 1)
        return E_INVALIDARG;
    mesh_.retain(mesh);
    MeshTriangle* triangles = nullptr;
    TriangleLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &layout));
    VM_RETURN_IF_FAILED(tags_.reallocate(layout.words[0]));
    for (std::uint32_t i = 0; i < layout.words[0]; ++i)
        tags_.data()[i] = mode == 1 ? i : kNoTag;
    return S_OK;
}

// Either output may be null. The pointer leads into the tag array itself, which insertTriangles
// replaces, so fetch it again after an insertion.
HRESULT TaggedPartMesh::getTriangleTags(std::uint32_t* count, std::uint32_t** out)
{
    if (count)
        *count = static_cast<std::uint32_t>(tags_.size());
    if (out)
        *out = tags_.data();
    return S_OK;
}

HRESULT TaggedPartMesh::promoteBoundaryVertices(std::uint32_t count, const std::uint32_t* vertices)
{
    Holder<IPartMeshEdit> edit;
    VM_RETURN_IF_FAILED(mesh_->QueryInterface(iidOf<IPartMeshEdit>(), reinterpret_cast<void**>(edit.put())));
    return edit->promoteBoundaryVertices(count, vertices);
}

// Inserts triangles into the mesh and makes room for their tags at the same place, the end of the
// first triangle range. With 10 tags, words[2] = 6 and count = 2, tags 0 to 5 stay, 6 and 7 are
// new, and the old 6 to 9 move to 8 to 11.
HRESULT TaggedPartMesh::insertTriangles(std::uint32_t count, const MeshTriangle* triangles)
{
    if (count == 0)
        return S_OK;
    Holder<IPartMeshEdit> edit;
    VM_RETURN_IF_FAILED(mesh_->QueryInterface(iidOf<IPartMeshEdit>(), reinterpret_cast<void**>(edit.put())));
    MeshTriangle* all = nullptr;
    TriangleLayout layout{};
    VM_RETURN_IF_FAILED(mesh_->getTriangleArray(&all, &layout));
    const std::uint64_t old = tags_.size();
    // Limited to the number of tags, so the copies below stay inside the old array.
    const std::uint64_t n = layout.words[2] < old ? layout.words[2] : old;
    CountedBuffer<std::uint32_t> grown;
    VM_RETURN_IF_FAILED(grown.reallocate(old + count));
    if (n > 0)
        std::memcpy(grown.data(), tags_.data(), n * 4);
    // Sets every byte, so each new tag reads 0xFFFFFFFF.
    std::memset(grown.data() + n, 0xFF, std::uint64_t(count) * 4);
    if (old > n)
        std::memcpy(grown.data() + n + count, tags_.data() + n, (old - n) * 4);
    // The mesh is changed only once the new tag array is ready, and the tags are swapped only once
    // the mesh has accepted the triangles. A failure in either step leaves the old tags in place.
    VM_RETURN_IF_FAILED(edit->insertTriangles(count, triangles));
    tags_ = std::move(grown);
    return S_OK;
}

HRESULT wrapPartMeshWithTags(ITaggedPartMesh** out, std::uint32_t mode, IPartMesh* mesh)
{
    return createObject<ITaggedPartMesh, TaggedPartMesh>(out, mode, mesh);
}

HRESULT allocateTaggedPartMesh(ITaggedPartMesh** out, const double origin[3], const VertexLayout& vertices,
                               const TriangleLayout& triangles, std::uint32_t cameraListCount,
                               std::uint32_t indexCount)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(allocatePartMesh(mesh.put(), origin, vertices, triangles, cameraListCount, indexCount));
    return wrapPartMeshWithTags(out, 0, mesh.get());
}

// The map has one entry for each old vertex slot, holding the new index or kRemovedIndex, while
// the layout describes the vertices after removal. getTriangleMap works the same way.
HRESULT TriangleRemovalMap::getVertexMap(const std::uint32_t** out, VertexLayout* layout)
{
    if (out)
        *out = vertexMap_.data();
    if (layout)
        *layout = newVertexLayout_;
    return S_OK;
}

HRESULT TriangleRemovalMap::getTriangleMap(const std::uint32_t** out, TriangleLayout* layout)
{
    if (out)
        *out = triangleMap_.data();
    if (layout)
        *layout = newTriangleLayout_;
    return S_OK;
}

// Only a flag of 1 removes a triangle, and slots past flagCount are kept. Five triangles with the
// flags 0, 1, 0 map to 0, removed, 1, 2, 3.
HRESULT TriangleRemovalMap::init(std::uint32_t mode, IPartMesh* mesh, const std::uint8_t* removeFlags,
                                 std::uint32_t flagCount)
{
    if (!mesh)
        return E_INVALIDARG;
    if (flagCount > 0 && !removeFlags)
        return E_INVALIDARG;
    MeshTriangle* triangles = nullptr;
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &oldTriangleLayout_));
    const TriangleLayout& ot = oldTriangleLayout_;
    // The counting below takes the first range to start at slot 0 and end at words[2], with the
    // second range behind it; other layouts are refused.
    if (ot.words[1] != 0 || ot.words[3] != ot.words[2] || ot.words[2] > ot.words[0])
        return E_INVALIDARG;
    const std::uint32_t slots = ot.words[0];
    VM_RETURN_IF_FAILED(triangleMap_.reallocate(slots));
    // Starts from the old layout and counts down by one for each removed triangle, in the total
    // and in the range it lay in.
    newTriangleLayout_ = ot;
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < slots; ++i) {
        if (i < flagCount && removeFlags[i] == 1) {
            triangleMap_.data()[i] = kRemovedIndex;
            --newTriangleLayout_.words[0];
            if (i < ot.words[2]) {
                --newTriangleLayout_.words[2];
                --newTriangleLayout_.words[3];
            } else {
                --newTriangleLayout_.words[4];
            }
        } else {
            triangleMap_.data()[i] = next++;
        }
    }
    // The vertices come last because mapVertices reads the finished triangle map.
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(nullptr, nullptr, &oldVertexLayout_));
    return mapVertices(mode, triangles);
}

// Sorts the vertices by which triangles use them and numbers the kept ones. Mode 0 keeps those
// used by a kept triangle, in their old order and ranges. Mode 1 also turns interior vertices on
// the edge of the removed area into boundary vertices.
HRESULT TriangleRemovalMap::mapVertices(std::uint32_t mode, const MeshTriangle* triangles)
{
    if (mode > 1)
        return E_UNEXPECTED;
    const VertexLayout& ov = oldVertexLayout_;
    const std::uint32_t slots = ov.words[0];
    const std::uint32_t interior = ov.words[2];
    const std::uint32_t used = ov.words[5];
    // The slots must hold interior, boundary and seam vertices in this order without gaps. The sum
    // is taken in 64 bits so that it cannot wrap and match by accident.
    if (ov.words[1] != 0 || ov.words[3] != interior || std::uint64_t(interior) + ov.words[4] != used || used > slots)
        return E_INVALIDARG;
    // Per vertex: 1 used by a kept triangle, 2 by a removed one.
    CountedBuffer<std::uint8_t> flags;
    VM_RETURN_IF_FAILED(flags.reallocateFilled(slots, 0));
    for (std::uint32_t i = 0; i < oldTriangleLayout_.words[0]; ++i) {
        // The bits are combined, so a vertex between kept and removed triangles ends up as 3, and
        // one that no triangle uses stays 0.
        const std::uint8_t flag = triangleMap_[i] == kRemovedIndex ? 2 : 1;
        for (const std::uint32_t v : triangles[i].v) {
            if (v >= slots)
                return E_INVALIDARG;
            flags.data()[v] |= flag;
        }
    }
    VM_RETURN_IF_FAILED(vertexMap_.reallocate(slots));
    std::uint32_t* map = vertexMap_.data();
    if (mode == 0) {
        newVertexLayout_ = ov;
        std::uint32_t next = 0;
        for (std::uint32_t v = 0; v < slots; ++v) {
            // Unused vertices fail this test too and are dropped along with those of removed
            // triangles.
            if (flags[v] & 1) {
                map[v] = next++;
                continue;
            }
            map[v] = kRemovedIndex;
            --newVertexLayout_.words[0];
            if (v < interior) {
                --newVertexLayout_.words[2];
                --newVertexLayout_.words[3];
                --newVertexLayout_.words[5];
            } else if (v < used) {
                --newVertexLayout_.words[4];
                --newVertexLayout_.words[5];
            } else {
                --newVertexLayout_.words[6];
            }
        }
        return S_OK;
    }
    // Mode 1 needs the new range sizes before it can number anything. Interior vertices stay
    // interior with flag 1, become boundary with 3 and go with 0 or 2. Boundary and seam vertices
    // go only with 2, so unused ones are kept there.
    std::uint32_t newInterior = 0;
    std::uint32_t newBoundary = 0;
    std::uint32_t newSeam = 0;
    for (std::uint32_t v = 0; v < slots; ++v) {
        if (v < interior) {
            newInterior += flags[v] == 1;
            newBoundary += flags[v] == 3;
        } else if (v < used) {
            newBoundary += flags[v] != 2;
        } else {
            newSeam += flags[v] != 2;
        }
    }
    newVertexLayout_ = makeVertexLayout(newInterior + newBoundary + newSeam, newInterior, newBoundary);
    // With interior flags 1, 3, 2, 1 and one kept boundary vertex, there are two interior and two
    // boundary vertices. The map becomes 0, 2, removed, 1, 3.
    std::uint32_t nextInterior = 0;
    std::uint32_t nextBoundary = newInterior;
    for (std::uint32_t v = 0; v < interior; ++v)
        map[v] = flags[v] == 1 ? nextInterior++ : kRemovedIndex;
    // A second pass, so that the promoted vertices are numbered ahead of the old boundary ones and
    // each range stays in one piece. It overwrites the kRemovedIndex that the first pass gave
    // them.
    for (std::uint32_t v = 0; v < interior; ++v)
        if (flags[v] == 3)
            map[v] = nextBoundary++;
    for (std::uint32_t v = interior; v < used; ++v)
        map[v] = flags[v] != 2 ? nextBoundary++ : kRemovedIndex;
    std::uint32_t nextSeam = newInterior + newBoundary;
    for (std::uint32_t v = used; v < slots; ++v)
        map[v] = flags[v] != 2 ? nextSeam++ : kRemovedIndex;
    return S_OK;
}

HRESULT createTriangleRemovalMap(ITriangleRemovalMap** out, std::uint32_t mode, IPartMesh* mesh,
                                 const std::uint8_t* removeFlags, std::uint32_t flagCount)
{
    return createObject<ITriangleRemovalMap, TriangleRemovalMap>(out, mode, mesh, removeFlags, flagCount);
}

// Copies what the maps keep into a new mesh with the same origin. The map must come from this
// source, since its arrays are read with the source's slot numbers.
HRESULT compactPartMesh(IPartMesh* source, ITriangleRemovalMap* map, IPartMesh** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source || !map)
        return E_INVALIDARG;
    const std::uint32_t* vertexMap = nullptr;
    const std::uint32_t* triangleMap = nullptr;
    VertexLayout newVertices{};
    TriangleLayout newTriangles{};
    VM_RETURN_IF_FAILED(map->getVertexMap(&vertexMap, &newVertices));
    VM_RETURN_IF_FAILED(map->getTriangleMap(&triangleMap, &newTriangles));
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout oldVertices{};
    MeshTriangle* triangles = nullptr;
    TriangleLayout oldTriangles{};
    VM_RETURN_IF_FAILED(source->getVertexArrays(&positions, &records, &oldVertices));
    VM_RETURN_IF_FAILED(source->getTriangleArray(&triangles, &oldTriangles));
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    std::uint32_t* indices = nullptr;
    std::uint32_t indexCount = 0;
    VM_RETURN_IF_FAILED(source->getCameraVertexLists(&lists, &listCount));
    VM_RETURN_IF_FAILED(source->getIndexList(&indices, &indexCount));

    Holder<IPartMesh> result;
    VM_RETURN_IF_FAILED(createPartMesh(result.put()));
    // The cast relies on createPartMesh making a PartMesh; the buffers filled below are reached
    // through that class.
    PartMesh* mesh = static_cast<PartMesh*>(result.get());
    mesh->setOrigin(source->getOrigin());
    mesh->setRanges(newTriangles.words[2], newVertices.words[2], newVertices.words[4]);
    const std::uint32_t vertexSlots = newVertices.words[0];
    VM_RETURN_IF_FAILED(mesh->positions().reallocate(vertexSlots));
    // Zero-filled, because a source may have no records, and then nothing is copied over them.
    VM_RETURN_IF_FAILED(mesh->vertexRecords().reallocateFilled(vertexSlots, 0));
    for (std::uint32_t v = 0; v < oldVertices.words[0]; ++v) {
        const std::uint32_t to = vertexMap[v];
        if (to == kRemovedIndex || to >= vertexSlots)
            continue;
        mesh->positions().data()[to] = positions[v];
        if (records)
            mesh->vertexRecords().data()[to] = records[v];
    }
    VM_RETURN_IF_FAILED(mesh->triangles().reallocate(newTriangles.words[0]));
    for (std::uint32_t t = 0; t < oldTriangles.words[0]; ++t) {
        const std::uint32_t to = triangleMap[t];
        if (to == kRemovedIndex || to >= newTriangles.words[0])
            continue;
        MeshTriangle& out3 = mesh->triangles().data()[to];
        // A kept triangle's corners all carry flag bit 1, and both modes keep such vertices, so no
        // corner becomes kRemovedIndex.
        for (int k = 0; k < 3; ++k)
            out3.v[k] = vertexMap[triangles[t].v[k]];
    }
    // Camera lists: the kept vertices of each list, then one spare element.
    VM_RETURN_IF_FAILED(mesh->cameraVertexLists().reallocate(listCount));
    // Counts the surviving entries to size the list. The conditions must stay the same as in the
    // writing loop below, which does not check for room.
    std::uint64_t total = 0;
    for (std::uint32_t r = 0; r < listCount; ++r)
        for (std::uint32_t k = 0; k < lists[r].count; ++k) {
            // Added in 64 bits, so a large offset cannot wrap round to a valid position.
            const std::uint64_t at = std::uint64_t(lists[r].offset) + k;
            if (at < indexCount && indices[at] < oldVertices.words[0] && vertexMap[indices[at]] != kRemovedIndex)
                ++total;
        }
    // The extra element keeps its 0xFFFFFFFF, and the list has at least one element even when no
    // entry survives.
    VM_RETURN_IF_FAILED(mesh->indexList().reallocateFilled(total + 1, 0xFF));
    std::uint32_t written = 0;
    for (std::uint32_t r = 0; r < listCount; ++r) {
        // Each list begins where the previous one ended. A list of 3 entries that loses one is
        // written with count 2, and one that loses all of them stays with count 0, so the number
        // and order of the lists do not change.
        CameraVertexList out1{lists[r].camera, lists[r].second, written, 0};
        for (std::uint32_t k = 0; k < lists[r].count; ++k) {
            const std::uint64_t at = std::uint64_t(lists[r].offset) + k;
            if (at >= indexCount || indices[at] >= oldVertices.words[0])
                continue;
            const std::uint32_t to = vertexMap[indices[at]];
            if (to == kRemovedIndex)
                continue;
            mesh->indexList().data()[written++] = to;
            ++out1.count;
        }
        mesh->cameraVertexLists().data()[r] = out1;
    }
    *out = result.detach();
    return S_OK;
}

// Tags each triangle of the result with its index in the source: a triangle map of 0, removed, 1
// gives the tags 0 and 2. A null source or map is already refused by compactPartMesh, before the
// map is used here.
HRESULT compactPartMeshWithTags(IPartMesh* source, ITriangleRemovalMap* map, ITaggedPartMesh** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPartMesh> compacted;
    VM_RETURN_IF_FAILED(compactPartMesh(source, map, compacted.put()));
    Holder<ITaggedPartMesh> tagged;
    VM_RETURN_IF_FAILED(wrapPartMeshWithTags(tagged.put(), 0, compacted.get()));
    const std::uint32_t* triangleMap = nullptr;
    TriangleLayout newTriangles{};
    VM_RETURN_IF_FAILED(map->getTriangleMap(&triangleMap, &newTriangles));
    MeshTriangle* triangles = nullptr;
    TriangleLayout oldTriangles{};
    VM_RETURN_IF_FAILED(source->getTriangleArray(&triangles, &oldTriangles));
    CountedBuffer<std::uint32_t>& tags = static_cast<TaggedPartMesh*>(tagged.get())->tags();
    for (std::uint32_t i = 0; i < oldTriangles.words[0]; ++i)
        if (triangleMap[i] != kRemovedIndex && triangleMap[i] < tags.size())
            tags.data()[triangleMap[i]] = i;
    *out = tagged.detach();
    return S_OK;
}

} // namespace vm
