// The smoothing kernel of one part mesh: the owned vertices (shared seam
// vertices never move, so neighbouring parts stay joined) are moved a number
// of times by a first-order umbrella (Laplacian) step or by a second-order
// one, with a weight, optionally only on the open border or only inside.
// Vertices where the surface is flat or folds by a right angle stay put.
//
// Not synchronised: each call changes its own mesh.
#pragma once

#include "applications/core/geometry/mesh_triangle.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/part_mesh.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kSmoothSecondOrder = 0;
inline constexpr std::uint32_t kSmoothFirstOrder = 1;

inline constexpr std::uint32_t kSmoothAllVertices = 0;
inline constexpr std::uint32_t kSmoothInnerVertices = 1;
inline constexpr std::uint32_t kSmoothBorderVertices = 2;

struct SmoothingParameters {
    std::uint32_t order = kSmoothSecondOrder;
    std::uint32_t filter = kSmoothAllVertices;
    float weight = 1.0f;
    std::uint32_t iterations = 1;
};

// The pass count of a stored, signed setting: a count below 0 counts as 0.
std::uint32_t smoothingIterationsFromSetting(std::int64_t stored);

// Smooths the first `ownedCount` of the `vertexCount` positions in place.
// The neighbour table covers every vertex and triangle. A mesh of at most 4
// vertices is left alone (S_OK). Per pass the umbrella vectors of all
// vertices are computed before any vertex moves. A vertex whose largest
// angle between its first incident normal and the others is below 2 degrees
// or within (88, 92) is skipped; a vertex without neighbours stays in place.
// E_UNEXPECTED for an unknown order or filter (when a pass is asked for),
// with nothing moved; E_INVALIDARG for a corner that is not a vertex. The
// passes' loops run on `team`; the positions are the same on any team.
HRESULT smoothVertices(std::uint32_t vertexCount, std::uint32_t ownedCount, Vector4f* positions,
                       std::uint32_t triangleCount, const MeshTriangle* triangles, const SmoothingParameters& params,
                       ParallelTeam team);

// The same on a part mesh: its interior vertices are the owned ones, all its
// triangle slots are read.
HRESULT smoothMesh(IPartMesh* mesh, const SmoothingParameters& params, ParallelTeam team);

} // namespace vm
