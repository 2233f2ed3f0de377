/*
 * Cuts a set of triangles out of a source mesh and renumbers their vertices into a new mesh.
 * Initialisation builds lookups that later extractions only read: edge twins, and the camera lists
 * each vertex is in. An extraction stamps the block's triangles and edge vertices, queues each
 * used vertex once in one of three groups, allocates the output from the queue sizes, and then
 * fills it. The queues and stamps live in the extractor, so initialisation must succeed first and
 * extractions can't overlap.
 */
#include "applications/mesh/blocks/block_sub_mesh_extractor.h"

#include "applications/mesh/blocks/part_mesh_arrays.h"

namespace vm {

namespace {

// Per vertex the camera lists that name it, in list order: counts, a
// running sum, then the lists walked in order.
HRESULT buildVertexSetIndex(BlockSubMeshExtractor& e)
{
    const MeshDescription& d = e.source;
    // The entry past the last vertex holds the end of the last range. Counts are written one place
    // up, at v + 1, so that the running sum leaves each vertex's start at v: counts 2 and 1 are
    // stored as {0, 2, 1} and become {0, 2, 3}.
    VM_RETURN_IF_FAILED(e.setOffsets.reallocateFilled(std::uint64_t(d.vertexTotal) + 1, 0));
    std::uint64_t members = 0;
    for (std::uint32_t s = 0; s < d.cameraListCount; ++s) {
        const CameraListRecord& list = d.cameraLists[s];
        members += list.count;
        for (std::uint32_t k = 0; k < list.count; ++k)
            ++e.setOffsets[d.indexList[list.offset + k] + 1];
    }
    // Offsets are 32-bit, so the 64-bit total is checked before the counts are summed into them.
    if (members >= 0xFFFFFFFFull)
        return E_INVALIDARG;
    for (std::uint32_t v = 0; v < d.vertexTotal; ++v)
        e.setOffsets[v + 1] += e.setOffsets[v];
    VM_RETURN_IF_FAILED(e.setIndices.reallocate(members));
    CountedBuffer<std::uint32_t> fill;
    // A separate copy of the starts serves as write cursors, since setOffsets itself must keep the
    // starts for later lookups. Walking the lists in order leaves each vertex's list numbers
    // ascending.
    VM_RETURN_IF_FAILED(fill.assign(e.setOffsets.data(), d.vertexTotal));
    for (std::uint32_t s = 0; s < d.cameraListCount; ++s) {
        const CameraListRecord& list = d.cameraLists[s];
        for (std::uint32_t k = 0; k < list.count; ++k)
            e.setIndices[fill[d.indexList[list.offset + k]]++] = s;
    }
    return S_OK;
}

std::uint32_t setCountOf(const BlockSubMeshExtractor& e, std::uint32_t v)
{
    return e.setOffsets[v + 1] - e.setOffsets[v];
}

// Labels L the vertices of owned triangles on an edge to a triangle outside
// the block (the owned ones carry mark), and every shared vertex.
void labelBlockEdges(BlockSubMeshExtractor& e, const std::uint32_t* faces, std::uint32_t ownedCount, std::uint32_t L,
                     std::uint32_t mark)
{
    const MeshDescription& d = e.source;
    // All owned triangles are marked before any twin is examined. Otherwise an edge between two
    // owned triangles would look like a block edge while the second was still unmarked.
    for (std::uint32_t i = 0; i < ownedCount; ++i)
        e.marks[faces[i]] = mark;
    const EdgeRecord* twins = e.twins->GetTable()->records.data();
    for (std::uint32_t i = 0; i < ownedCount; ++i) {
        const std::uint32_t t = faces[i];
        for (std::uint32_t k = 0; k < 3; ++k) {
            // Edges are numbered three per triangle, so twin 7 is edge 1 of triangle 2. A negative
            // twin has no triangle opposite, and such an open edge doesn't make its vertices
            // boundary ones.
            const std::int32_t twin = twins[3ull * t + k].twin;
            if (twin < 0 || e.marks[static_cast<std::uint32_t>(twin) / 3] == mark)
                continue;
            // Edge k runs from corner k to the next one, with edge 2 closing the triangle from
            // corner 2 to corner 0.
            e.labels[d.triangles[3 * t + k]].label = L;
            e.labels[d.triangles[3 * t + (k + 1) % 3]].label = L;
        }
    }
    // Covers the whole shared range, whether or not the block uses the vertices. Only those that a
    // triangle names are queued later.
    for (std::uint32_t v = d.shared.start; v < d.shared.start + d.shared.count; ++v)
        e.labels[v].label = L;
}

// Queues each vertex of the owned triangles as interior or boundary (those
// labelled L) and each further vertex of the extra triangles as extra, in
// triangle order, adding up how many camera sets they belong to.
HRESULT queueBlockVertices(BlockSubMeshExtractor& e, const std::uint32_t* faces, std::uint32_t ownedCount,
                           const std::uint32_t* extraFaces, std::uint32_t extraCount, std::uint32_t L,
                           std::uint64_t& membership)
{
    const MeshDescription& d = e.source;
    // An extraction takes four label values. With L = 1, 1 means on a block edge but not queued,
    // and 2, 3 and 4 mean queued as interior, boundary and extra. The next extraction starts at 5,
    // so older labels match none of its values.
    const std::uint32_t kInterior = L + 1, kBoundary = L + 2, kExtra = L + 3;
    for (std::uint32_t i = 0; i < ownedCount; ++i)
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t v = d.triangles[3 * faces[i] + k];
            VertexLabelRecord& r = e.labels[v];
            // Relabelling on first use is what keeps a vertex from being queued twice: its next
            // use falls through to the continue.
            if (r.label == L) {
                r.label = kBoundary;
                r.boundarySlot = static_cast<std::uint32_t>(e.boundary.size());
                VM_RETURN_IF_FAILED(e.boundary.push(v));
            } else if (r.label != kInterior && r.label != kBoundary) {
                r.label = kInterior;
                r.interiorSlot = static_cast<std::uint32_t>(e.interior.size());
                VM_RETURN_IF_FAILED(e.interior.push(v));
            } else {
                continue;
            }
            // Reached only for a newly queued vertex, so the sum is the exact number of camera
            // list entries the output needs.
            membership += setCountOf(e, v);
        }
    // Runs after the owned triangles so that a vertex they use keeps its interior or boundary
    // slot. A shared vertex still labelled L was not used by them and becomes an extra one here.
    for (std::uint32_t i = 0; i < extraCount; ++i)
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t v = d.triangles[3 * extraFaces[i] + k];
            VertexLabelRecord& r = e.labels[v];
            if (r.label == kInterior || r.label == kBoundary || r.label == kExtra)
                continue;
            r.label = kExtra;
            r.extraSlot = static_cast<std::uint32_t>(e.extra.size());
            VM_RETURN_IF_FAILED(e.extra.push(v));
            membership += setCountOf(e, v);
        }
    return S_OK;
}

// Copies the queued vertices, interior, boundary then extra, and the owned
// then extra triangles in output numbering.
void fillBlockMesh(const BlockSubMeshExtractor& e, const GrowableArray<std::uint32_t>* const (&queues)[3],
                   const std::uint32_t* faces, std::uint32_t ownedCount, const std::uint32_t* extraFaces,
                   std::uint32_t triangleTotal, std::uint32_t L, Float4* positions, VertexRecord* records,
                   MeshTriangle* triangles, std::uint32_t* tags)
{
    const MeshDescription& d = e.source;
    const std::uint32_t kInterior = L + 1, kBoundary = L + 2;
    const auto I = static_cast<std::uint32_t>(e.interior.size());
    const auto B = static_cast<std::uint32_t>(e.boundary.size());
    const VertexRecord* sourceRecords = reinterpret_cast<const VertexRecord*>(d.keys);
    // Slots are numbered straight through the three queues, which has to agree with outputIndex
    // below.
    std::uint32_t slot = 0;
    for (const GrowableArray<std::uint32_t>* q : queues)
        for (const std::uint32_t v : *q) {
            positions[slot] = d.positions[v];
            records[slot] = sourceRecords[v];
            ++slot;
        }
    const auto outputIndex = [&](std::uint32_t v) {
        const VertexLabelRecord& r = e.labels[v];
        // Each group starts where the one before it ends. With 4 interior and 3 boundary vertices,
        // boundary slot 1 becomes vertex 5 and extra slot 0 becomes vertex 7. The last case relies
        // on every corner having been queued from these same triangles.
        return r.label == kInterior ? r.interiorSlot : r.label == kBoundary ? I + r.boundarySlot : I + B + r.extraSlot;
    };
    for (std::uint32_t i = 0; i < triangleTotal; ++i) {
        const std::uint32_t t = i < ownedCount ? faces[i] : extraFaces[i - ownedCount];
        for (std::uint32_t k = 0; k < 3; ++k)
            triangles[i].v[k] = outputIndex(d.triangles[3 * t + k]);
        tags[i] = t;
    }
}

// Camera lists: per list its members among the sub-mesh's vertices, in
// group and queue order.
void fillBlockCameraLists(const BlockSubMeshExtractor& e, const GrowableArray<std::uint32_t>* const (&queues)[3],
                          CameraVertexList* lists, std::uint32_t listCount, std::uint32_t* indexList)
{
    const MeshDescription& d = e.source;
    // Every source list is kept, even when none of its vertices are in the block, so list numbers
    // stay the same as in the source and setIndices can address the output directly.
    for (std::uint32_t s = 0; s < listCount; ++s)
        lists[s] = {d.cameraLists[s].camera, d.cameraLists[s].second, 0, 0};
    for (const GrowableArray<std::uint32_t>* q : queues)
        for (const std::uint32_t v : *q)
            for (std::uint32_t k = e.setOffsets[v]; k < e.setOffsets[v + 1]; ++k)
                ++lists[e.setIndices[k]].count;
    // Counts become offsets and then restart at 0 as write cursors, which the loop below brings
    // back to their full values.
    std::uint32_t offset = 0;
    for (std::uint32_t s = 0; s < listCount; ++s) {
        lists[s].offset = offset;
        offset += lists[s].count;
        lists[s].count = 0;
    }
    // Counts vertices in the same queue order as fillBlockMesh, so the stored indices are the
    // output's vertex numbers.
    std::uint32_t slot = 0;
    for (const GrowableArray<std::uint32_t>* q : queues)
        for (const std::uint32_t v : *q) {
            for (std::uint32_t k = e.setOffsets[v]; k < e.setOffsets[v + 1]; ++k) {
                CameraVertexList& list = lists[e.setIndices[k]];
                indexList[list.offset + list.count++] = slot;
            }
            ++slot;
        }
}

} // namespace

HRESULT initBlockSubMeshExtractor(BlockSubMeshExtractor& extractor, IUnknown* mesh)
{
    VM_RETURN_IF_FAILED(readPartMeshArrays(mesh, extractor.source));
    const MeshDescription& d = extractor.source;
    extractor.twins.reset();
    VM_RETURN_IF_FAILED(createEdgeTableHolder(extractor.twins.put(), d.vertexTotal,
                                              reinterpret_cast<const MeshTriangle*>(d.triangles), d.triangleTotal));
    VM_RETURN_IF_FAILED(extractor.labels.reallocateFilled(d.vertexTotal, 0));
    VM_RETURN_IF_FAILED(extractor.marks.reallocateFilled(d.triangleTotal, 0));
    // Counters start at 1 because the arrays are filled with 0, which therefore stands for never
    // stamped.
    extractor.labelCounter = 1;
    extractor.markCounter = 1;
    return buildVertexSetIndex(extractor);
}

HRESULT extractBlockSubMesh(BlockSubMeshExtractor& extractor, IBlockDescription* block, std::uint32_t extraCount,
                            const std::uint32_t* extraFaces, ITaggedPartMesh** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!block || (extraCount && !extraFaces))
        return E_INVALIDARG;
    // The description lives for the call.
    Holder<IBlockDescription> hold(block);
    BlockSubMeshExtractor& e = extractor;
    const MeshDescription& d = e.source;
    if (!e.twins)
        return E_UNEXPECTED;
    std::uint32_t ownedCount = 0, faceCount = 0;
    const std::uint32_t* faces = nullptr;
    VM_RETURN_IF_FAILED(block->GetFaces(&ownedCount, &faceCount, &faces));
    if (ownedCount > faceCount || (ownedCount && !faces))
        return E_INVALIDARG;
    // Face numbers index the marks, the twins and the triangles without further checks, so all of
    // them are tested before anything is stamped. Repeats are not looked for: an extra face given
    // twice is written twice, though its vertices are queued once.
    for (std::uint32_t i = 0; i < ownedCount; ++i)
        if (faces[i] >= d.triangleTotal)
            return E_INVALIDARG;
    for (std::uint32_t i = 0; i < extraCount; ++i)
        if (extraFaces[i] >= d.triangleTotal)
            return E_INVALIDARG;
    // Added in 64 bits, as triangleTotal below is a 32-bit sum.
    if (std::uint64_t(ownedCount) + extraCount >= 0xFFFFFFFFull)
        return E_INVALIDARG;

    // A triangle can add at most three new vertices, so these sizes cover the worst case for each
    // queue.
    VM_RETURN_IF_FAILED(e.interior.reserve(3ull * ownedCount));
    VM_RETURN_IF_FAILED(e.boundary.reserve(3ull * ownedCount));
    VM_RETURN_IF_FAILED(e.extra.reserve(3ull * extraCount));
    e.interior.setSize(0);
    e.boundary.setSize(0);
    e.extra.setSize(0);
    // Once the counter wrapped, new labels could equal old ones, so the labels are cleared first.
    // Counting from 1 in fours, the last L used is 0xFFFFFFF9; the following 0xFFFFFFFD triggers
    // the reset to 1.
    if (e.labelCounter > 0xFFFFFFFFu - 4) {
        for (VertexLabelRecord& r : e.labels)
            r.label = 0;
        e.labelCounter = 1;
    }
    if (e.markCounter == 0xFFFFFFFFu) {
        for (std::uint32_t& m : e.marks)
            m = 0;
        e.markCounter = 1;
    }
    // The values are used up before the work starts, so stamps left by an extraction that fails
    // can't be mistaken for those of the next one.
    const std::uint32_t L = e.labelCounter;
    e.labelCounter += 4;
    const std::uint32_t mark = e.markCounter++;

    // Has to precede the queueing, which tells boundary from interior vertices by the label set
    // here.
    labelBlockEdges(e, faces, ownedCount, L, mark);

    std::uint64_t membership = 0;
    VM_RETURN_IF_FAILED(queueBlockVertices(e, faces, ownedCount, extraFaces, extraCount, L, membership));

    const auto I = static_cast<std::uint32_t>(e.interior.size());
    const auto B = static_cast<std::uint32_t>(e.boundary.size());
    const auto E = static_cast<std::uint32_t>(e.extra.size());
    const std::uint32_t triangleTotal = ownedCount + extraCount;
    Holder<ITaggedPartMesh> mesh;
    // Allocation waits for the queues, because the group sizes and the camera list total are known
    // only now.
    VM_RETURN_IF_FAILED(allocateTaggedPartMesh(
        mesh.put(), partMeshOrigin(d.mesh.get()), makeVertexLayout(I + B + E, I, B),
        makeTriangleLayout(triangleTotal, ownedCount), d.cameraListCount, static_cast<std::uint32_t>(membership)));
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vl{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &vl));
    MeshTriangle* triangles = nullptr;
    TriangleLayout tl{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &tl));
    std::uint32_t tagCount = 0;
    std::uint32_t* tags = nullptr;
    VM_RETURN_IF_FAILED(mesh->getTriangleTags(&tagCount, &tags));
    if ((triangleTotal && !tags) || tagCount != triangleTotal)
        return E_FAIL;
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    VM_RETURN_IF_FAILED(mesh->getCameraVertexLists(&lists, &listCount));
    std::uint32_t* indexList = nullptr;
    std::uint32_t indexCount = 0;
    VM_RETURN_IF_FAILED(mesh->getIndexList(&indexList, &indexCount));
    // The fill writes one entry per membership and one record per source list, so the arrays
    // received must have that room.
    if (listCount != d.cameraListCount || indexCount < membership)
        return E_UNEXPECTED;

    // This order defines the output numbering; both fill functions have to be given the same one.
    const GrowableArray<std::uint32_t>* queues[3] = {&e.interior, &e.boundary, &e.extra};
    fillBlockMesh(e, queues, faces, ownedCount, extraFaces, triangleTotal, L, positions, records, triangles, tags);

    fillBlockCameraLists(e, queues, lists, listCount, indexList);
    *out = mesh.detach();
    return S_OK;
}

} // namespace vm
