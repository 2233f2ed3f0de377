// The geometry of a model part as the 3-D view draws it: which vertex
// layout a display mode takes, the triangle budget the graphics memory
// allows, the vertex, triangle and model-vertex buffers of one part in that
// layout, and their cropping to a clipping box. The buffers are element
// buffers, so a mesh part node carries them as its data slots 0, 9 and 10.
//
// Threads: any; nothing here touches the scene or GL.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/geometry/mesh_triangle.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/model_store_types.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/render/scene/element_buffer.h"

#include <cstdint>
#include <string>

namespace vm {

// The vertex layouts; the value is the mesh part's shading mode (1 lit,
// 2 textured, 3 coloured).
enum class PartLayout : std::uint32_t { None = 0, Shaded = 1, Textured = 2, Coloured = 3 };

// Mode 2: shaded. Mode 3: textured with textures, coloured with vertex
// colours and no textures, shaded with neither. Any other mode: none.
PartLayout choosePartLayout(std::uint32_t mode, bool hasTextures, bool hasColours);

// Bytes a render vertex takes in each layout (0 for None).
std::uint32_t partLayoutStride(PartLayout layout);

// Triangles the 3-D view shows at most: one million per 140 MB of adapter
// memory plus one million, 10 million when the memory is not known, at most
// 40 million.
std::uint64_t triangleBudgetFor(bool memoryKnown, std::uint64_t adapterBytes);

// A count as the messages give it: "%i" up to 1,000, then one decimal and
// K, M (above 1,000,000) or B (above 1,000,000,000).
std::u16string shortCountText(std::uint64_t count);

// Parts of a 3-D bounds check of a part against a clipping box: the part's
// local box corners placed by `partToWorld`, the box as the matrix that maps
// world positions into its unit cube [-1, 1]^3.
struct ClipBoxTest {
    const float* boxMin; // 3 floats
    const float* boxMax;
    Matrix4f partToWorld;
    Matrix4f worldToBox;
};
// Whether the placed part box and the clipping box overlap (separating axes
// of two oriented boxes).
bool partBoxMeetsClipBox(const ClipBoxTest& test);
// The part's triangles counted inside the box: 0 when the boxes do not meet
// or the part's bounds have no volume; else ceil(overlap / part volume x
// triangles) over the axis-aligned bounds of both boxes.
std::uint64_t trianglesInsideClipBox(const ClipBoxTest& test, std::uint64_t triangles);

// What a part's geometry is read from; arrays are borrowed.
struct PartGeometryInput {
    const Float4* positions = nullptr;
    std::uint32_t vertexCount = 0;
    double origin[3] = {0, 0, 0};
    const MeshTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;
    // Coloured: one colour a vertex, bytes 0 to 255 in x, y, z.
    const Float4* colours = nullptr;
    std::uint32_t colourCount = 0;
    // Textured: the coordinates, one record a triangle, and the number of
    // textures of the model (pages are model-wide numbers).
    const TextureUv* uvs = nullptr;
    std::uint32_t uvCount = 0;
    const TextureTriangle* textureTriangles = nullptr;
    std::uint32_t textureTriangleCount = 0;
    std::uint32_t textureCount = 0;
};

// A part's buffers in one layout: vertices (slot 0), triangles (slot 9)
// and, when the layout renumbers vertices, the model vertex of each render
// vertex (slot 10).
struct PartGeometry {
    PartLayout layout = PartLayout::None;
    Holder<IElementBuffer> vertices;
    Holder<IElementBuffer> triangles;
    Holder<IElementBuffer> modelVertices;
};

// Block sizes of the fills; progress is reported after each block.
inline constexpr std::uint32_t kVertexBlock = 0x400000;
inline constexpr std::uint32_t kTriangleBlock = 0x800000;
// Triangle counts from here on do not fit a 32-bit byte size.
inline constexpr std::uint32_t kTooManyTriangles = 357913942;

// Shaded vertices: position + origin as floats, in blocks with progress
// (block, block count); a part without vertices gives an empty buffer.
HRESULT fillShadedVertices(const PartGeometryInput& in, IProgressReportCallback* sink, IElementBuffer** out);
// Triangles third index first (the renderer's clockwise front faces).
// E_UNEXPECTED from kTooManyTriangles on; E_INVALIDARG for a corner
// outside the vertices.
HRESULT fillPartTriangles(const PartGeometryInput& in, IProgressReportCallback* sink, IElementBuffer** out);
// The whole part in `layout`; a part with neither vertices nor triangles
// gets empty buffers in every layout. E_FAIL for the coloured layout without one
// colour a vertex, E_INVALIDARG for a textured part whose records or
// indices do not fit its arrays, E_NOTIMPL for None, E_ABORT once the sink
// is cancelled.
HRESULT buildPartGeometry(const PartGeometryInput& in, PartLayout layout, IProgressReportCallback* sink,
                          PartGeometry& out);
// Keeps the vertices of triangles with at least one vertex inside the box
// (|x|, |y|, |z| <= 1 after `toBox`), in order, and the triangles whose
// three corners are kept, renumbered; slot 10 then maps each kept vertex to
// its model vertex (through an existing slot 10).
HRESULT cropPartGeometry(PartGeometry& geometry, const Matrix4f& toBox, IProgressReportCallback* sink);

} // namespace vm
