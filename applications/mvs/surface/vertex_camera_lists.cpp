/*
 * Turns observations grouped by camera into camera lists grouped by vertex, in two passes over the
 * same pairs: the first counts per vertex, a running sum turns the counts into starts, and the
 * second writes the entries. The slices go behind what the context's camera-index list already
 * holds. The seam step comes after this and redirects single vertices to other slices of that
 * list; run before it, its values would be overwritten.
 */
#include "applications/mvs/surface/vertex_camera_lists.h"

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/mvs/surface/surface_extraction.h"

namespace vm {
namespace {

// Marks a point without a vertex and also caps the length of the camera-index list, whose starts
// are 32 bits wide.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The lists from the pairs and observation groups of a sample chunk or set.
template <class Source>
HRESULT buildFromObservations(PartGeometryContext& context, PartSurfaceMesh& mesh, std::uint64_t chunkPointCount,
                              Source* source)
{
    if (!source)
        return E_POINTER;
    const ObservationPair* pairs = nullptr;
    const ImageList* lists = nullptr;
    std::uint64_t pairCount = 0, listCount = 0;
    VM_RETURN_IF_FAILED(source->getPairs(&pairs, &pairCount));
    VM_RETURN_IF_FAILED(source->getLists(&lists, &listCount));
    return buildVertexCameraLists(context, mesh, chunkPointCount, pairs, pairCount, lists, listCount);
}

} // namespace

HRESULT buildVertexCameraLists(PartGeometryContext& context, PartSurfaceMesh& mesh, std::uint64_t chunkPointCount,
                               const ObservationPair* pairs, std::uint64_t pairCount, const ImageList* lists,
                               std::uint64_t listCount)
{
    if ((pairCount && !pairs) || (listCount && !lists))
        return E_POINTER;
    // The sum is made in 64 bits so that it cannot wrap, and all groups are checked before any
    // vertex record changes.
    for (std::uint64_t l = 0; l < listCount; ++l)
        if (std::uint64_t(lists[l].firstPair) + lists[l].pairCount > pairCount)
            return E_INVALIDARG;
    const std::uint64_t vertexCount = mesh.vertices.size();
    // Chunk index to surface vertex. Points that no record names keep kNone.
    CountedBuffer<std::uint32_t> vertexOf;
    VM_RETURN_IF_FAILED(vertexOf.reallocate(chunkPointCount));
    for (std::uint64_t i = 0; i < chunkPointCount; ++i)
        vertexOf[i] = kNone;
    const std::uint64_t end = context.chunkStart + context.chunkCount;
    if (end > context.samples.size())
        return E_INVALIDARG;
    for (std::uint64_t s = context.chunkStart; s < end; ++s) {
        const SampleRecord& r = context.samples[s];
        const std::uint32_t v = surfaceVertexIndex(r);
        // Leaves out records whose code is outside the chunk or that have no vertex in this mesh.
        // If two records share a code, the later one wins.
        if (r.code < chunkPointCount && v < vertexCount)
            vertexOf[r.code] = v;
    }

    // Counts per vertex, then starts as a running sum from the list's end.
    for (std::uint64_t v = 0; v < vertexCount; ++v)
        mesh.vertices[v].cameraCount = 0;
    // A point outside the chunk is passed over, not reported. Both passes ask this one function,
    // so the second writes exactly as many entries as the first counted.
    const auto vertexOfPair = [&](const ObservationPair& p) {
        return p.pointIndex < chunkPointCount ? vertexOf[p.pointIndex] : kNone;
    };
    for (std::uint64_t l = 0; l < listCount; ++l)
        for (std::uint32_t k = 0; k < lists[l].pairCount; ++k) {
            const std::uint32_t v = vertexOfPair(pairs[lists[l].firstPair + k]);
            if (v != kNone)
                ++mesh.vertices[v].cameraCount;
        }
    // With one older entry and counts 1, 2, 1 the starts become 1, 2, 4 and the new size 5.
    std::uint64_t running = context.cameraIndexList.size();
    for (std::uint64_t v = 0; v < vertexCount; ++v) {
        SurfaceVertexRecord& rec = mesh.vertices[v];
        if (running + rec.cameraCount > kNone)
            return E_OUTOFMEMORY;
        rec.cameraStart = static_cast<std::uint32_t>(running);
        running += rec.cameraCount;
        // From here the count serves as the write position within the slice; the second pass
        // brings it back to its full value.
        rec.cameraCount = 0;
    }
    VM_RETURN_IF_FAILED(context.cameraIndexList.setSize(running));

    for (std::uint64_t l = 0; l < listCount; ++l) {
        std::uint32_t entry = 0;
        // Looked up once per group, even for a group without pairs, so such a camera gets its
        // entry too.
        VM_RETURN_IF_FAILED(findOrAddCameraEntry(context, lists[l].imageKey, lists[l].imageIndex, &entry));
        for (std::uint32_t k = 0; k < lists[l].pairCount; ++k) {
            const std::uint32_t v = vertexOfPair(pairs[lists[l].firstPair + k]);
            if (v == kNone)
                continue;
            SurfaceVertexRecord& rec = mesh.vertices[v];
            // A vertex's cameras follow the order of the groups. Repeats stay: two pairs of a
            // group on the same point write the entry twice.
            context.cameraIndexList[std::uint64_t(rec.cameraStart) + rec.cameraCount] = entry;
            ++rec.cameraCount;
        }
    }
    return S_OK;
}

HRESULT buildVertexCameraLists(PartGeometryContext& context, PartSurfaceMesh& mesh, std::uint64_t chunkPointCount,
                               ISampleChunk* chunk)
{
    return buildFromObservations(context, mesh, chunkPointCount, chunk);
}

HRESULT buildVertexCameraLists(PartGeometryContext& context, PartSurfaceMesh& mesh, std::uint64_t chunkPointCount,
                               ISampleSet* set)
{
    return buildFromObservations(context, mesh, chunkPointCount, set);
}

void applySeamCameraLists(PartGeometryContext& context, PartSurfaceMesh& mesh)
{
    for (const SeamRecord& seam : context.seamRecords) {
        // `sample` counts from the start of all samples, not from the chunk's first.
        if (seam.sample >= context.samples.size())
            continue;
        const std::uint32_t v = surfaceVertexIndex(context.samples[seam.sample]);
        if (v == kNone || v >= mesh.vertices.size())
            continue;
        // Only the reference changes; the entries written for this vertex earlier stay in the
        // list. With several records for a vertex the last one holds.
        mesh.vertices[v].cameraStart = seam.cameraStart;
        mesh.vertices[v].cameraCount = seam.cameraCount;
    }
    context.seamRecords.free();
}

} // namespace vm
