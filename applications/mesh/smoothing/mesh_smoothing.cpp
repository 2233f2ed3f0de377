/*
 * Moves the owned vertices of a mesh along umbrella vectors in repeated passes. The neighbour
 * rings, border flags and fan table are built once, as the triangles do not change, while
 * positions are read anew in each pass. A pass has two loops: the first computes all umbrellas and
 * decides which vertices move, the second applies the steps. The mesh entry point runs this on a
 * copy of the positions and writes it back only on success.
 */
#include "applications/mesh/smoothing/mesh_smoothing.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/geometry/umbrella_vectors.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mesh/structures/mesh_helpers.h"

#include <cstring>
#include <new>
#include <vector>

namespace vm {

namespace {

// Vertices a thread takes at a time.
constexpr std::uint32_t kVertexChunk = 1024;

// A filter value outside the three known ones passes no vertex; the caller reports it as an error
// separately.
bool passesFilter(std::uint32_t filter, std::uint8_t open)
{
    return filter == kSmoothAllVertices || (filter == kSmoothInnerVertices && !open) ||
           (filter == kSmoothBorderVertices && open);
}

// Flat surface or a right-angled crease: the vertex keeps its place.
bool isFeatureVertex(std::uint32_t vertex, const VertexFanTable& fans)
{
    float largest = 0, smallest = 0;
    // Without a spread to measure, as for a vertex in a single triangle, the vertex is no feature
    // and may move.
    if (!fanNormalSpread(vertex, fans, &largest, &smallest))
        return false;
    // The bounds are strict: at exactly 2, 88 or 92 degrees the vertex still moves.
    return largest < 2.0f || (largest > 88.0f && largest < 92.0f);
}

// -1 / (1 + (1 / n_i) sum_j 1 / n_j); neighbours without neighbours add
// nothing.
float secondOrderFactor(std::uint32_t i, const AdjacencyTable& rings)
{
    const std::uint32_t n = rings.rowSize(i);
    const std::uint32_t* row = rings.row(i);
    float sum = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t nj = rings.rowSize(row[k]);
        if (nj > 0)
            sum += 1.0f / static_cast<float>(nj);
    }
    return -1.0f / (1.0f + sum / static_cast<float>(n));
}

} // namespace

std::uint32_t smoothingIterationsFromSetting(std::int64_t stored)
{
    if (stored < 0)
        return 0;
    // A plain cast would wrap: 4294967296 would become 0 passes instead of the largest count.
    if (stored > 0xFFFFFFFFll)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(stored);
}

HRESULT smoothVertices(std::uint32_t vertexCount, std::uint32_t ownedCount, Vector4f* positions,
                       std::uint32_t triangleCount, const MeshTriangle* triangles, const SmoothingParameters& params,
                       ParallelTeam team)
{
    // Comes before the argument checks, so a tiny mesh gives S_OK even with null positions.
    if (vertexCount <= 4)
        return S_OK;
    if (ownedCount > vertexCount || !positions)
        return E_INVALIDARG;

    // Once this is set up, every way out has to free it, which is why later failures do not simply
    // return.
    MeshAdjacency adjacency;
    HRESULT hr = initMeshAdjacency(adjacency, vertexCount, triangles, triangleCount);
    if (FAILED(hr))
        return hr;
    CountedBuffer<std::uint8_t> open;
    AdjacencyTable rings;
    hr = allVertexRings(adjacency, open, positions, vertexCount, triangles, rings);
    if (FAILED(hr)) {
        freeMeshAdjacency(adjacency);
        return hr;
    }

    // The fan table of the feature test, over the vertex-to-triangle lists.
    const AdjacencyTable& incident = adjacency.vertexTriangles;
    std::vector<std::uint64_t> fanWords;
    std::vector<Vector4f> umbrella;
    // Bytes and not vector<bool>, whose packed bits would let threads writing neighbouring
    // vertices collide.
    std::vector<std::uint8_t> moves;
    VM_RETURN_IF_FAILED(answerOutOfMemory(
        [&] {
            fanWords.resize(vertexCount);
            umbrella.resize(vertexCount);
            moves.resize(ownedCount);
            return S_OK;
        },
        [&] { freeMeshAdjacency(adjacency); }));
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        const AdjacencyEntry& e = incident.entries[v];
        // Count in the upper half, offset in the lower: 6 triangles from offset 40 give
        // 0x0000000600000028. An empty fan is 0 whatever its offset.
        fanWords[v] = (static_cast<std::uint64_t>(e.count) << 32) | (e.count ? e.offset : 0u);
    }
    static_assert(sizeof(Float4) == sizeof(Vector4f));
    VertexFanTable fans;
    fans.fans = fanWords.data();
    fans.triangleList = incident.indices.data();
    // Points at the live positions, so each pass tests for features on the surface left by the one
    // before.
    fans.positions = reinterpret_cast<const Float4*>(positions);
    fans.triangles = triangles;

    const bool validOrder = params.order == kSmoothSecondOrder || params.order == kSmoothFirstOrder;
    const bool validFilter = params.filter <= kSmoothBorderVertices;
    const float weight = params.weight;
    for (std::uint32_t pass = 0; pass < params.iterations; ++pass) {
        // The umbrellas and the feature test read the mesh of the pass
        // before any vertex moves; every vertex writes its own slots, so
        // the passes give the same positions on any team.
        (void)parallelFor(team, vertexCount, kVertexChunk, [&](std::uint64_t i, int) {
            const auto v = static_cast<std::uint32_t>(i);
            // Shared vertices need an umbrella too, because the second-order step of an owned
            // neighbour reads it.
            umbrella[i] = umbrellaVector(v, positions, rings);
            if (i < ownedCount)
                moves[i] = rings.rowSize(v) > 0 && passesFilter(params.filter, open[v]) && !isFeatureVertex(v, fans);
            return S_OK;
        });
        // Stands after the first loop, which moves nothing, and before the second. It breaks
        // instead of returning so that the adjacency is freed below.
        if (!validOrder || !validFilter) {
            hr = E_UNEXPECTED;
            break;
        }
        (void)parallelFor(team, ownedCount, kVertexChunk, [&](std::uint64_t s, int) {
            const auto i = static_cast<std::uint32_t>(s);
            if (!moves[i])
                return S_OK;
            Vector4f step = umbrella[i];
            if (params.order == kSmoothSecondOrder) {
                // The umbrella of the umbrellas points against the wanted move, hence the negative
                // factor. A bump of 0.5 in a flat area with six neighbours everywhere has the
                // umbrella -0.5 and its neighbours 1/12; the second umbrella is 1/12 + 1/2 = 7/12,
                // and times -6/7 the step is again -0.5.
                const float c = secondOrderFactor(i, rings);
                const Vector4f d = umbrellaVector(i, umbrella.data(), rings);
                step = {c * d.x, c * d.y, c * d.z, c * d.w};
            }
            // Writes only its own vertex and reads no other position, so the order of the vertices
            // does not matter.
            positions[i].x += weight * step.x;
            positions[i].y += weight * step.y;
            positions[i].z += weight * step.z;
            positions[i].w += weight * step.w;
            return S_OK;
        });
    }
    freeMeshAdjacency(adjacency);
    return hr;
}

HRESULT smoothMesh(IPartMesh* mesh, const SmoothingParameters& params, ParallelTeam team)
{
    if (!mesh)
        return E_POINTER;
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vertices{};
    HRESULT hr = mesh->getVertexArrays(&positions, &records, &vertices);
    if (FAILED(hr))
        return hr;
    MeshTriangle* triangles = nullptr;
    TriangleLayout triangleLayout{};
    hr = mesh->getTriangleArray(&triangles, &triangleLayout);
    if (FAILED(hr))
        return hr;
    const std::uint32_t vertexCount = vertices.words[0];
    if (vertexCount <= 4)
        return S_OK;
    // The passes run on this copy, so a failure leaves the mesh's own positions as they were.
    std::vector<Vector4f> work;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        work.resize(vertexCount);
        return S_OK;
    }));
    std::memcpy(work.data(), positions, sizeof(Float4) * vertexCount);
    // words[2] is passed as the owned count; vertices from there on serve as neighbours and are
    // copied back unchanged.
    hr = smoothVertices(vertexCount, vertices.words[2], work.data(), triangleLayout.words[0], triangles, params, team);
    if (SUCCEEDED(hr))
        std::memcpy(positions, work.data(), sizeof(Float4) * vertexCount);
    return hr;
}

} // namespace vm
