// The texture block planner: the bounding box of a mesh cut into a kd tree
// of boxes until every leaf is small enough by four measures, in order:
// the triangles that reach into it, the bytes of source image its cameras
// need, the largest side of one camera's image region, and the texture
// area of its surface inside the box. Every leaf becomes a block: its
// triangles (the ones it owns first) and, per camera that sees it, its
// footprint.
//
// The walk is depth first, the upper child before the lower, so one level
// store per depth holds the whole current path. A triangle goes to a child
// when a corner lies strictly on the child's side of the split plane; one
// lying in the plane goes to the upper child. Every triangle is owned by
// exactly one leaf: the upper child owns the parent's owned triangles that
// reach into it, the lower child the rest.
//
// One thread runs a planner.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/mesh/blocks/kd_traversal.h"
#include "applications/mesh/structures/mesh_description.h"
#include "applications/texturing/atlas/camera_view_set.h"

#include <cstdint>

// Planning would go deeper than the level stores reach.
inline constexpr HRESULT E_BLOCK_TREE_TOO_DEEP = makeHresult(0x86000007u);

namespace vm {

inline constexpr std::uint32_t kBlockLevelCount = 48;

// Texture coordinates of the mesh: UV points (u, v pairs) and per
// triangle three indices into them.
struct TexturePlanUv {
    const float* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* corners = nullptr;
    std::uint32_t triangleCount = 0;
};

struct BlockLevel {
    GrowableArray<std::uint32_t> faces; // owned ones first
    std::uint32_t ownedCount = 0;
    bool hasTriangles = false;
    Box cell{};
    GrowableArray<ImageWindowRecord> footprints;
};

// One leaf: its faces and footprints lie in the planner's result arrays.
struct PlannedBlock {
    std::uint32_t index;
    Box cell;
    std::uint32_t ownedCount;
    std::uint64_t firstFace;
    std::uint32_t faceCount;
    std::uint64_t firstFootprint;
    std::uint32_t footprintCount;
};

struct TextureBlockPlan {
    GrowableArray<PlannedBlock> blocks;
    GrowableArray<std::uint32_t> faces;
    GrowableArray<ImageWindowRecord> footprints;
    GrowableArray<KdNode> nodes;
    std::int32_t root = -1;
};

// floor(target / bytes x triangles) in double, low 32 bits, raised to
// 100 000, lowered to maxBlockTriangles; 100 000 when bytes is 0.
std::uint32_t blockTriangleLimit(const TextureBlockParams& params, std::uint64_t meshBytes,
                                 std::uint64_t triangleCount);

// The longest extent's axis, the lower axis on ties.
std::uint32_t chooseSplitAxis(const Box& box);

// Side and pixels of one footprint rectangle widened by 2 x margin.
struct FootprintSize {
    std::uint32_t side;
    std::uint64_t pixels;
};
FootprintSize footprintSize(const float rectMin[4], const float rectMax[4], std::uint32_t margin);

// The texture area of the listed triangles clipped to the box (double).
double clippedTexelArea(const MeshDescription& mesh, const TexturePlanUv& uv, const std::uint32_t* faces,
                        std::uint64_t count, const Box& box);

// Plans the blocks of the mesh (a part mesh that answers IByteSize) over
// the root box, with the camera views already prepared. `uv` may be null.
// E_NOINTERFACE for a mesh without a byte size, E_INVALIDARG for UV
// arrays that do not fit the mesh, E_BLOCK_TREE_TOO_DEEP, E_OUTOFMEMORY,
// the mesh's failures.
HRESULT planTextureBlocks(const TextureBlockParams& params, const Box& rootBox, IUnknown* mesh, const TexturePlanUv* uv,
                          const CameraViewSet& views, TextureBlockPlan& plan);

} // namespace vm
