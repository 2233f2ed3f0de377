// Crop and cut of a part mesh by a box that may be turned by a 3 x 3
// orientation matrix R: the box is axis-aligned in the frame of R p.
// - cropPartMeshToBox keeps what lies inside the box: faces inside stay,
//   faces across its surface give way to the fan of their inside polygon,
//   the rest goes, with the UV map cropped alongside. Source vertices that
//   no output triangle uses are dropped.
// - cutPartMeshAlongBox keeps everything, split exactly at the box faces so
//   that every triangle lies wholly inside or wholly outside; its new
//   vertices carry the caller's label and its new triangles no source
//   triangle. Without a matrix it crops (without a UV map, new vertices
//   keyed with the crop's label).
// Both build a new tagged part mesh with the source's origin and its three
// vertex groups and two triangle groups (tags: the source triangle), and
// leave the source untouched. A vertex that no cut made keeps its source
// position bit for bit; only new vertices are turned back by R^-1.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/matrix.h"
#include "applications/core/raster/box_visibility.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/blocks/mesh_cutter.h"

#include <cstdint>

namespace vm {

// The key space of the vertices a crop makes.
inline constexpr std::uint32_t kCropVertexLabel = 0x7FFFFFFDu;

struct UvTriple {
    std::uint32_t uv[3];
};

// A UV map handed out by the crop: coordinates and one triple per output
// triangle.
struct CutUvMap {
    CountedBuffer<TextureUv> uvs;
    CountedBuffer<UvTriple> triangles;
};

// Where an output vertex of the cut comes from: a source vertex, or for a
// new vertex (sourceVertex kNoSlot) the face whose polygon made it and its
// weights (s, t) there.
struct CutVertexOrigin {
    std::uint32_t sourceVertex;
    std::uint32_t sourceFace;
    float s, t;
};

// `uv` may be null (no UV map; `outUv` is then left empty and may be null).
// E_POINTER for a null out mesh, E_INVALIDARG for a singular matrix, a bad
// source mesh or a UV map that does not fit it, E_OUTOFMEMORY (nothing is
// handed out); the source's failure codes unchanged.
HRESULT cropPartMeshToBox(const Matrix3* orientation, const Box& box, IUnknown* source, const CutUvInput* uv,
                          ITaggedPartMesh** out, CutUvMap* outUv);

// `origins` (may be null) receives one record per output vertex.
HRESULT cutPartMeshAlongBox(const Matrix3* orientation, const Box& box, IUnknown* source, std::uint32_t label,
                            ITaggedPartMesh** out, CountedBuffer<CutVertexOrigin>* origins);

} // namespace vm
