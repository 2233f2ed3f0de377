// The raster passes: one mesh drawn into a depth buffer (4-byte floats or
// 8-byte pixels with the float first) and, for the image passes, a buffer of
// 32-bit pixels of the same size. Passes run on the calling thread and touch
// only their own stack state, the mesh (read only) and the caller's buffers.
//
// Packing: the shaded passes write byte k = trunc(c_k x 255) and alpha 255;
// the vertex-colour pass 0xFF000000 | a0 << 16 | a1 << 8 | a2, each lane
// clamped to [0, 255] (NaN gives 0) and truncated; the textured pass the
// texel OR 0xFF000000. A tint (a 32-bit pixel whose byte 3 is the weight t)
// blends every byte lane as (1 - t/255) value + (t/255) tint, truncated, on
// the fan triangles whose corners run clockwise on the screen.
#pragma once

#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/pools/part_element_set.h"
#include "applications/core/raster/raster_view.h"

#include <cstdint>

namespace vm {

// Depth kernel, 8-byte pixels: the float depth in the first four bytes, the
// other four untouched.
HRESULT renderDepthWide(const RasterView& view, const MeshRecord& mesh, void* depth);
HRESULT renderDepth(const RasterView& view, const MeshRecord& mesh, float* depth);

// Two-sided lighting from per-vertex normals (16 bytes a vertex).
HRESULT renderSmoothShaded(const RasterView& view, const MeshRecord& mesh, const Vector4f& light,
                           const Vector4f& colour, const Vector4f* vertexNormals, std::uint32_t* colours,
                           float* depth);

// One colour per triangle from its normal (three floats a triangle).
HRESULT renderFlatShaded(const RasterView& view, const MeshRecord& mesh, const float* triangleNormals,
                         std::uint32_t unused, const Vector4f& light, const Vector4f& colour,
                         std::uint32_t* colours, float* depth);

// Edges drawn as lines, one colour an edge from its normal (three floats an
// edge).
HRESULT renderShadedEdges(const RasterView& view, const MeshRecord& mesh, const float* edgeNormals,
                          const VertexPair* edges, std::uint32_t edgeCount, const Vector4f& light,
                          const Vector4f& colour, std::uint32_t* colours, float* depth);

// A triangle's record in a part's texture map: its page and the UV indices
// of its three corners.
struct TexturePageRecord {
    std::uint32_t page;
    std::uint32_t uv[3];
};
static_assert(sizeof(TexturePageRecord) == 16);

// What the textured pass reads of a part's texture map. Page numbers are
// model-wide: the part uses pages first .. first + count - 1.
class PartTextureMapView {
public:
    virtual std::uint32_t getFirstPage() = 0;
    virtual std::uint32_t getTexturePageCount() = 0;
    // (u, v) pairs.
    virtual HRESULT getUvs(const float** uvs, std::uint64_t* count) = 0;
    virtual HRESULT getTriangleRecords(const TexturePageRecord** records, std::uint64_t* count) = 0;

protected:
    ~PartTextureMapView() = default;
};

// Mode 0 plain texture, 1 tinted; E_FAIL for any other mode. Pages come from
// `pages` as element 0 of part = page, answering IRasterImage (square, 32-bit
// pixels). `sink` may be null.
HRESULT renderTextured(const RasterView& view, std::uint32_t mode, std::uint32_t tint, ITriangleSink* sink,
                       const MeshRecord& mesh, IPartElementSet* pages, PartTextureMapView* textureMap,
                       std::uint32_t* colours, float* depth);

// Mode 0 plain vertex colours (16 bytes a vertex: three floats 0-255), 1
// tinted; E_FAIL for any other mode.
HRESULT renderVertexColours(const RasterView& view, std::uint32_t mode, std::uint32_t tint, ITriangleSink* sink,
                            const MeshRecord& mesh, const Vector4f* vertexColours, std::uint32_t* colours,
                            float* depth);

// The 32-bit value of colour x clamp(|light . n|, 0, 1).
std::uint32_t shadedValue(const Vector4f& light, const Vector4f& colour, const Vector4f& normal);

} // namespace vm
