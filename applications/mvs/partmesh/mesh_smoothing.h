// Adaptive smoothing of a part's cut surface. How strongly a vertex moves
// follows its sample radius, whether it and its neighbours were seen by the
// same cameras, and whether it sticks out from them: vertices at a camera
// discontinuity get a larger radius that spreads along the surface, spikes
// are smoothed hard, grid sites outside the clip box stay fixed. Each outer
// iteration smooths a copy and pushes the mesh away from it (detail
// restoration), and vertices anchored to a neighbour part's seam are pulled
// onto their anchors, exactly so after the last iteration.
//
// The weighted steps run as OpenMP loops (static chunks of 1024), every
// worker in the caller's rounding mode; each writes only its own element
// and reads only the other buffer.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/mesh_triangle.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/partmesh/part_seams.h"
#include "applications/mvs/surface/surface_mesh.h"
#include "applications/mvs/tetra/part_geometry_context.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Class flags of a vertex; 0 is a camera discontinuity.
inline constexpr std::uint32_t kSmoothConsistent = 1, kSmoothRough = 2, kSmoothFixed = 4, kSmoothQueued = 0x10;

struct SmoothingNeighbour {
    std::uint32_t vertex;
    std::uint32_t triangle;
};

struct SmoothingVertex {
    std::uint32_t first;
    std::uint32_t count;
    float radius; // the smoothing factor once the radii are propagated
    std::uint32_t flags;
};

struct SmoothingState {
    IProgressReportCallback* progress = nullptr; // borrowed, may be null
    GrowableArray<Vector4f> a;
    GrowableArray<Vector4f> b;
    GrowableArray<SmoothingNeighbour> neighbours;
    GrowableArray<SmoothingVertex> records;
    GrowableArray<std::uint32_t> rough;
    float discontinuity = 4.0f;
    float spikeFactor = 2.0f;
    float roughWeight = 0.95f;
    float weight = 1.5f;
    std::uint32_t steps = 3;      // m, per half-pass
    std::uint32_t iterations = 3; // K
    std::uint32_t progressCount = 0;
    std::uint32_t progressTotal = 20;
};

// The state of the part pipeline: the given discontinuity and weight, the
// fixed factors 2.0 and 0.95, three steps and three iterations.
void initSmoothingState(SmoothingState& state, IProgressReportCallback* progress, float discontinuity, float weight);

// The mesh to smooth, borrowed for one call. The clip box and the anchors
// may be null.
struct SmoothingMesh {
    std::uint64_t vertexCount = 0;
    Vector4f* positions = nullptr;
    const SurfaceVertexRecord* vertices = nullptr;
    std::uint64_t triangleCount = 0;
    const MeshTriangle* triangles = nullptr;
    const std::uint32_t* cameraIndices = nullptr; // the part's camera-entry indices
    std::uint64_t cameraIndexCount = 0;
    const GeometryBox* clipBox = nullptr;
    const SeamAnchor* anchors = nullptr;
    std::uint64_t anchorCount = 0;
};

// Every step in order; positions change in place. 0, E_OUTOFMEMORY,
// E_INVALIDARG (a triangle, camera list or anchor out of range, checked
// before anything moves) or the first failing progress code; after a
// failing propagation the rough vertices are still smoothed.
HRESULT smoothPartMesh(SmoothingState& state, const SmoothingMesh& mesh);

// The steps, for tests.
HRESULT buildSmoothingNeighbours(SmoothingState& state, const SmoothingMesh& mesh);
HRESULT classifySmoothingVertices(SmoothingState& state, const SmoothingMesh& mesh);
HRESULT propagateSmoothingRadii(SmoothingState& state, const SmoothingMesh& mesh);
void smoothRoughVertices(SmoothingState& state, const SmoothingMesh& mesh);
void smoothWithDetailRestore(SmoothingState& state, const SmoothingMesh& mesh);

} // namespace vm
