// Umbrella (discrete Laplacian) vectors of mesh vertices, for smoothing: the
// mean of a vertex's neighbours minus the vertex, on all four components, in
// single precision. A vertex without neighbours gets the zero vector.
#pragma once

#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/parallel.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// `neighbours` is a vertex-neighbour table over the positions, as
// vertexNeighbours builds it; these two trust it (computeUmbrellaVectors
// checks it first).
Vector4f umbrellaVector(std::uint32_t i, const Vector4f* positions, const AdjacencyTable& neighbours);

// The umbrella vector times -1 / (1 + (1 / n_i) sum_j 1 / n_j), n being
// neighbour counts (a neighbour without neighbours adds nothing).
Vector4f scaledUmbrellaVector(std::uint32_t i, const Vector4f* positions, const AdjacencyTable& neighbours);

// umbrellaVector of every vertex into `vectors`, on `team`. E_INVALIDARG
// when the table does not have one row per vertex or lists something that
// is not a vertex.
HRESULT computeUmbrellaVectors(std::uint64_t vertexCount, const Vector4f* positions, const AdjacencyTable& neighbours,
                               Vector4f* vectors, ParallelTeam team);

} // namespace vm
