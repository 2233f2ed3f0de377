// The surface of a part as extraction leaves it and the repair and the
// smoothing change it: triangles, one position (x, y, z, size) per vertex
// and one SurfaceVertexRecord per vertex.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/mesh_triangle.h"
#include "applications/core/math/matrix.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// The sample a surface vertex came from and its camera list: the level
// code and the code of the sample (the two tags the part output carries),
// where the vertex's cameras start and how many there are, and the
// sample's radius.
struct SurfaceVertexRecord {
    std::uint32_t levelCode;
    std::int32_t code;
    std::uint32_t cameraStart;
    std::uint32_t cameraCount;
    float radius;
};
static_assert(sizeof(SurfaceVertexRecord) == 20);
static_assert(offsetof(SurfaceVertexRecord, levelCode) == 0 && offsetof(SurfaceVertexRecord, code) == 4 &&
              offsetof(SurfaceVertexRecord, cameraStart) == 8 && offsetof(SurfaceVertexRecord, cameraCount) == 12 &&
              offsetof(SurfaceVertexRecord, radius) == 16);

struct PartSurfaceMesh {
    GrowableArray<MeshTriangle> triangles;
    GrowableArray<Vector4f> positions;
    GrowableArray<SurfaceVertexRecord> vertices;
};

} // namespace vm
