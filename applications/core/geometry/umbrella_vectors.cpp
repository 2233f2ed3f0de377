/*
 * Averages the positions listed in each vertex's table row and subtracts the vertex itself. A row
 * holds an offset and a count into one shared index list. The per-vertex functions read through
 * the table unchecked, while the batch function validates the pointers, the vertex count and the
 * table before its workers start.
 */
#include "applications/core/geometry/umbrella_vectors.h"

#include "applications/core/geometry/neighbourhood_tables.h"
#include "applications/core/tasks/parallel.h"

namespace vm {

namespace {

// Below this many vertices the vectors are not worth a thread team.
constexpr std::uint64_t kParallelVertices = 4096;
constexpr std::uint32_t kVertexChunk = 1024;

} // namespace

Vector4f umbrellaVector(std::uint32_t i, const Vector4f* positions, const AdjacencyTable& neighbours)
{
    const AdjacencyEntry e = neighbours.entries[i];
    // Without this return the mean below would be zero divided by zero, NaN in all four
    // components.
    if (e.count == 0)
        return {0.0f, 0.0f, 0.0f, 0.0f};
    const std::uint32_t* list = neighbours.indices.data() + e.offset;
    Vector4f sum = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::uint32_t k = 0; k < e.count; ++k) {
        const Vector4f& p = positions[list[k]];
        sum.x += p.x;
        sum.y += p.y;
        sum.z += p.z;
        sum.w += p.w;
    }
    const float n = static_cast<float>(e.count);
    const Vector4f& p = positions[i];
    return {sum.x / n - p.x, sum.y / n - p.y, sum.z / n - p.z, sum.w / n - p.w};
}

Vector4f scaledUmbrellaVector(std::uint32_t i, const Vector4f* positions, const AdjacencyTable& neighbours)
{
    const AdjacencyEntry e = neighbours.entries[i];
    if (e.count == 0)
        return {0.0f, 0.0f, 0.0f, 0.0f};
    const std::uint32_t* list = neighbours.indices.data() + e.offset;
    float inverseSum = 0.0f;
    for (std::uint32_t k = 0; k < e.count; ++k) {
        const std::uint32_t nj = neighbours.entries[list[k]].count;
        if (nj)
            inverseSum += 1.0f / static_cast<float>(nj);
    }
    // With 4 neighbours that have 4 neighbours each, inverseSum is 1 and the scale is -1 / (0.25 +
    // 1) = -0.8. The divisor is never below 1, and the sign turns the vector away from the
    // neighbours' mean.
    const float scale = -1.0f / (1.0f / static_cast<float>(e.count) * inverseSum + 1.0f);
    const Vector4f u = umbrellaVector(i, positions, neighbours);
    return {u.x * scale, u.y * scale, u.z * scale, u.w * scale};
}

HRESULT computeUmbrellaVectors(std::uint64_t vertexCount, const Vector4f* positions, const AdjacencyTable& neighbours,
                               Vector4f* vectors, ParallelTeam team)
{
    if (vertexCount && (!positions || !vectors))
        return E_POINTER;
    // Vertex numbers are 32-bit in the table and in the cast below, which would wrap for larger
    // counts.
    if (vertexCount > 0xFFFFFFFFu)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(checkAdjacencyTable(neighbours, vertexCount, vertexCount));
    // Every vertex writes its own slot: the vectors are the same on any team.
    return parallelFor(vertexCount >= kParallelVertices ? team : ParallelTeam::one(), vertexCount, kVertexChunk,
                       [&](std::uint64_t i, int) {
                           // `vectors` must not overlap `positions`: other vertices may still read
                           // this vertex's position after its slot is written.
                           vectors[i] = umbrellaVector(static_cast<std::uint32_t>(i), positions, neighbours);
                           return S_OK;
                       });
}

} // namespace vm
