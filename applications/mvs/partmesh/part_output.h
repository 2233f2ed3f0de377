// The last step of a part's geometry: its surface written into its part
// mesh. Vertices are sorted into interior (corners of owned triangles only),
// boundary (also on a seam triangle, or on an owned edge without a twin)
// and seam-only classes, numbered in that order (each class in the old
// vertex order; vertices no triangle uses are dropped), turned by the
// region's rotation, and every camera entry that saw a used vertex gets its
// list of new vertex indices.
#pragma once

#include "applications/core/geometry/mesh_triangle.h"
#include "applications/core/math/matrix.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/surface/surface_mesh.h"
#include "applications/mvs/tetra/part_geometry_context.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct PartOutputInput {
    std::uint64_t vertexCount = 0;
    const Vector4f* positions = nullptr;
    const SurfaceVertexRecord* vertices = nullptr;
    const MeshTriangle* triangles = nullptr;
    std::uint64_t ownedTriangles = 0; // they come first
    std::uint64_t totalTriangles = 0; // owned, then the seam triangles the part does not own
    const PartCameraEntry* cameraEntries = nullptr;
    std::uint64_t cameraEntryCount = 0;
    const std::uint32_t* cameraIndices = nullptr; // camera-entry indices of the vertices' lists
    std::uint64_t cameraIndexCount = 0;
};

// Replaces the mesh's camera lists, index list, vertices, vertex records and
// triangles and sets its counts. Without a region the positions are copied.
// E_INVALIDARG for a triangle corner, camera list or camera entry out of
// range or an owned count above the total (nothing is written then);
// E_OUTOFMEMORY (the mesh is then incomplete and its counts unset).
HRESULT writePartOutput(const PartOutputInput& input, const RegionInFrame* region, PartMesh& mesh);

} // namespace vm
