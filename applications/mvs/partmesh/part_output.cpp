/*
 * Checks a part's surface, sorts its vertices by which triangles use them, renumbers them and
 * fills the part mesh. Control runs straight through writePartOutput: checks, classes, new
 * numbers, camera lists, triangles, then vertices. The class array drives the later steps, since
 * class 0 keeps a vertex out of the numbering, the camera counts and the copy. Camera lists are
 * built in two passes over the same vertices, counting and then filling, so the sizes from the
 * first fit the second exactly. The mesh's ranges are set last, after the steps that can fail.
 */
#include "applications/mvs/partmesh/part_output.h"

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/geometry/triangle_edge_table.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// The later steps index by triangle corner and camera index without tests of their own, so both
// are proved in range here, before the mesh is touched.
HRESULT checkInput(const PartOutputInput& in)
{
    // A vertex count below 0xFFFFFFFF lets each new number fit 32 bits and differ from kNoIndex.
    if (in.ownedTriangles > in.totalTriangles || in.vertexCount >= kNoIndex ||
        in.totalTriangles > kMaxEdgeTableTriangles)
        return E_INVALIDARG;
    if ((in.vertexCount && (!in.positions || !in.vertices)) || (in.totalTriangles && !in.triangles))
        return E_POINTER;
    for (std::uint64_t t = 0; t < in.totalTriangles; ++t)
        for (int k = 0; k < 3; ++k)
            if (in.triangles[t].v[k] >= in.vertexCount)
                return E_INVALIDARG;
    for (std::uint64_t v = 0; v < in.vertexCount; ++v) {
        const SurfaceVertexRecord& r = in.vertices[v];
        if (!r.cameraCount)
            continue;
        // The sum is taken in 64 bits: a start of 0xFFFFFFFF with a count of 2 would wrap to 1 in
        // 32 bits and pass.
        if (std::uint64_t(r.cameraStart) + r.cameraCount > in.cameraIndexCount || !in.cameraIndices)
            return E_INVALIDARG;
        for (std::uint32_t c = 0; c < r.cameraCount; ++c)
            if (in.cameraIndices[r.cameraStart + c] >= in.cameraEntryCount)
                return E_INVALIDARG;
    }
    return S_OK;
}

// Each vertex's class: 0 unused, 1 used by owned triangles only, 2 by
// foreign (overlap) triangles only, 3 on both or on an open edge of the
// owned triangles.
HRESULT classifyVertices(const PartOutputInput& in, CountedBuffer<std::uint32_t>& cls)
{
    const std::uint64_t n = in.vertexCount;
    VM_RETURN_IF_FAILED(cls.reallocateFilled(n, 0));
    for (std::uint64_t t = 0; t < in.ownedTriangles; ++t)
        for (int k = 0; k < 3; ++k)
            cls[in.triangles[t].v[k]] = 1;
    // The OR turns an owned 1 into 3 and an untouched 0 into 2. It has to follow the owned loop,
    // which assigns and would erase the foreign bit.
    for (std::uint64_t t = in.ownedTriangles; t < in.totalTriangles; ++t)
        for (int k = 0; k < 3; ++k)
            cls[in.triangles[t].v[k]] |= 2;

    EdgeAdjacency edges;
    // The table covers the foreign triangles too, so an owned edge that an overlap triangle
    // continues can find its twin; the ends of such an edge are already 3 from the loop above.
    VM_RETURN_IF_FAILED(buildTriangleEdgeTable(edges, n, in.triangles, in.totalTriangles));
    for (std::uint64_t t = 0; t < in.ownedTriangles; ++t)
        for (int k = 0; k < 3; ++k)
            if (edges.records[3 * t + k].twin < 0) {
                // Record 3 * t + k stands for the edge from corner k to the next, so both ends are
                // marked; for k = 2 the next corner is 0.
                cls[in.triangles[t].v[k]] = 3;
                cls[in.triangles[t].v[(k + 1) % 3]] = 3;
            }
    return S_OK;
}

// The new order of the used vertices: class 1, then 3, then 2, each in
// input order. `counts` holds the vertices of each class.
HRESULT numberVertices(const CountedBuffer<std::uint32_t>& cls, std::uint64_t n, std::uint64_t (&counts)[4],
                       CountedBuffer<std::uint32_t>& newIndex)
{
    // The counts are only added to, so the caller must pass them in as zeros.
    for (std::uint64_t v = 0; v < n; ++v)
        ++counts[cls[v]];
    // First free number of each class. With 5 vertices of class 1, 3 of class 3 and 2 of class 2,
    // they get 0 to 4, 5 to 7 and 8 to 9.
    std::uint64_t next[4] = {kNoIndex, 0, counts[1] + counts[3], counts[1]};
    VM_RETURN_IF_FAILED(newIndex.reallocateFilled(n, 0xFF));
    for (std::uint64_t v = 0; v < n; ++v)
        if (cls[v] != 0)
            newIndex[v] = static_cast<std::uint32_t>(next[cls[v]]++);
    return S_OK;
}

// The used vertices seen by each camera entry: counted first, then, with
// the lists of the mesh laid out, each entry's offset into the index list.
struct CameraEntryLists {
    CountedBuffer<std::uint32_t> entryCount, entryOffset;
    std::uint64_t indexTotal = 0;
    std::uint64_t listCount = 0;

    HRESULT count(const PartOutputInput& in, const CountedBuffer<std::uint32_t>& cls)
    {
        VM_RETURN_IF_FAILED(entryCount.reallocateFilled(in.cameraEntryCount, 0));
        VM_RETURN_IF_FAILED(entryOffset.reallocateFilled(in.cameraEntryCount, 0));
        for (std::uint64_t v = 0; v < in.vertexCount; ++v) {
            if (cls[v] == 0)
                continue;
            const SurfaceVertexRecord& r = in.vertices[v];
            for (std::uint32_t c = 0; c < r.cameraCount; ++c)
                ++entryCount[in.cameraIndices[r.cameraStart + c]];
            indexTotal += r.cameraCount;
        }
        for (std::uint64_t e = 0; e < in.cameraEntryCount; ++e)
            listCount += entryCount[e] != 0;
        // Offsets into the index list are 32-bit, so a longer list cannot be addressed.
        if (indexTotal > 0xFFFFFFFFu)
            return E_OUTOFMEMORY;
        return S_OK;
    }

    // The mesh's lists of the entries that have vertices; the counts
    // restart at zero for the filling of the index list.
    HRESULT writeLists(const PartOutputInput& in, PartMesh& mesh)
    {
        VM_RETURN_IF_FAILED(mesh.cameraVertexLists().reallocate(listCount));
        std::uint32_t running = 0, list = 0;
        // Entry counts of 3, 0 and 2 give two lists, at offsets 0 and 3; the empty entry gets
        // none.
        for (std::uint64_t e = 0; e < in.cameraEntryCount; ++e) {
            if (!entryCount[e])
                continue;
            const PartCameraEntry& entry = in.cameraEntries[e];
            mesh.cameraVertexLists()[list++] = CameraVertexList{entry.cameraId, entry.word, running, entryCount[e]};
            entryOffset[e] = running;
            running += entryCount[e];
            // From here on the count is the write position within the entry's list, which add()
            // advances back up to the old count.
            entryCount[e] = 0;
        }
        return S_OK;
    }

    // Appends vertex `to` to the lists of the entries that see it.
    void add(const PartOutputInput& in, const SurfaceVertexRecord& r, std::uint32_t to, PartMesh& mesh)
    {
        for (std::uint32_t c = 0; c < r.cameraCount; ++c) {
            const std::uint32_t e = in.cameraIndices[r.cameraStart + c];
            mesh.indexList()[entryOffset[e] + entryCount[e]++] = to;
        }
    }
};

// A position in the region's frame (its rotation rows), or as it is.
Float4 framePosition(const Vector4f& p, const RegionInFrame* region)
{
    Float4 out;
    if (region) {
        const Vector4f& X = region->rotation[0];
        const Vector4f& Y = region->rotation[1];
        const Vector4f& Z = region->rotation[2];
        // Each coordinate scales one rotation row and the three rows are added, that is, the row
        // vector p times the matrix. The w lane passes through unturned.
        out.x = p.x * X.x + p.y * Y.x + p.z * Z.x;
        out.y = p.x * X.y + p.y * Y.y + p.z * Z.y;
        out.z = p.x * X.z + p.y * Y.z + p.z * Z.z;
    } else {
        out.x = p.x;
        out.y = p.y;
        out.z = p.z;
    }
    out.w = p.w;
    return out;
}

} // namespace

HRESULT writePartOutput(const PartOutputInput& in, const RegionInFrame* region, PartMesh& mesh)
{
    VM_RETURN_IF_FAILED(checkInput(in));
    const std::uint64_t n = in.vertexCount;
    CountedBuffer<std::uint32_t> cls;
    VM_RETURN_IF_FAILED(classifyVertices(in, cls));
    std::uint64_t counts[4] = {0, 0, 0, 0};
    CountedBuffer<std::uint32_t> newIndex;
    VM_RETURN_IF_FAILED(numberVertices(cls, n, counts, newIndex));
    const std::uint64_t used = counts[1] + counts[2] + counts[3];

    CameraEntryLists lists;
    VM_RETURN_IF_FAILED(lists.count(in, cls));
    VM_RETURN_IF_FAILED(lists.writeLists(in, mesh));

    VM_RETURN_IF_FAILED(mesh.triangles().reallocate(in.totalTriangles));
    // Triangle order is kept, so the owned ones still come first, as the ranges set below require.
    for (std::uint64_t t = 0; t < in.totalTriangles; ++t)
        for (int k = 0; k < 3; ++k)
            mesh.triangles()[t].v[k] = newIndex[in.triangles[t].v[k]];

    VM_RETURN_IF_FAILED(mesh.indexList().reallocate(lists.indexTotal));
    VM_RETURN_IF_FAILED(mesh.positions().reallocate(used));
    VM_RETURN_IF_FAILED(mesh.vertexRecords().reallocate(used));
    // Vertices are visited in old order, so a camera's list need not ascend: a class 2 vertex met
    // early puts its high number first.
    for (std::uint64_t v = 0; v < n; ++v) {
        if (cls[v] == 0)
            continue;
        const std::uint32_t to = newIndex[v];
        const SurfaceVertexRecord& r = in.vertices[v];
        lists.add(in, r, to, mesh);
        mesh.positions()[to] = framePosition(in.positions[v], region);
        mesh.vertexRecords()[to] = VertexRecord{r.levelCode, static_cast<std::uint32_t>(r.code), r.radius};
    }
    mesh.setRanges(static_cast<std::uint32_t>(in.ownedTriangles), static_cast<std::uint32_t>(counts[1]),
                   static_cast<std::uint32_t>(counts[3]));
    return S_OK;
}

} // namespace vm
