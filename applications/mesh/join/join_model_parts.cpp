/*
 * Joins the parts of a model into one mesh and stores it as the single part of a copy of the
 * model. The vertex index is built first because its counts size the new mesh and its lists; the
 * parts are then copied one after another through their maps, and the result is stored only once
 * the triangle count matches. JoinedArrays carries the write position from part to part. The copy
 * must visit the parts in the order the index did, since the index tells new vertices from earlier
 * ones by that order.
 */
#include "applications/mesh/join/join_model_parts.h"

#include "applications/document/modelstore/model_part_record.h"
#include "applications/mesh/structures/mesh_description.h"

#include <algorithm>
#include <vector>

namespace vm {

namespace {

// The joined mesh's arrays that the parts are copied into.
struct JoinedArrays {
    // These pointers are borrowed from the joined mesh and the colour buffer, which must stay
    // alive while parts are copied. Positions, records and colours are all addressed by joined
    // vertex index.
    Float4* positions;
    VertexRecord* records;
    Float4* colours; // null without colours
    MeshTriangle* triangles;
    CameraVertexList* lists;
    std::uint32_t* listIndices;
    std::uint32_t vertexCount;
    std::uint32_t triangleRoom;
    // Triangles written so far over all parts, and so also the next free slot; it stays at or
    // below triangleRoom.
    std::uint32_t triangleCount;
};

// Part i's vertices (shifted to the joined origin), its own triangles and its
// camera lists' vertices, renumbered through the index's map of the part.
HRESULT copyPart(const GroupVertexIndex& index, std::uint32_t i, IPartMesh* partMesh, const MeshDescription& d,
                 const Float4* partColours, const double* joinedOrigin, JoinedArrays& out)
{
    const std::vector<std::uint32_t>& map = index.map(i);
    const std::uint32_t mapped = static_cast<std::uint32_t>(map.size());
    const auto& merged = index.lists();
    const std::uint32_t vertexCount = out.vertexCount;
    const std::uint32_t triangleRoom = out.triangleRoom;
    // A reference, because the next part has to continue where this one stops.
    std::uint32_t& triangleCount = out.triangleCount;
    Float4* positions = out.positions;
    VertexRecord* records = out.records;
    Float4* joinedColours = out.colours;
    MeshTriangle* triangles = out.triangles;
    CameraVertexList* lists = out.lists;
    std::uint32_t* listIndices = out.listIndices;
    const double* origin = d.mesh ? partMesh->getOrigin() : nullptr;
    double shift[3] = {0, 0, 0};
    // Positions are relative to their mesh's origin, so moving them takes the difference of the
    // origins. With a part origin of 10 and a joined origin of 7, x = 1.5 becomes 4.5. A missing
    // origin counts as zero.
    for (int k = 0; k < 3; ++k)
        shift[k] = (origin ? origin[k] : 0.0) - joinedOrigin[k];
    for (std::uint32_t v = 0; v < mapped; ++v) {
        const std::uint32_t g = map[v];
        // Also catches a map slot still holding 0xFFFFFFFF, before it is used to address the
        // arrays.
        if (g >= vertexCount)
            return E_UNEXPECTED;
        const Float4& p = d.positions[v];
        // The cast relies on a key and a vertex record having the same memory layout. A seam
        // vertex is written once by each part that holds it, so the last part's values remain.
        records[g] = reinterpret_cast<const VertexRecord&>(d.keys[v]);
        // The sum is made in double and rounded to float once at the end, so large origins cost no
        // extra precision. w is kept as it is.
        positions[g] = Float4{static_cast<float>(double(p.x) + shift[0]), static_cast<float>(double(p.y) + shift[1]),
                              static_cast<float>(double(p.z) + shift[2]), p.w};
        if (partColours)
            joinedColours[g] = partColours[v];
    }
    const std::uint32_t own = d.ownTriangles.count;
    // Compared by subtraction because triangleCount + own could wrap in 32 bits, while the room
    // left cannot go below zero.
    if (own > triangleRoom - triangleCount)
        return E_UNEXPECTED;
    for (std::uint32_t t = 0; t < own; ++t) {
        MeshTriangle joinedTriangle{};
        for (int k = 0; k < 3; ++k) {
            // Corners keep their order, so the winding is unchanged. A triangle may use only owned
            // and shared vertices, as others have no joined index.
            const std::uint32_t v = d.triangles[3 * t + k];
            if (v >= mapped)
                return E_UNEXPECTED;
            joinedTriangle.v[k] = map[v];
        }
        triangles[triangleCount++] = joinedTriangle;
    }
    for (std::uint32_t r = 0; r < d.cameraListCount; ++r) {
        const CameraListRecord& list = d.cameraLists[r];
        const std::int64_t m = index.findList(list.camera, list.second);
        // The index took in the lists of these same parts, so a missing pair means the mesh no
        // longer agrees with it.
        if (m < 0)
            return E_FAIL;
        CameraVertexList& target = lists[m];
        const std::uint32_t limit = merged[m].count;
        for (std::uint32_t k = 0; k < list.count; ++k) {
            const std::uint32_t v = d.indexList[list.offset + k];
            if (v >= mapped)
                continue;
            // A shared vertex numbered by an earlier part is left out here, just as it was when
            // init counted the list. Owned vertices are new in each part and need no such test.
            if (v >= d.owned.count && map[v] < index.firstJoined(i))
                continue;
            if (map[v] == 0xFFFFFFFFu)
                return E_FAIL;
            // The lists lie back to back in one index array, so an entry past the limit would land
            // in the next list's range.
            if (target.count >= limit)
                return E_UNEXPECTED;
            // The list's count doubles as its write position, so a later part with the same pair
            // appends after the earlier entries.
            listIndices[target.offset + target.count++] = map[v];
        }
    }
    return S_OK;
}

// The joined reconstruction: the model's copy with one part holding the
// joined mesh and colours over the parts' region, and no part tree.
HRESULT storeJoinedModel(IReconstruction* model, IPartMesh* mesh, IPartVertexColours* colours, const PartBox& region,
                         const double* joinedOrigin, IReconstruction** joined)
{
    // Holds the copy until every step has succeeded; an early return leaves the caller's pointer
    // untouched.
    Holder<IReconstruction> result;
    VM_RETURN_IF_FAILED(createReconstructionFromModel(model, result.put()));
    IModelData* data = queryModelData(result.get());
    if (!data)
        return E_NOINTERFACE;
    Holder<IModelObject> joinedPart;
    VM_RETURN_IF_FAILED(createModelPartRecord(joinedPart.put(), 0, region, joinedOrigin));
    IModelPart* edit = queryModelPart(joinedPart.get());
    if (!edit)
        return E_NOINTERFACE;
    PartBox bounds{};
    VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh, &bounds));
    VM_RETURN_IF_FAILED(edit->storeMesh(bounds, mesh));
    // The colours are null when some part of the model had none.
    VM_RETURN_IF_FAILED(edit->storeColours(colours));
    // The part gets its mesh and colours before it is added, and the recount follows so that it
    // sees the new part.
    VM_RETURN_IF_FAILED(data->addModel(joinedPart.get()));
    VM_RETURN_IF_FAILED(data->recountModels());
    VM_RETURN_IF_FAILED(data->setPartTree(0, nullptr, kNoPartTree));
    *joined = result.detach();
    return S_OK;
}

// Whether every part of the model has vertex colours.
bool allPartsHaveColours(IReconstruction* model, std::uint32_t partCount)
{
    // One part without colours, or without an info record, turns colours off for the whole joined
    // mesh. A model with no parts answers true.
    bool colours = true;
    for (std::uint32_t i = 0; i < partCount; ++i) {
        const ModelPartInfo* info = model->getModelInfo(i);
        if (!info || !info->hasColours)
            colours = false;
    }
    return colours;
}

// The joined mesh's arrays, with the camera vertex lists laid out for the
// merged lists of the index.
HRESULT openJoinedArrays(IPartMesh* mesh, const GroupVertexIndex& index, Float4* joinedColours,
                         std::uint32_t vertexCount, std::uint32_t triangleRoom, JoinedArrays& arrays)
{
    const auto& merged = index.lists();
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &layout));
    MeshTriangle* triangles = nullptr;
    TriangleLayout triangleLayout{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &triangleLayout));
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    VM_RETURN_IF_FAILED(mesh->getCameraVertexLists(&lists, &listCount));
    std::uint32_t* listIndices = nullptr;
    std::uint32_t listIndexCount = 0;
    VM_RETURN_IF_FAILED(mesh->getIndexList(&listIndices, &listIndexCount));
    // Each list starts where the one before it ends: counts of 4, 3 and 5 give offsets 0, 4 and 7,
    // and a running total of 12. The counts in the mesh start at 0 and grow as copyPart fills the
    // lists.
    std::uint32_t running = 0;
    for (std::size_t r = 0; r < merged.size(); ++r) {
        lists[r] = CameraVertexList{merged[r].k0, merged[r].k1, running, 0};
        running += merged[r].count;
    }
    // The index list was sized by the entries before duplicates were dropped, so the merged lists
    // normally need no more than that.
    if (running > listIndexCount)
        return E_UNEXPECTED;
    arrays = JoinedArrays{positions,   records,     joinedColours, triangles, lists,
                          listIndices, vertexCount, triangleRoom,  0};
    return S_OK;
}

// Every part's mesh (and colours) into the joined arrays; region grows to
// hold every part's box.
HRESULT copyParts(IReconstruction* model, std::uint32_t partCount, const GroupVertexIndex& index, bool colours,
                  const double* joinedOrigin, JoinedArrays& arrays, PartBox& region)
{
    for (std::uint32_t i = 0; i < partCount; ++i) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        PartBox box{};
        part->getPartBox(&box);
        // Done before the mesh test, so a part without a mesh still widens the region.
        region.min = Float4{std::min(region.min.x, box.min.x), std::min(region.min.y, box.min.y),
                            std::min(region.min.z, box.min.z), std::min(region.min.w, box.min.w)};
        region.max = Float4{std::max(region.max.x, box.max.x), std::max(region.max.y, box.max.y),
                            std::max(region.max.z, box.max.z), std::max(region.max.w, box.max.w)};
        if (!part->hasMesh())
            continue;
        Holder<IPartMesh> partMesh;
        VM_RETURN_IF_FAILED(part->loadMesh(partMesh.put()));
        MeshDescription d;
        VM_RETURN_IF_FAILED(getMeshDescription(partMesh.get(), d));
        const std::vector<std::uint32_t>& map = index.map(i);
        const std::uint32_t mapped = static_cast<std::uint32_t>(map.size());
        const Float4* partColours = nullptr;
        // Declared outside the block below so that the buffer lives until copyPart has read the
        // colours through the plain pointer.
        Holder<IPartVertexColours> partColourBuffer;
        if (colours) {
            VM_RETURN_IF_FAILED(part->loadColours(partColourBuffer.put()));
            Float4* data = nullptr;
            std::uint32_t n = 0;
            // copyPart reads one colour for each mapped vertex, so a shorter buffer must be
            // refused here.
            if (!partColourBuffer || FAILED(partColourBuffer->getColours(&data, &n)) || n < mapped)
                return E_UNEXPECTED;
            partColours = data;
        }
        VM_RETURN_IF_FAILED(copyPart(index, i, partMesh.get(), d, partColours, joinedOrigin, arrays));
    }
    return S_OK;
}

} // namespace

HRESULT joinModelParts(IReconstruction* model, IReconstruction** joined, GroupVertexIndex** out)
{
    if (!joined || !out)
        return E_POINTER;
    *joined = nullptr;
    *out = nullptr;
    if (!model)
        return E_INVALIDARG;
    Holder<IReconstruction> hold(model);
    const ReconstructionHeader* header = model->getHeader();
    const std::uint32_t partCount = model->getModelCount();
    const bool colours = allPartsHaveColours(model, partCount);
    Holder<GroupVertexIndex> index;
    VM_RETURN_IF_FAILED(createGroupVertexIndex(index.put(), model));
    // The totals must fit the mesh's 32-bit counts; without this test the casts below would wrap,
    // turning 0x100000001 triangles into 1.
    if (header->totalTriangles > 0xFFFFFFFFu || header->totalVertices > 0xFFFFFFFFu ||
        index->boundaryIndexTotal() > 0xFFFFFFFFu)
        return E_INVALIDARG;
    const auto triangleRoom = static_cast<std::uint32_t>(header->totalTriangles);
    const std::uint32_t vertexCount = index->joinedCount();
    const auto& merged = index->lists();

    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(allocatePartMesh(mesh.put(), index->meanOrigin(), makeVertexLayout(vertexCount, vertexCount, 0),
                                         makeTriangleLayout(triangleRoom, triangleRoom),
                                         static_cast<std::uint32_t>(merged.size()),
                                         static_cast<std::uint32_t>(index->boundaryIndexTotal())));
    Holder<IPartVertexColours> colourBuffer;
    Float4* joinedColours = nullptr;
    if (colours) {
        VM_RETURN_IF_FAILED(createVertexColours(colourBuffer.put(), vertexCount));
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(colourBuffer->getColours(&joinedColours, &n));
        if (n < vertexCount)
            return E_UNEXPECTED;
    }
    JoinedArrays arrays{};
    VM_RETURN_IF_FAILED(openJoinedArrays(mesh.get(), *index.get(), joinedColours, vertexCount, triangleRoom, arrays));

    const double* joinedOrigin = index->meanOrigin();
    // Starts inside out at the largest finite floats, so the first part's box replaces x, y and z
    // on both sides.
    PartBox region{{3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 1},
                   {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 1}};
    VM_RETURN_IF_FAILED(copyParts(model, partCount, *index.get(), colours, joinedOrigin, arrays, region));
    // Copying checks only for too many triangles; this also catches too few, which would leave
    // unwritten triangles at the end of the mesh.
    if (arrays.triangleCount != triangleRoom)
        return E_UNEXPECTED;

    // The index is handed over only after this succeeds, so a failure leaves both outputs null. On
    // success the caller can use the index to translate part vertices to joined ones.
    VM_RETURN_IF_FAILED(storeJoinedModel(model, mesh.get(), colourBuffer.get(), region, joinedOrigin, joined));
    *out = index.detach();
    return S_OK;
}

} // namespace vm
