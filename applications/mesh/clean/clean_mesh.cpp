/*
 * Rebuilds one part mesh with its multi-fan vertices split, and separately drops triangles that
 * stand alone. cleanMesh checks the source arrays, lets the splitter work on private copies, then
 * allocates a new mesh of the final size and fills its vertices, triangles, camera lists and
 * colours. One renumbering, from splitter indices to final indices, is shared by the triangles and
 * the camera lists, so both must go through it. removeIsolatedTriangles only flags triangles and
 * leaves the compaction to a removal map, whose vertex map then carries the colours over. Both
 * functions fill their outputs as the last step, after every call that can fail.
 */
#include "applications/mesh/clean/clean_mesh.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/mesh/clean/fan_splitter.h"
#include "applications/mesh/structures/mesh_description.h"

#include <cstring>
#include <new>

namespace vm {
namespace {

// Null colours are no error: *out stays null, and the callers use that pointer to tell whether
// there are colours to carry. More colours than vertices are accepted, fewer are refused, so an
// index below vertexCount can be read without a further check.
HRESULT readColours(IPartVertexColours* colours, std::uint32_t vertexCount, const Float4** out)
{
    *out = nullptr;
    if (!colours)
        return S_OK;
    Float4* data = nullptr;
    std::uint32_t n = 0;
    VM_RETURN_IF_FAILED(colours->getColours(&data, &n));
    if (n < vertexCount || (vertexCount && !data))
        return E_INVALIDARG;
    *out = data;
    return S_OK;
}

// The camera lists of the cleaned mesh: each member renumbered and
// followed by the copies split from it.
template <class Renumber>
HRESULT copyCameraLists(const MeshDescription& d, IPartMesh* made, const std::vector<std::uint32_t>& copyHead,
                        const std::vector<std::uint32_t>& copyNext, std::uint32_t P, const Renumber& renumber)
{
    // The lists are packed again from offset 0, since inserted copies shift every later entry.
    // With P = 4 and vertex 5 split into copies 0 and 1, a list {5, 2} becomes {7, 4, 5, 2}.
    const std::uint32_t N = d.vertexTotal;
    CameraVertexList* lists = nullptr;
    std::uint32_t listCount = 0;
    VM_RETURN_IF_FAILED(made->getCameraVertexLists(&lists, &listCount));
    std::uint32_t* indices = nullptr;
    std::uint32_t n = 0;
    VM_RETURN_IF_FAILED(made->getIndexList(&indices, &n));
    std::uint32_t at = 0;
    for (std::uint32_t l = 0; l < d.cameraListCount; ++l) {
        const CameraListRecord& record = d.cameraLists[l];
        lists[l] = CameraVertexList{record.camera, record.second, at, 0};
        for (std::uint32_t i = record.offset; i < record.offset + record.count; ++i) {
            const std::uint32_t v = d.indexList[i];
            // Entries at or above the vertex total name no vertex, so they are kept as they are
            // and never used to index copyHead.
            indices[at++] = v < N ? renumber(v) : v;
            if (v < N)
                for (std::uint32_t k = copyHead[v]; k != 0xFFFFFFFFu; k = copyNext[k])
                    indices[at++] = P + k;
        }
        // The count is taken from what was written, because the record's own count leaves out the
        // copies.
        lists[l].count = at - lists[l].offset;
    }
    return S_OK;
}

// Each vertex of the cleaned mesh takes its source vertex's colour.
HRESULT copyColours(const Float4* sourceColours, const std::vector<std::uint32_t>& sourceVertex,
                    Holder<IPartVertexColours>& madeColours)
{
    const std::uint32_t count = static_cast<std::uint32_t>(sourceVertex.size());
    VM_RETURN_IF_FAILED(createVertexColours(madeColours.put(), count));
    Float4* target = nullptr;
    std::uint32_t n = 0;
    VM_RETURN_IF_FAILED(madeColours->getColours(&target, &n));
    // The array is checked before the loop because it is written through a raw pointer for every
    // vertex.
    if (n < count || (n && !target))
        return E_FAIL;
    for (std::uint32_t v = 0; v < count; ++v)
        target[v] = sourceColours[sourceVertex[v]];
    return S_OK;
}

} // namespace

HRESULT cleanMesh(std::uint32_t first, std::uint32_t count, std::uint32_t space, IPartMesh* mesh,
                  IPartVertexColours* colours, CleanedMesh& out)
{
    // Clearing first means that every early return below leaves an empty result, not that of an
    // earlier call.
    out = CleanedMesh{};
    if (!mesh)
        return E_INVALIDARG;
    MeshDescription d;
    VM_RETURN_IF_FAILED(readMeshArrays(mesh, d));
    const std::uint32_t P = d.owned.count, N = d.vertexTotal;
    // The renumbering below relies on owned vertices filling 0 .. P - 1 and shared ones starting
    // at P. The sum is taken in 64 bits so that two large counts cannot wrap and pass the test.
    if (d.owned.start != 0 || d.shared.start != P || std::uint64_t(P) + d.shared.count > N ||
        (N && (!d.positions || !d.keys)) || (d.triangleTotal && !d.triangles))
        return E_INVALIDARG;
    const Float4* sourceColours = nullptr;
    VM_RETURN_IF_FAILED(readColours(colours, N, &sourceColours));
    // Each list must lie inside the index list, as copyCameraLists reads it without checks. The
    // 64-bit sum again rules out wrapping.
    for (std::uint32_t l = 0; l < d.cameraListCount; ++l)
        if (std::uint64_t(d.cameraLists[l].offset) + d.cameraLists[l].count > d.indexCount)
            return E_INVALIDARG;

    return answerOutOfMemory(
        [&] {
            // The splitter gets copies, so the source mesh stays unchanged. Afterwards only the
            // triangles and split.source are used; the output positions are read from the source
            // again.
            std::vector<Float4> positions(d.positions, d.positions + N);
            std::vector<MeshTriangle> triangles(d.triangleTotal);
            if (d.triangleTotal)
                std::memcpy(triangles.data(), d.triangles, sizeof(MeshTriangle) * d.triangleTotal);
            FanSplit split;
            bool nothingSplit = true;
            VM_RETURN_IF_FAILED(splitMultiFanVertices(first, count, positions, triangles, split, &nothingSplit));
            const std::uint32_t c = static_cast<std::uint32_t>(split.source.size());
            // Maps a splitter index to its final place. The splitter numbers copies from N on,
            // while the new mesh puts them right after the owned vertices, which moves shared and
            // extra vertices up by c. With P = 4, N = 6, c = 2: 3 stays 3, 5 becomes 7, 6 becomes
            // 4 and 7 becomes 5.
            auto renumber = [&](std::uint32_t x) -> std::uint32_t {
                if (x < P)
                    return x;
                if (x >= N)
                    return P + (x - N);
                return x + c;
            };
            // The copies of each split vertex, in the order they were made.
            std::vector<std::uint32_t> copyHead(N, 0xFFFFFFFFu), copyNext(c, 0xFFFFFFFFu), copyTail(N, 0xFFFFFFFFu);
            // Chains the copies by index, with 0xFFFFFFFF as the end mark; the tail array keeps
            // appending cheap and in order. For split.source = {5, 2, 5}, copyHead[5] is 0,
            // copyNext[0] is 2 and copyHead[2] is 1.
            for (std::uint32_t k = 0; k < c; ++k) {
                const std::uint32_t s = split.source[k];
                if (copyHead[s] == 0xFFFFFFFFu)
                    copyHead[s] = k;
                else
                    copyNext[copyTail[s]] = k;
                copyTail[s] = k;
            }
            // The new mesh is allocated once with its final list size, so the entries added for
            // copies are counted beforehand. The count is 64-bit so that it cannot wrap before the
            // limit test.
            std::uint64_t indexCount = d.indexCount;
            for (std::uint32_t i = 0; i < d.indexCount; ++i) {
                const std::uint32_t v = d.indexList[i];
                if (v < N)
                    for (std::uint32_t k = copyHead[v]; k != 0xFFFFFFFFu; k = copyNext[k])
                        ++indexCount;
            }
            if (indexCount > 0xFFFFFFFFu)
                return E_OUTOFMEMORY;

            Holder<IPartMesh> made;
            // Only the owned range grows by c. The shared count, the triangle total and the own
            // triangle count stay the same, since a split changes corners but adds no triangles.
            VM_RETURN_IF_FAILED(allocatePartMesh(made.put(), mesh->getOrigin(),
                                                 makeVertexLayout(N + c, P + c, d.shared.count),
                                                 makeTriangleLayout(d.triangleTotal, d.ownTriangles.count),
                                                 d.cameraListCount, static_cast<std::uint32_t>(indexCount)));
            Float4* outPositions = nullptr;
            VertexRecord* outKeys = nullptr;
            VertexLayout layout{};
            VM_RETURN_IF_FAILED(made->getVertexArrays(&outPositions, &outKeys, &layout));
            std::vector<std::uint32_t> sourceVertex(N + c);
            for (std::uint32_t v = 0; v < N + c; ++v) {
                // The inverse of renumber. With P = 4 and c = 2, new vertex 3 is old 3, new 4 is
                // split.source[0], and new 7 is old 5.
                const std::uint32_t old = v < P ? v : (v < P + c ? split.source[v - P] : v - c);
                sourceVertex[v] = old;
                outPositions[v] = d.positions[old];
                const VertexKey& key = d.keys[old];
                // The key index of an owned vertex or copy is its own position, which makes it
                // unique within the space. Shared and extra vertices must keep their keys, as
                // these belong to other key spaces.
                outKeys[v] = v < P + c ? VertexRecord{space, v, 0} : VertexRecord{key.space, key.index, 0};
                // Replaces the 0 just written with the source's value, copied byte for byte.
                std::memcpy(&outKeys[v].value, &key.value, sizeof key.value);
            }
            MeshTriangle* outTriangles = nullptr;
            TriangleLayout triangleLayout{};
            VM_RETURN_IF_FAILED(made->getTriangleArray(&outTriangles, &triangleLayout));
            // Reads the splitter's triangles, not the source's: only these point at the copies.
            for (std::uint32_t t = 0; t < d.triangleTotal; ++t)
                for (int k = 0; k < 3; ++k)
                    outTriangles[t].v[k] = renumber(triangles[t].v[k]);
            if (d.cameraListCount)
                VM_RETURN_IF_FAILED(copyCameraLists(d, made.get(), copyHead, copyNext, P, renumber));
            Holder<IPartVertexColours> madeColours;
            if (sourceColours)
                VM_RETURN_IF_FAILED(copyColours(sourceColours, sourceVertex, madeColours));
            // Nothing below can fail, so the caller gets either all four members or none.
            out.mesh = std::move(made);
            out.colours = std::move(madeColours);
            out.sourceVertex = std::move(sourceVertex);
            out.nothingSplit = nothingSplit;
            return S_OK;
        },
        [&] { out = CleanedMesh{}; });
}

// Counts how often own triangles use each vertex, flags the triangles whose corners are all used
// once, and compacts the mesh without them. No flagged triangle means S_OK with a null *outMesh,
// so the caller must test the pointer and go on with its input mesh.
HRESULT removeIsolatedTriangles(IPartMesh* mesh, IPartVertexColours* colours, ITaggedPartMesh** outMesh,
                                IPartVertexColours** outColours)
{
    if (!outMesh)
        return E_POINTER;
    *outMesh = nullptr;
    if (outColours)
        *outColours = nullptr;
    if (!mesh)
        return E_INVALIDARG;
    MeshDescription d;
    VM_RETURN_IF_FAILED(readMeshArrays(mesh, d));
    const Float4* sourceColours = nullptr;
    VM_RETURN_IF_FAILED(readColours(colours, d.vertexTotal, &sourceColours));
    const std::uint32_t own = d.ownTriangles.count;
    if (own > d.triangleTotal)
        return E_INVALIDARG;
    // End of the shared range. Extra vertices from here on are not counted, so a triangle with an
    // extra corner never reaches three lone corners and is kept.
    const std::uint32_t used = d.shared.start + d.shared.count;
    return answerOutOfMemory([&] {
        std::vector<std::uint32_t> uses(d.vertexTotal, 0);
        // Walks the corners as one flat array. A triangle that names a vertex twice gives it two
        // uses and so does not count as isolated.
        for (std::uint32_t c = 0; c < 3 * own; ++c) {
            const std::uint32_t v = d.triangles[c];
            if (v >= d.vertexTotal)
                return E_INVALIDARG;
            if (v < used)
                ++uses[v];
        }
        std::vector<std::uint8_t> flags(d.triangleTotal, 0);
        bool any = false;
        // With 4 owned vertices and used = 8, a triangle (0, 1, 7) whose corners have one use each
        // gives lone = 3 and owned = 2 and is flagged; (0, 5, 7) has only one owned corner and is
        // kept. Triangles after the own range keep flag 0.
        for (std::uint32_t t = 0; t < own; ++t) {
            std::uint32_t lone = 0, owned = 0;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = d.triangles[3 * t + k];
                lone += v < used && uses[v] == 1;
                owned += v < d.owned.count;
            }
            if (lone == 3 && owned >= 2) {
                flags[t] = 1;
                any = true;
            }
        }
        if (!any)
            return S_OK;
        Holder<ITriangleRemovalMap> map;
        VM_RETURN_IF_FAILED(
            createTriangleRemovalMap(map.put(), 0, mesh, flags.data(), static_cast<std::uint32_t>(flags.size())));
        Holder<ITaggedPartMesh> filtered;
        VM_RETURN_IF_FAILED(compactPartMeshWithTags(mesh, map.get(), filtered.put()));
        if (!filtered)
            return E_FAIL;
        Holder<IPartVertexColours> filteredColours;
        if (sourceColours && outColours) {
            const std::uint32_t* vertexMap = nullptr;
            VertexLayout layout{};
            // The map gives each old vertex its new index or kRemovedIndex. Colours must follow it
            // because dropping vertices shifts the ones behind them.
            VM_RETURN_IF_FAILED(map->getVertexMap(&vertexMap, &layout));
            VM_RETURN_IF_FAILED(createVertexColours(filteredColours.put(), layout.words[0]));
            Float4* target = nullptr;
            std::uint32_t n = 0;
            VM_RETURN_IF_FAILED(filteredColours->getColours(&target, &n));
            for (std::uint32_t v = 0; v < d.vertexTotal; ++v)
                if (vertexMap[v] != kRemovedIndex && vertexMap[v] < n)
                    target[vertexMap[v]] = sourceColours[v];
        }
        *outMesh = filtered.detach();
        // Ownership passes to the caller here. Without input colours the holder is empty and
        // *outColours becomes null.
        if (outColours)
            *outColours = filteredColours.detach();
        return S_OK;
    });
}

} // namespace vm
