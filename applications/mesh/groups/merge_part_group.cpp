#include "applications/mesh/groups/merge_part_group.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/mesh/structures/corner_edges.h"
#include "applications/mesh/structures/edge_use_counts.h"
#include "applications/mesh/structures/mesh_description.h"
#include "applications/mesh/structures/part_mesh_data.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace vm {
namespace {

std::uint64_t keyOf(const VertexKey& k) { return (std::uint64_t(k.space) << 32) | k.index; }

struct MergedVertexIndex {
    struct KeyRecord {
        std::uint32_t ordinal;
        std::uint8_t listedTwice;
        std::vector<std::uint32_t> parts;
    };
    std::unordered_map<std::uint64_t, KeyRecord> keys;
    std::vector<std::vector<std::uint32_t>> maps;
    std::uint32_t triangleTotal = 0;
    std::uint32_t ownedTotal = 0;
    std::uint32_t keyCount = 0;
};

bool colourCountFits(IPartVertexColours* colours, const MeshDescription& d)
{
    Float4* data = nullptr;
    std::uint32_t n = 0;
    return colours && SUCCEEDED(colours->getColours(&data, &n)) && data && n >= d.owned.count + d.shared.count &&
           d.shared.start == d.owned.count;
}

// Records the part's shared vertices by key: a key met first gets the next
// ordinal, one met again in the same part is marked as listed twice.
void indexSharedKeys(MergedVertexIndex& index, const MeshDescription& m, std::uint32_t p)
{
    for (std::uint32_t v = m.shared.start; v < m.shared.start + m.shared.count; ++v) {
        auto [it, inserted] = index.keys.try_emplace(keyOf(m.keys[v]));
        if (inserted) {
            it->second.ordinal = index.keyCount++;
            it->second.listedTwice = 0;
            it->second.parts.push_back(p);
        } else if (it->second.parts.back() == p) {
            it->second.listedTwice = 1;
        } else {
            it->second.parts.push_back(p);
        }
    }
}

// Merged numbering: the parts' owned vertices in part order, then one
// vertex per shared key in ordinal order.
void numberMergedVertices(MergedVertexIndex& index, const std::vector<MeshDescription>& d)
{
    const auto count = static_cast<std::uint32_t>(d.size());
    std::uint32_t running = 0;
    for (std::uint32_t p = 0; p < count; ++p) {
        const MeshDescription& m = d[p];
        auto& map = index.maps[p];
        map.assign(m.vertexTotal, 0xFFFFFFFFu);
        for (std::uint32_t v = 0; v < m.owned.count; ++v)
            map[v] = running++;
        for (std::uint32_t v = m.shared.start; v < m.shared.start + m.shared.count; ++v)
            map[v] = index.ownedTotal + index.keys[keyOf(m.keys[v])].ordinal;
    }
}

// The parts' own triangles in part order, renumbered, counting those that
// touch a shared vertex as seam triangles.
HRESULT copyMergedTriangles(const std::vector<MeshDescription>& d, const MergedVertexIndex& index,
                            std::uint32_t* partTriangleCounts, MeshTriangle* triangles, MergeCounters& local)
{
    const auto count = static_cast<std::uint32_t>(d.size());
    std::uint32_t cursor = 0;
    for (std::uint32_t p = 0; p < count; ++p) {
        const MeshDescription& m = d[p];
        partTriangleCounts[p] = m.ownTriangles.count;
        local.triangleTotal += static_cast<std::int32_t>(m.ownTriangles.count);
        for (std::uint32_t t = 0; t < m.ownTriangles.count; ++t) {
            bool seam = false;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = m.triangles[3 * t + k];
                if (v >= m.vertexTotal || index.maps[p][v] == 0xFFFFFFFFu)
                    return E_INVALIDARG;
                triangles[cursor].v[k] = index.maps[p][v];
                seam = seam || v >= m.shared.start;
            }
            local.seamTriangles += seam ? 1 : 0;
            ++cursor;
        }
    }
    return S_OK;
}

// The merged colours, each vertex's from the part that holds it.
HRESULT mergeColours(const std::vector<PartMeshData>& data, const std::vector<MeshDescription>& d,
                     const MergedVertexIndex& index, std::uint32_t vertexTotal, IPartVertexColours** outColours)
{
    const auto count = static_cast<std::uint32_t>(d.size());
    Holder<IPartVertexColours> colours;
    VM_RETURN_IF_FAILED(createVertexColours(colours.put(), vertexTotal));
    Float4* target = nullptr;
    std::uint32_t n = 0;
    VM_RETURN_IF_FAILED(colours->getColours(&target, &n));
    for (std::uint32_t p = 0; p < count; ++p) {
        Float4* source = nullptr;
        std::uint32_t sn = 0;
        VM_RETURN_IF_FAILED(data[p].colours->getColours(&source, &sn));
        const MeshDescription& m = d[p];
        for (std::uint32_t v = 0; v < m.owned.count; ++v)
            target[index.maps[p][v]] = source[v];
        for (std::uint32_t v = m.shared.start; v < m.shared.start + m.shared.count; ++v)
            target[index.maps[p][v]] = source[v];
    }
    *outColours = colours.detach();
    return S_OK;
}

} // namespace

HRESULT mergeParts(std::uint32_t flags, std::uint32_t count, IModelObject* const* parts, MergeCounters* counters,
                   std::uint32_t* partTriangleCounts, IPartMesh** outMesh, IPartVertexColours** outColours)
{
    if (!outMesh)
        return E_POINTER;
    *outMesh = nullptr;
    if (outColours)
        *outColours = nullptr;
    if (count == 0 || !parts || !partTriangleCounts)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        std::vector<PartMeshData> data(count);
        std::vector<MeshDescription> d(count);
        MergedVertexIndex index;
        index.maps.resize(count);
        double origin[3] = {0, 0, 0};
        bool oneOrigin = true;
        for (std::uint32_t p = 0; p < count; ++p) {
            if (!parts[p])
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(getPartGeometry(parts[p], data[p]));
            if (!data[p].mesh)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(getMeshDescription(data[p].mesh.get(), d[p]));
            const double* o = data[p].mesh->getOrigin();
            for (int k = 0; k < 3; ++k) {
                oneOrigin = oneOrigin && o[k] == data[0].mesh->getOrigin()[k];
                origin[k] += o[k];
            }
            const MeshDescription& m = d[p];
            if (m.owned.count > m.vertexTotal || m.shared.start > m.vertexTotal ||
                m.shared.count > m.vertexTotal - m.shared.start || m.ownTriangles.count > m.triangleTotal)
                return E_INVALIDARG;
            index.triangleTotal += m.ownTriangles.count;
            index.ownedTotal += m.owned.count;
            indexSharedKeys(index, m, p);
        }
        // Parts that share one origin keep it exactly; the mean of equal
        // values can differ from them in the last bit.
        for (int k = 0; k < 3; ++k)
            origin[k] = oneOrigin ? data[0].mesh->getOrigin()[k] : origin[k] / count;

        numberMergedVertices(index, d);

        const std::uint32_t vertexTotal = index.ownedTotal + index.keyCount;
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(allocatePartMesh(mesh.put(), origin,
                                             makeVertexLayout(vertexTotal, index.ownedTotal, index.keyCount),
                                             makeTriangleLayout(index.triangleTotal, index.triangleTotal), 0, 0));
        Float4* positions = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout layout{};
        VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &layout));
        MeshTriangle* triangles = nullptr;
        TriangleLayout tl{};
        VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &tl));

        for (std::uint32_t p = 0; p < count; ++p) {
            const MeshDescription& m = d[p];
            const double* o = data[p].mesh->getOrigin();
            auto copyVertex = [&](std::uint32_t v) {
                const std::uint32_t w = index.maps[p][v];
                positions[w].x = static_cast<float>((o[0] - origin[0]) + double(m.positions[v].x));
                positions[w].y = static_cast<float>((o[1] - origin[1]) + double(m.positions[v].y));
                positions[w].z = static_cast<float>((o[2] - origin[2]) + double(m.positions[v].z));
                std::memcpy(&records[w], &m.keys[v], sizeof(VertexRecord));
            };
            for (std::uint32_t v = 0; v < m.owned.count; ++v)
                copyVertex(v);
            for (std::uint32_t v = m.shared.start; v < m.shared.start + m.shared.count; ++v)
                copyVertex(v);
        }

        MergeCounters local{0, 0, 0};
        VM_RETURN_IF_FAILED(copyMergedTriangles(d, index, partTriangleCounts, triangles, local));
        if (counters) {
            counters->seamTriangles = local.seamTriangles;
            counters->triangleTotal = local.triangleTotal;
        }

        bool allColours = (flags & kMergeColours) != 0 && outColours;
        for (std::uint32_t p = 0; p < count && allColours; ++p)
            allColours = colourCountFits(data[p].colours.get(), d[p]);
        if (allColours)
            VM_RETURN_IF_FAILED(mergeColours(data, d, index, vertexTotal, outColours));
        *outMesh = mesh.detach();
        return S_OK;
    });
}

HRESULT releaseGroupSeamVertices(SeamVertexRegistry& registry, std::uint32_t count, const std::uint32_t* parts,
                                 IPartMesh* mesh, IPartVertexColours* colours, std::int32_t* openTriangles,
                                 std::uint32_t* firstReleased)
{
    if (!mesh)
        return E_INVALIDARG;
    MeshDescription d;
    VM_RETURN_IF_FAILED(getMeshDescription(mesh, d));
    if (firstReleased)
        *firstReleased = d.shared.start;
    const std::uint32_t used = d.shared.start + d.shared.count;
    return answerOutOfMemory([&] {
        // The edge table over the vertex indices; a corner outside them
        // (which no mesh here has) is counted through the hash table.
        CornerEdges cornerEdges;
        EdgeUseCounts edges;
        const HRESULT built = cornerEdges.build(d.triangles, d.ownTriangles.count, d.vertexTotal, /*partners=*/false);
        VM_RETURN_IF_FAILED(built);
        const bool indexed = built == S_OK;
        if (!indexed) {
            VM_RETURN_IF_FAILED(edges.reserve(3 * std::uint64_t(d.ownTriangles.count)));
            for (std::uint32_t t = 0; t < d.ownTriangles.count; ++t)
                for (int k = 0; k < 3; ++k)
                    edges.add(d.triangles[3 * t + k], d.triangles[3 * t + (k + 1) % 3]);
        }
        std::vector<std::uint8_t> onOpenEdge(used, 0);
        std::int32_t open = 0;
        for (std::uint32_t t = 0; t < d.ownTriangles.count; ++t) {
            bool any = false;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = d.triangles[3 * t + k], b = d.triangles[3 * t + (k + 1) % 3];
                if ((indexed ? cornerEdges.uses(3 * t + k) : edges.count(a, b)) == 1) {
                    any = true;
                    if (a < used)
                        onOpenEdge[a] = 1;
                    if (b < used)
                        onOpenEdge[b] = 1;
                }
            }
            open += any ? 1 : 0;
        }
        if (openTriangles)
            *openTriangles = open;

        std::vector<std::uint32_t> released;
        {
            std::lock_guard<std::mutex> guard(registry.lock());
            for (std::uint32_t v = d.shared.start; v < used; ++v) {
                if (onOpenEdge[v] && !registry.allPartsInSet(d.keys[v], count, parts))
                    continue;
                registry.removeKey(d.keys[v]);
                released.push_back(v);
            }
        }
        if (released.empty())
            return S_OK;
        if (colours) {
            Float4* c = nullptr;
            std::uint32_t n = 0;
            VM_RETURN_IF_FAILED(colours->getColours(&c, &n));
            if (n >= used) {
                std::vector<Float4> moved;
                moved.reserve(d.shared.count);
                std::vector<std::uint8_t> isReleased(d.shared.count, 0);
                for (std::uint32_t v : released) {
                    moved.push_back(c[v]);
                    isReleased[v - d.shared.start] = 1;
                }
                for (std::uint32_t v = d.shared.start; v < used; ++v)
                    if (!isReleased[v - d.shared.start])
                        moved.push_back(c[v]);
                std::copy(moved.begin(), moved.end(), c + d.shared.start);
            }
        }
        Holder<IPartMeshEdit> edit;
        VM_RETURN_IF_FAILED(mesh->QueryInterface(IPartMeshEdit::IID_, reinterpret_cast<void**>(edit.put())));
        return edit->promoteBoundaryVertices(static_cast<std::uint32_t>(released.size()), released.data());
    });
}

HRESULT mergePartGroup(SeamVertexRegistry& registry, std::uint32_t flags, std::uint32_t count,
                       const std::uint32_t* parts, IModelObject* const* pinned, MergeCounters* counters,
                       std::uint32_t* partTriangleCounts, std::uint32_t* firstReleased, IPartMesh** outMesh,
                       IPartVertexColours** outColours)
{
    Holder<IPartMesh> mesh;
    Holder<IPartVertexColours> colours;
    MergeCounters local{0, 0, 0};
    VM_RETURN_IF_FAILED(
        mergeParts(flags, count, pinned, &local, partTriangleCounts, mesh.put(), outColours ? colours.put() : nullptr));
    if (!mesh)
        return E_FAIL;
    VM_RETURN_IF_FAILED(releaseGroupSeamVertices(registry, count, parts, mesh.get(), colours.get(),
                                                 &local.openTriangles, firstReleased));
    if (counters)
        *counters = local;
    *outMesh = mesh.detach();
    if (outColours)
        *outColours = colours.detach();
    return S_OK;
}

} // namespace vm
