// The seams between overlapping parts. Every overlap is stitched by the part
// that reaches its seam phase later: it imports the boundary blocks of its
// finished neighbours, forces the labels of the tetrahedra straddling its
// part box to the neighbours' labels, clips its triangles to the part box by
// an ownership rule both sides evaluate alike, matches its boundary
// triangles against the neighbours' and takes over their vertex positions
// (the anchors the smoothing pins), and at last publishes its own block.
//
// Everything compared across parts is computed in an order-independent way
// (sorted sums) under the part's round-down mode, so two parts derive the
// same bits. Runs on the part's thread.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/vector4f_triple.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/partition/mesh_part_list.h"
#include "applications/mvs/partition/part_boundary_block.h"
#include "applications/mvs/partition/part_sample_store.h"
#include "applications/mvs/surface/surface_mesh.h"
#include "applications/mvs/tetra/part_geometry_context.h"
#include "applications/mvs/tetra/part_tetrahedralization.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// A vertex of this part that takes over a neighbour's position.
struct SeamAnchor {
    float x, y, z;
    std::uint32_t vertex;
};

struct SeamBuilder {
    GrowableArray<SeamAnchor> anchors;
    IProgressReportCallback* progress = nullptr; // borrowed, may be null
    GrowableArray<SeamTetrahedronRecord> tetrahedra;
    // Imported triangles until the match; then this part's own boundary
    // triangles, whose key fields hold vertex indices until the export.
    GrowableArray<BoundaryTriangleRecord> triangles;
    std::uint64_t fixedTetrahedra = 0; // by the last fixSeamTetrahedra
};

// The triangle ranges the clipping leaves: [0, owned) owned, [0, inside)
// owned and inside the clip box, [inside, seamEnd) the seam triangles,
// [owned, seamEnd) not owned; total is the count after the first pass.
struct ClipCounts {
    std::uint64_t total = 0;
    std::uint64_t owned = 0;
    std::uint64_t inside = 0;
    std::uint64_t seamEnd = 0;
};

inline constexpr std::int64_t kSeamFixedCapacity = 0xFFFFFFFFFFFFll;
inline constexpr std::uint8_t kSeamFixedBit = 0x80;
inline constexpr std::uint64_t kSeamProgressStep = std::uint64_t(1) << 23;

// The u64 key of a surface vertex: its level code + 2^32 x its code.
inline std::uint64_t surfaceVertexKey(const SurfaceVertexRecord& r)
{
    return std::uint64_t(r.levelCode) | (std::uint64_t(static_cast<std::uint32_t>(r.code)) << 32);
}

// Per coordinate the four values sorted, ((a + b) + c) + d, then x 0.25:
// the same bits in any corner order (in the caller's rounding mode).
Vector4f tetrahedronCentroid(const float* p0, const float* p1, const float* p2, const float* p3);

// True when the bounding box of the corners is not inside [bMin, bMax] and
// overlaps it (touching is not overlapping).
bool straddlesBox(const float* const corners[4], const Vector4f& bMin, const Vector4f& bMax);

// The clip box: P, with every face lying on the same face of R opened to
// -1e38 (minimum) or +1e38 (maximum).
GeometryBox seamClipBox(const GeometryBox& P, const GeometryBox& R);

// Whether the part owns a triangle with centroid c: inside [CB.min, CB.max)
// yes, outside [CB.min, CB.max] no, on a maximum face yes unless c lies in
// the (inclusive) box of a neighbour with a smaller cell index. Neighbour
// records: min, max, cell index in the bits of the third vector's x.
bool ownsCentroid(const Vector4f& c, const GeometryBox& CB, const Vector4fTriple* neighbours,
                  std::uint64_t neighbourCount, std::uint32_t partIndex);

// Appends the block's seam tetrahedra and boundary triangles.
HRESULT importBoundaryBlock(SeamBuilder& builder, IPartBoundaryBlock* block);

// Reads and imports the block of every listed part; the first failure.
HRESULT importNeighbourBlocks(SeamBuilder& builder, IPartSampleStore* store, IPartIndexList* parts);

// Fixes every straddling tetrahedron whose centroid a neighbour labelled:
// terminal capacity 0xFFFFFFFFFFFF, flow 0, side = label | 0x80. The records
// must be in their flow layout. Runs under round-down.
HRESULT fixSeamTetrahedra(SeamBuilder& builder, PartTetrahedralization& tetra, const GeometryBox& P);

// Appends (centroid, label) of every straddling tetrahedron that is not
// fixed, the label from the cut (1 outside, 2 inside, 0 counting as 2).
HRESULT collectSeamTetrahedra(SeamBuilder& builder, const PartTetrahedralization& tetra, const GeometryBox& P);

// Reorders the mesh's triangles in four passes (nothing is freed): drops
// those not overlapping P grown by `margin`, moves the ones the part does
// not own behind the owned ones, the owned ones not inside the clip box
// behind the inside ones, and drops the not-owned ones not overlapping the
// clip box.
void clipToPartBox(PartSurfaceMesh& mesh, const GeometryBox& P, const GeometryBox& R, const Vector4fTriple* neighbours,
                   std::uint64_t neighbourCount, std::uint32_t partIndex, float margin, ClipCounts* out);

// Matches the seam triangles [first, end) against the imported boundary
// triangles: a match anchors each corner without an anchor to the
// neighbour's position; the others become this part's boundary triangles.
// Without imported triangles every seam triangle becomes one.
HRESULT matchSeamTriangles(SeamBuilder& builder, const PartSurfaceMesh& mesh, std::uint64_t first, std::uint64_t end);

// Writes positions and keys into the boundary triangles, makes the block
// from the seam tetrahedra (the neighbours' and this part's) and the
// triangles, and stores it under the part's cell index.
HRESULT exportBoundaryBlock(SeamBuilder& builder, const PartSurfaceMesh& mesh, IPartSampleStore* store,
                            std::uint32_t partIndex);

} // namespace vm
